// The script-source printer of values: writes one script value as source text that, run as an
// expression, rebuilds an equal value. It is the writer of saved variables (io.put).
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <string>

namespace korvan {

// Appends the source form of the program's own value at `idx` (an absolute index) to `out`.
using SourceFormWriter = void (*)(lua_State* L, int idx, std::string& out);

// The layer that owns a script type supplies its source form under the metatable name
// ("Operator_Type", "Wavefunction_Type", "Spectra_Type"); filled during static initialisation.
bool AddSourceForm(const char* metatable, SourceFormWriter writer);

// The number rule: "0" for values at most the smallest normal double, integers of 32 bits with
// "%d", everything else with "%.16G" (with "%.17G" near the largest double, whose 16 digits would
// read back as infinity); infinities and NaN as 1/0, -1/0 and 0/0. The decimal point is '.' in
// every locale, here and in the exponent fields below.
void AppendSourceNumber(std::string& out, double x);
// A "%22.15E" field ("%22.16E" near the largest double, as above), non-finite values written as
// 1/0, -1/0 and 0/0.
void AppendSourceExponent(std::string& out, double x);
// A quoted string with the escapes that read back unchanged.
void AppendSourceString(std::string& out, const char* s, size_t length);
// One determinant: "0"/"1" per fermion mode (most significant bit first), " %2.2X" per boson.
void AppendSourceDeterminant(std::string& out, const unsigned char* det, unsigned NFermion, unsigned NBoson);

// The source text of the value at idx; raises ScriptError for values without a source form.
std::string ScriptSourceText(lua_State* L, int idx);

}  // namespace korvan

// Writes the value at index (absolute or relative to the top) to the open file; returns 0. Raises
// ScriptError for refused values (nothing is written then). The stack is left as it was.
int LuaASCIIStreamPrint(lua_State* L, int index, std::FILE* file);
