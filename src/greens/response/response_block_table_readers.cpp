// Readers of the block table forms: block chain, block star, block list of poles (also with a
// suggested grid) and block natural impurity orbitals. Blocks are filled in complex storage while
// reading; a record without any complex entry is made real at the end.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"
#include "greens/response/response_table_internals.h"
#include "greens/response/response_tables.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;
namespace rft = korvan::rft;

namespace {

// Passed as the last argument to BlockListOfPolesToBlockTridiagonalMatrix when a table of another
// form is turned into a chain.
constexpr double kBlockReaderThreshold = 2.220446049250313e-14;
// Handed to BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix by both of its callers below. It
// is positive but vanishingly small.
constexpr double kBlockReaderEffectivekBT = 2.2250738585072014e-305;
// Stored as epsilon of a natural orbital record when its table has no number in the field
// "epsilon".
constexpr double kBlockReaderEpsilon = 2.220446049250313e-13;

// Since it is declared noreturn, callers such as BrtConvert can use their results after the check
// without an else branch. The message names the script function that is running, not the reader.
[[noreturn]] void BrtConversionFailed(lua_State* L, const char* conversion) {
  throw ScriptError(Format("Error in %s: %s failed\n", korvan::RunningFunctionName(L).c_str(), conversion));
}

// Messages of one data list of a block form.
struct BrtMatrixTexts {
  // These texts are formats: BrtReadBlock passes the values as int in the order listed here, so a
  // changed text must keep the number and order of its %d.
  const char* matrixSize;  // BlockSize, position, rows, columns
  const char* rows;        // BlockSize, position, row count
  const char* row;         // BlockSize, position, row, length
  // Thrown as it stands, without going through Format, so it takes no values and must hold no
  // placeholders.
  const char* entry;
};

// The initialisers follow the member order of BrtMatrixTexts: matrixSize, rows, row, entry.
constexpr BrtMatrixTexts kBrtChainA{
    "Errorr reading Greens function as block tridiagonal matrix, but all blocks must be equal in size. BlockSize "
    "(%d), size at i=%d is %d by %d",
    "Errorr reading Greens function as block tridiagonal matrix, but all blocks must be equal in size. BlockSize "
    "(%d), size at i=%d is %d",
    "Errorr reading Greens function as block tridiagonal matrix, but all blocks must be equal in size. BlockSize "
    "(%d), size at i=%d j=%d is %d",
    "Error in reading complex table\n"};
constexpr BrtMatrixTexts kBrtChainB{
    kBrtChainA.matrixSize,
    "Errorr reading Greens function as block tridiagonal matrix, but all blocks in B must be equal in size. "
    "BlockSize (%d), size at i=%d is %d",
    "Errorr reading Greens function as block tridiagonal matrix, but all blocks in B must be equal in size. "
    "BlockSize (%d), size at i=%d j=%d is %d",
    "Error in reading complex table in luaL_checkBlockTriDiagonalMatrixType\n"};
constexpr BrtMatrixTexts kBrtStarA{
    "Errorr reading Greens function as block anderson matrix, but all blocks must be equal in size. BlockSize (%d), "
    "size at i=%d is %d by %d",
    "Errorr reading Greens function as block Anderson matrix, but all blocks must be equal in size. BlockSize (%d), "
    "size at i=%d is %d",
    "Errorr reading Greens function as block Anderson matrix, but all blocks must be equal in size. BlockSize (%d), "
    "size at i=%d j=%d is %d",
    "Error in reading complex table\n"};
constexpr BrtMatrixTexts kBrtStarB{
    "Errorr reading Greens function as block Anderson matrix, but all blocks must be equal in size. BlockSize (%d), "
    "size at i=%d is %d by %d",
    kBrtStarA.rows, kBrtStarA.row, kBrtStarA.entry};
constexpr BrtMatrixTexts kBrtPolesW{
    "Errorr reading Greens function as block list of poles, but all blocks must be equal in size. BlockSize (%d), "
    "size at i=%d is %d by %d",
    "Errorr reading Greens function as block list of poles, but all blocks must be equal in size. BlockSize (%d), "
    "size at i=%d is %d",
    "Errorr reading Greens function as block list of poles, but all blocks must be equal in size. BlockSize (%d), "
    "size at i=%d j=%d is %d",
    "Error in reading complex table\n"};

// The block size a matrix at idx decides: rows of a Matrix_Type, raw length of a table, else 0.
unsigned BrtDecidingSize(lua_State* L, int idx) {
  // Only the row count is taken; that the matrix is also square is checked later, when
  // BrtReadBlock compares both Ni and Nj with this size.
  if (const CompactMatrixType* M = korvan::TestMatrixValue(L, idx)) return M->Ni;
  // The table {{1,0},{0,1}} gives 2. A result of 0 must be refused by the caller before it
  // allocates, which is what BrtZeroBlockSize is for.
  return unsigned(rft::RawLengthOrZero(L, idx));
}

// Reads the matrix at idx into out (B*B complex elements); sets *complex for complex entries.
// `a0` selects the A0 texts of the list of poles (row count and row messages without position).
void BrtReadBlock(lua_State* L, int idx, unsigned B, int position, const BrtMatrixTexts& texts, Complex16* out,
                  bool* complex, bool a0 = false) {
  // Callers pass -1. Rows and elements are pushed below, so a relative index would soon point at
  // another value.
  idx = lua_absindex(L, idx);
  if (const CompactMatrixType* M = korvan::TestMatrixValue(L, idx)) {
    if (M->Ni != B || M->Nj != B)
      throw ScriptError(Format(texts.matrixSize, int(B), position, int(M->Ni), int(M->Nj)));
    const size_t n = size_t(B) * B;
    // The storage kind decides here, not the values: a complex matrix whose imaginary parts are
    // all zero still keeps the whole record complex.
    if (M->QComplex) {
      *complex = true;
      for (size_t k = 0; k < n; ++k) out[k] = M->ComplexData()[k];
    } else {
      // A real matrix is widened with zero imaginary parts and leaves *complex alone, so an
      // earlier complex block still counts.
      for (size_t k = 0; k < n; ++k) out[k] = Complex16{M->RealData()[k], 0.0};
    }
    // The results are dropped; the calls serve only as a check of both parts of each element, the
    // same check that table entries get below.
    for (size_t k = 0; k < n; ++k) {
      rft::FiniteEntry(L, out[k].re);
      rft::FiniteEntry(L, out[k].im);
    }
    return;
  }
  // Anything that is not a matrix value is treated as a table of rows. A value without a length
  // counts as 0 rows and fails the comparison, as B is at least 1 here.
  const size_t rows = rft::RawLengthOrZero(L, idx);
  if (rows != B) {
    if (a0)
      throw ScriptError(Format("Errorr reading Greens function as block list of poles, but all blocks must be equal in "
                               "size. BlockSize (%d), size of a0 is %d",
                               int(B), int(rows)));
    throw ScriptError(Format(texts.rows, int(B), position, int(rows)));
  }
  for (unsigned r = 1; r <= B; ++r) {
    // Raw access skips metamethods, in line with the raw lengths the sizes are checked with.
    lua_rawgeti(L, idx, int(r));
    const int row = lua_gettop(L);
    const size_t length = rft::RawLengthOrZero(L, row);
    // Each row is checked before its elements are read, so the write position below stays inside
    // the B*B elements of out.
    if (length != B) {
      if (a0)
        throw ScriptError(Format("Errorr reading Greens function as block list of poles, but all blocks must be equal "
                                 "in size. BlockSize (%d), size of a0(%d) is %d",
                                 int(B), int(r), int(length)));
      throw ScriptError(Format(texts.row, int(B), position, int(r), int(length)));
    }
    for (unsigned c = 1; c <= B; ++c) {
      lua_rawgeti(L, row, int(c));
      double x = 0.0;
      // Script indices start at 1 and the block is stored row by row: with B = 2, row 2 and column
      // 1 go to element (2-1)*2 + (1-1) = 2.
      Complex16& e = out[size_t(r - 1) * B + (c - 1)];
      // Strings that hold a number are accepted like numbers. x only receives the result of that
      // test; the stored value is fetched again with lua_tonumber, which converts both kinds.
      if (lua_type(L, -1) == LUA_TNUMBER || (lua_type(L, -1) == LUA_TSTRING && rft::ToNumber(L, -1, &x))) {
        e = Complex16{lua_tonumber(L, -1), 0.0};
      } else if (const Complex16* z = LuaTestComplexType(L, -1)) {
        // One complex entry anywhere is enough to keep the whole record in complex storage, even
        // if its imaginary part is zero.
        e = *z;
        *complex = true;
      } else {
        throw ScriptError(texts.entry);
      }
      // e refers to the slot in out, so the check sees the value already stored. A raise abandons
      // the whole record, so the partly filled block is not used.
      rft::FiniteEntry(L, e.re);
      rft::FiniteEntry(L, e.im);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
}

// Called by the parsers after the deciding block was measured and before the record is allocated.
[[noreturn]] void BrtZeroBlockSize() {
  throw ScriptError("Errorr reading Block Greens function: the blocks must have at least one row");
}

// The converted record of kind R from a userdata's handle (target letter lower case).
template <class R>
std::unique_ptr<R> BrtBlockFromUserdata(lua_State* L, const ResponsefunctionType* G, char target) {
  // A single valued response function is refused before any conversion is tried; only block
  // records can yield the kinds asked for here.
  if (G->QBlock != 1)
    throw ScriptError("Encountered a single valued response function where I expected a Block response function");
  ResponsefunctionType converted;
  // Two things must hold: the conversion reports success with 0, and the converted function really
  // carries a record of kind R. The second test keeps the move below from dereferencing a null
  // pointer.
  if (ConvertResponsefunction(G, &converted, target, 0.0, 0.0) != 0 || converted.Record<R>() == nullptr)
    BrtConversionFailed(L, "ConvertResponsefunction");
  // The record is moved out of the local converted, not out of G, which stays const and keeps its
  // own data.
  return std::make_unique<R>(std::move(*converted.Record<R>()));
}

// Runs convert on a fresh record and owns it from the start, so the record is released if the
// conversion fails. Convert must return 0 on success; its lambda is called here at once, which is
// why callers may capture their local source records by reference.
template <class R, class F>
std::unique_ptr<R> BrtConvert(lua_State* L, const char* conversion, F convert) {
  auto out = std::make_unique<R>();
  if (convert(out.get()) != 0) BrtConversionFailed(L, conversion);
  return out;
}

// The type word of a block form table; raises the block readers' messages.
char BrtFormType(lua_State* L, int t) {
  // Two failures are told apart: no usable type declaration at all, and a type word that maps to
  // no letter, which is quoted in the message. The callers compare the letter with upper case 'T',
  // 'A', 'L' and 'N', whereas the targets given to ConvertResponsefunction are lower case.
  bool valid = false;
  std::string word;
  const char letter = rft::ReadTypeWord(L, t, &valid, &word);
  if (!valid) throw ScriptError("Error Reading Green's function without type declaration.");
  if (letter == 0) throw ScriptError(Format("Errorr reading Greens function of unknown type (%s)", word.c_str()));
  return letter;
}

// ---------------------------------------------------------------- parses

std::unique_ptr<BlockTriDiagonalMatrixType> BrtParseChain(lua_State* L, int t) {
  // t must be an absolute index, since values are pushed while it is still needed; the public
  // readers ensure that with lua_absindex. Only the array part counts here, so named fields such
  // as BlockSize do not disturb the length of 2.
  if (lua_rawlen(L, t) != 2)
    throw ScriptError(
        "Error a tridiagonal matrix should be a list of two lists {{A0,A1,...,An+1},{B0,B1,...,Bn}}, with A and B "
        "matrices and A Hermitian");
  lua_rawgeti(L, t, 1);
  const int first = lua_gettop(L);
  const size_t n = rft::RawLengthOrZero(L, first);
  // Must come before the subtraction below: n is unsigned, and 0 - 1 would wrap around to a huge
  // block count.
  if (n == 0)
    throw ScriptError(
        "Errorr reading Greens function with lenght of a equal to zero\n. This must be one larger than the lenght of "
        "b\n");
  // N counts the coupling blocks, not the diagonal ones: a list {A0,A1,A2} gives N = 2 and needs
  // exactly two blocks in B.
  const uint32_t N = uint32_t(n - 1);
  lua_rawgeti(L, first, 1);
  if (!lua_istable(L, -1) && korvan::TestMatrixValue(L, -1) == nullptr)
    throw ScriptError("Errorr reading Block Greens function element A0 must be a matrix or table of tables\n");
  // The first diagonal block sets the size for the whole chain; every later block in A and B is
  // compared with it.
  const unsigned B = BrtDecidingSize(L, -1);
  lua_pop(L, 1);
  if (B == 0) BrtZeroBlockSize();
  auto r = std::make_unique<BlockTriDiagonalMatrixType>();
  r->N = N;
  r->BlockSize = B;
  // Whether the table holds complex entries is known only after the last block, so reading starts
  // in complex storage. The flag has to be set before the record is initialised and filled.
  r->QComplex = 1;
  if (InitBlockTridiagonalMatrix(r.get()) != 0)
    throw ScriptError("Error reading Block tridiagonal matrix: out of memory\n");
  bool complex = false;
  const size_t bb = size_t(B) * B;
  // Blocks lie one after the other with B*B elements each: with B = 2, block i = 1 starts at
  // element 4. The loop includes i = N, as there is one more diagonal block than couplings.
  for (uint32_t i = 0; i <= N; ++i) {
    lua_rawgeti(L, first, int(i) + 1);
    if (!lua_istable(L, -1) && korvan::TestMatrixValue(L, -1) == nullptr)
      throw ScriptError(Format(
          "Errorr reading Block Greens function element A[%d] must be a matrix or table of tables of size %d\n", int(i),
          int(B)));
    BrtReadBlock(L, -1, B, int(i) + 1, kBrtChainA, r->A.data() + i * bb, &complex);
    lua_pop(L, 1);
  }
  lua_rawgeti(L, t, 2);
  const int second = lua_gettop(L);
  const size_t m = rft::RawLengthOrZero(L, second);
  // Checked before the loop over B, so that each of the N couplings exists and none in the table
  // is silently left out.
  if (m != N)
    throw ScriptError(Format("Errorr reading Greens function of block tridiagonal matrix of poles. Length of B(%d) "
                             "should be one smaller then length of A(%d)",
                             int(m), int(N) + 1));
  for (uint32_t i = 0; i < N; ++i) {
    lua_rawgeti(L, second, int(i) + 1);
    BrtReadBlock(L, -1, B, int(i) + 1, kBrtChainB, r->B.data() + i * bb, &complex);
    lua_pop(L, 1);
  }
  // Drops the lists A and B, which leaves the stack as it was on entry.
  lua_pop(L, 2);
  // The conversion runs only when neither A nor B had a complex entry. From here on the elements
  // are in ARe and BRe for a real chain and in A and B for a complex one, the split that
  // BrtChainBlock follows.
  if (!complex && ComplexBlockTridiagonalMatrixToReal(r.get()) != 0)
    throw ScriptError("Error reading Block tridiagonal matrix: out of memory\n");
  if (!rft::ReadMu(L, t, &r->mu))
    throw rft::MuMissingError(L, t, "Reading Block tridiagonal matrix without mu defined");
  if (!rft::ReadName(L, t, r->name)) throw ScriptError("Reading Block tridiagonal matrix without name correctly defined");
  // This field is optional: nil leaves BlockSizes untouched, a table must give one size for each
  // diagonal block, and a value of another type is an error. The field is pushed in each case,
  // even when it is nil, and is popped at the end.
  const int sizes = rft::RawField(L, t, "BlockSize");
  if (sizes == LUA_TTABLE) {
    const int s = lua_gettop(L);
    const size_t count = lua_rawlen(L, s);
    if (count != size_t(N) + 1)
      throw ScriptError(Format("Errorr reading Greens function of block tridiagonal matrix. Length of BlockSize(%d) "
                               "should be equal to the length of A(%d)",
                               int(count), int(N) + 1));
    for (uint32_t i = 0; i <= N; ++i) {
      const double x = rft::NumberAt(L, s, int(i) + 1, t);
      // A block size outside 0..B would make the deflated forms read past the block slots, and a
      // fraction would be cut to a size the table does not say.
      if (!(std::isfinite(x) && x == std::trunc(x) && x >= 0.0 && x <= double(B)))
        throw ScriptError(Format("Error reading Block tridiagonal matrix: BlockSize[%d] = %g should be an integer "
                                 "from 0 to the block size %d",
                                 int(i) + 1, x, int(B)));
      r->BlockSizes[i] = uint32_t(x);
    }
  } else if (sizes != LUA_TNIL) {
    throw ScriptError("Reading Block tridiagonal matrix without BlockSize correctly defined");
  }
  lua_pop(L, 1);
  return r;
}

// Reads the same two lists as BrtParseChain, N + 1 blocks in A and N in B, into the arrays reached
// through ComplexA and ComplexB. No field BlockSize is read for this form.
std::unique_ptr<BlockAndersonMatrixType> BrtParseStar(lua_State* L, int t) {
  if (lua_rawlen(L, t) != 2)
    throw ScriptError(
        "Error an Anderson matrix should be a list of two lists {{A0,A1,...,An+1},{B0,B1,...,Bn}}, with A and B "
        "matrices and A Hermitian");
  lua_rawgeti(L, t, 1);
  const int first = lua_gettop(L);
  const size_t n = rft::RawLengthOrZero(L, first);
  if (n == 0) throw ScriptError("Errorr reading Greens function with lenght of A equal to zero");
  const uint32_t N = uint32_t(n - 1);
  lua_rawgeti(L, first, 1);
  // The kind of the first element has no check of its own as in the chain. An element that is
  // neither matrix nor table decides size 0 and ends in BrtZeroBlockSize.
  const unsigned B = BrtDecidingSize(L, -1);
  lua_pop(L, 1);
  if (B == 0) BrtZeroBlockSize();
  auto r = std::make_unique<BlockAndersonMatrixType>();
  r->N = N;
  r->BlockSize = B;
  r->QComplex = 1;
  if (InitBlockAndersonMatrix(r.get()) != 0) throw ScriptError("Error reading Block Anderson matrix: out of memory\n");
  bool complex = false;
  const size_t bb = size_t(B) * B;
  for (uint32_t i = 0; i <= N; ++i) {
    lua_rawgeti(L, first, int(i) + 1);
    BrtReadBlock(L, -1, B, int(i) + 1, kBrtStarA, r->ComplexA() + i * bb, &complex);
    lua_pop(L, 1);
  }
  lua_rawgeti(L, t, 2);
  const int second = lua_gettop(L);
  const size_t m = rft::RawLengthOrZero(L, second);
  // N was fixed by the length of A, so B is what is measured against it: three blocks in A require
  // two here, and a single block requires B to be empty.
  if (m != N)
    throw ScriptError(Format("Errorr reading Greens function in form of Block Anderson Matrix length of B(%d) should "
                             "be one less then length of A(%d)",
                             int(m), int(N) + 1));
  for (uint32_t i = 0; i < N; ++i) {
    lua_rawgeti(L, second, int(i) + 1);
    BrtReadBlock(L, -1, B, int(i) + 1, kBrtStarB, r->ComplexB() + i * bb, &complex);
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
  // Has to wait until both lists are read, because a complex entry in B alone also keeps A
  // complex.
  if (!complex) ComplexBlockAndersonMatrixToReal(r.get());
  if (!rft::ReadMu(L, t, &r->mu))
    throw rft::MuMissingError(L, t, "Reading Block Anderson matrix without mu defined");
  if (!rft::ReadName(L, t, r->name)) throw ScriptError("Reading Block Anderson matrix without name correctly defined");
  return r;
}

// In this form the first list holds a0 and then one energy for each pole, and the second holds one
// weight matrix for each pole. The weights are read before the first list, because a0 may be a
// plain number that can only be spread over a block of known size.
std::unique_ptr<BlockListOfPoles> BrtParsePoles(lua_State* L, int t) {
  if (lua_rawlen(L, t) != 2)
    throw ScriptError(
        "Error a list of poles should be a list of two lists {{a0,a1,a2,...,an+1},{b0^2,b1^2,b2^2,...,bn^2}}, with b "
        "matrices and a0 optionally a matrix");
  lua_rawgeti(L, t, 1);
  const int first = lua_gettop(L);
  lua_rawgeti(L, t, 2);
  const int second = lua_gettop(L);
  // Here the second list sets N, unlike in the chain and the star, where the first one does. A
  // missing or empty second list gives N = 0 and takes the branch for a list without poles.
  const uint32_t N = uint32_t(rft::RawLengthOrZero(L, second));
  unsigned B = 0;
  if (N == 0) {
    const size_t n = rft::RawLengthOrZero(L, first);
    if (n != 1)
      throw ScriptError(
          Format("Error a list of poles with zero length of B should have a length of 1 for A and not %d", int(n)));
    // Without weights only a0 can tell the block size, so a plain number is not enough and a
    // matrix or table is required.
    lua_rawgeti(L, first, 1);
    if (!lua_istable(L, -1) && korvan::TestMatrixValue(L, -1) == nullptr)
      throw ScriptError("Error a list of poles without poles should give A0 as a matrix or table of tables");
    B = BrtDecidingSize(L, -1);
    lua_pop(L, 1);
  } else {
    lua_rawgeti(L, second, 1);
    // With poles, the first weight sets the size; a0 and the remaining weights have to follow it.
    B = BrtDecidingSize(L, -1);
    lua_pop(L, 1);
  }
  if (B == 0) BrtZeroBlockSize();
  auto r = std::make_unique<BlockListOfPoles>();
  r->N = N;
  r->BlockSize = B;
  r->QComplex = 1;
  if (InitBlockListOfPoles(r.get()) != 0) throw ScriptError("Error reading List of poles: out of memory\n");
  bool complex = false;
  for (uint32_t i = 0; i < N; ++i) {
    lua_rawgeti(L, second, int(i) + 1);
    // Element 0 of each record is left free for the energy, which is filled in further down; the
    // weight follows it. With B = 2 the weight takes elements 1 to 4.
    BrtReadBlock(L, -1, B, int(i) + 1, kBrtPolesW, r->ComplexRecord(i) + 1, &complex);
    lua_pop(L, 1);
  }
  const size_t n = rft::RawLengthOrZero(L, first);
  // For N = 0 this was already established. Otherwise it must hold before the energies are read,
  // since that loop goes up to position N + 1 of the first list.
  if (n != size_t(N) + 1)
    throw ScriptError(Format("Error Reading List of poles. Length of a (%d) should be one more than length of b (%d)",
                             int(n), int(N)));
  lua_rawgeti(L, first, 1);
  Complex16* A0 = r->ComplexA0();
  double x = 0.0;
  if (lua_type(L, -1) == LUA_TNUMBER || (lua_type(L, -1) == LUA_TSTRING && rft::ToNumber(L, -1, &x))) {
    x = rft::FiniteEntry(L, lua_tonumber(L, -1));
    // A scalar a0 stands for that number times the unit matrix: a0 = 3 with B = 2 sets elements 0
    // and 3 to 3. The step from one diagonal element to the next is B + 1. The other elements are
    // not written here and keep what InitBlockListOfPoles gave them.
    for (unsigned k = 0; k < B; ++k) A0[size_t(k) * B + k] = Complex16{x, 0.0};
  } else if (const Complex16* z = LuaTestComplexType(L, -1)) {
    rft::FiniteEntry(L, z->re);
    rft::FiniteEntry(L, z->im);
    // Same spreading over the diagonal as for a real number, but the record must now stay complex.
    for (unsigned k = 0; k < B; ++k) A0[size_t(k) * B + k] = *z;
    complex = true;
  } else {
    // The position 1 is passed only to fill the parameter: for a table the flag at the end selects
    // the texts that speak of a0 without a position.
    BrtReadBlock(L, -1, B, 1, kBrtPolesW, A0, &complex, true);
  }
  lua_pop(L, 1);
  // Position 1 is a0, so pole i takes position i + 2: two poles read positions 2 and 3. Energies
  // are real numbers, stored with a zero imaginary part, and have no influence on the complex
  // flag.
  for (uint32_t i = 0; i < N; ++i) *r->ComplexRecord(i) = Complex16{rft::FiniteEntry(L, rft::NumberAt(L, first, int(i) + 2, t)), 0.0};
  lua_pop(L, 2);
  // Comes after a0, the energies and the weights are all in place, since they are written through
  // the complex accessors above.
  if (!complex) MakeComplexBlockListOfPolesReal(r.get());
  if (!rft::ReadMu(L, t, &r->mu))
    throw rft::MuMissingError(L, t, "Reading List of poles without mu defined");
  if (!rft::ReadName(L, t, r->name)) throw ScriptError("Reading List of poles without name correctly defined");
  return r;
}

// The B x B block 0 of a chain's diagonal or coupling array as a matrix.
CompactMatrixType BrtChainBlock(const BlockTriDiagonalMatrixType& c, bool coupling) {
  // Reads from whichever pair of arrays matches QComplex. With coupling set, the chain must have N
  // of at least 1, otherwise there is no block 0 in B to read.
  CompactMatrixType M;
  M.Ni = M.Nj = c.BlockSize;
  M.QComplex = c.QComplex ? 1 : 0;
  const size_t bb = size_t(c.BlockSize) * c.BlockSize;
  if (c.QComplex) {
    const Complex16* src = coupling ? c.B.data() : c.A.data();
    // The matrix keeps its elements as plain doubles with real and imaginary part side by side, so
    // a complex block needs 2*bb of them: 8 for B = 2.
    M.data.assign(reinterpret_cast<const double*>(src), reinterpret_cast<const double*>(src) + 2 * bb);
  } else {
    const double* src = coupling ? c.BRe.data() : c.ARe.data();
    M.data.assign(src, src + bb);
  }
  return M;
}

// Counterpart of BrtChainBlock: overwrites block 0 of the diagonal or coupling array and leaves
// the chain's element kind as it is. M must have the chain's block size.
void BrtStoreChainBlock(BlockTriDiagonalMatrixType* c, bool coupling, const CompactMatrixType& M) {
  const size_t bb = size_t(c->BlockSize) * c->BlockSize;
  if (c->QComplex) {
    Complex16* dst = coupling ? c->B.data() : c->A.data();
    for (size_t k = 0; k < bb; ++k) dst[k] = M.QComplex ? M.ComplexData()[k] : Complex16{M.RealData()[k], 0.0};
  } else {
    double* dst = coupling ? c->BRe.data() : c->ARe.data();
    // Storing into a real chain keeps only real parts. The caller therefore makes the chains
    // complex before it stores a product that may be complex.
    for (size_t k = 0; k < bb; ++k) dst[k] = M.QComplex ? M.ComplexData()[k].re : M.RealData()[k];
  }
}

// Reads the chains val and con and the pair {A0, B0}, then folds B0 and the first diagonal blocks
// of both chains away. Afterwards the effect of val.A[0] and con.A[0] sits in A0, both of these
// blocks are zero, and the first coupling of each chain carries the factor B0.
std::unique_ptr<BlockNaturalImpurityOrbitalMatrixType> BrtParseNaturalOrbitals(lua_State* L, int t) {
  auto r = std::make_unique<BlockNaturalImpurityOrbitalMatrixType>();
  if (rft::RawField(L, t, "val") == LUA_TNIL)
    throw ScriptError("Error Green's function of format NaturalImpurityOrbital should have a field val");
  // Goes through the public reader rather than BrtParseChain, so val may be a userdata or a table
  // of another block form, which is converted to a chain. That reader puts the stack back after a
  // table, so one pop removes the field.
  r->val = std::move(*luaL_checkBlockTriDiagonalMatrixType(L, lua_gettop(L)));
  lua_pop(L, 1);
  if (rft::RawField(L, t, "con") == LUA_TNIL)
    throw ScriptError("Error Green's function of format NaturalImpurityOrbital should have a field con");
  r->con = std::move(*luaL_checkBlockTriDiagonalMatrixType(L, lua_gettop(L)));
  lua_pop(L, 1);
  lua_rawgeti(L, t, 1);
  if (!lua_istable(L, -1))
    throw ScriptError("Error Green's function of format NaturalImpurityOrbital should have the table {A0, B0} at position 1");
  const int first = lua_gettop(L);
  lua_rawgeti(L, first, 1);
  // A0 and B0 must stay in scope until the end of the function, because a0 and b0 below are
  // references to their records.
  korvan::MatrixArgument A0 = korvan::CheckMatrixArgument(L, lua_gettop(L));
  lua_rawgeti(L, first, 2);
  korvan::MatrixArgument B0 = korvan::CheckMatrixArgument(L, lua_gettop(L));
  // Removes the two matrices and the table that holds them.
  lua_pop(L, 3);
  if (!rft::ReadMu(L, t, &r->mu))
    throw rft::MuMissingError(L, t, "Reading NaturalImpurityOrbital matrix without mu defined");
  if (!rft::ReadName(L, t, r->name))
    throw ScriptError("Reading NaturalImpurityOrbital matrix without name correctly defined");
  rft::RawField(L, t, "epsilon");
  // Only a real number is taken; a missing field or a string, even one that holds a number, gives
  // the default.
  r->epsilon = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : kBlockReaderEpsilon;
  lua_pop(L, 1);
  const CompactMatrixType& a0 = *A0.record;
  const CompactMatrixType& b0 = *B0.record;
  // The rows of A0 set the size that A0's columns, both chains and B0 are compared with. All of
  // these checks precede the folding, which mixes blocks of all four.
  const unsigned B = a0.Ni;
  if (a0.Ni != a0.Nj)
    throw ScriptError(Format("Reading NaturalImpurityOrbital matrix A0 is not quadratic\n Number of rows   %d\n Number "
                             "of columns %d",
                             int(a0.Ni), int(a0.Nj)));
  if (B != r->val.BlockSize)
    throw ScriptError(Format("Reading NaturalImpurityOrbital matrix A0 (%d) has different dimension from matrix val (%d)",
                             int(B), int(r->val.BlockSize)));
  if (B != r->con.BlockSize)
    throw ScriptError(Format("Reading NaturalImpurityOrbital matrix A0 (%d) has different dimension from matrix con (%d)",
                             int(B), int(r->con.BlockSize)));
  // The folding below needs B0 square of the block size.
  if (b0.Ni != B || b0.Nj != B)
    throw ScriptError(Format("Reading NaturalImpurityOrbital matrix B0 is %d by %d, it should be %d by %d like A0",
                             int(b0.Ni), int(b0.Nj), int(B), int(B)));
  CompactMatrixType a;
  // The sum is built in a copy, because a0 refers to the script's argument and the additions below
  // would change it.
  if (CompactMatrixCopy(a0, &a) != 0) throw ScriptError("Error reading NaturalImpurityOrbital matrix: out of memory\n");
  a.QUserdata = 0;
  for (BlockTriDiagonalMatrixType* X : {&r->val, &r->con}) {
    // Each chain's first diagonal block is transformed with B0 and added to A0, so after both
    // passes a holds A0 plus the contributions of val and con.
    CompactMatrixType XA0 = BrtChainBlock(*X, false), T;
    if (TransformCompactMatrixcT(XA0, b0, &T) != 0)
      throw ScriptError("Error reading NaturalImpurityOrbital matrix: TransformCompactMatrixcT failed\n");
    // Both summands are brought to the same element kind before they are added. At most one of the
    // two conversions applies: a real a meeting a complex T, or the reverse.
    if (T.QComplex && !a.QComplex && MakeCompactRealMatrixComplex(&a) != 0)
      throw ScriptError("Error reading NaturalImpurityOrbital matrix: out of memory\n");
    if (!T.QComplex && a.QComplex && MakeCompactRealMatrixComplex(&T) != 0)
      throw ScriptError("Error reading NaturalImpurityOrbital matrix: out of memory\n");
    if (CompactMatrixAdd(&a, &T) != 0)
      throw ScriptError("Error reading NaturalImpurityOrbital matrix: CompactMatrixAdd failed\n");
    // Copying XA0 keeps its size and element kind. The block is cleared because its contribution
    // is now part of a and would otherwise be counted twice.
    CompactMatrixType zero = XA0;
    std::fill(zero.data.begin(), zero.data.end(), 0.0);
    BrtStoreChainBlock(X, false, zero);
  }
  // Must come before the products are stored: with a complex B0 and a real chain,
  // BrtStoreChainBlock would drop the imaginary part of the new coupling.
  if (a.QComplex || b0.QComplex) {
    for (BlockTriDiagonalMatrixType* X : {&r->con, &r->val})
      if (RealBlockTridiagonalMatrixToComplex(X) != 0)
        throw ScriptError("Error reading NaturalImpurityOrbital matrix: calloc failed in RealBlockTridiagonalMatrixToComplex\n");
  }
  for (BlockTriDiagonalMatrixType* X : {&r->con, &r->val}) {
    // A chain with N = 0 has a single diagonal block and no coupling, so there is nothing to
    // multiply.
    if (X->N == 0) continue;
    CompactMatrixType XB0 = BrtChainBlock(*X, true), P;
    // B0 is multiplied from the right, so the order of the factors matters for matrices. For 1 by
    // 1 blocks, a coupling of 3 and a B0 of 2 give the new coupling 6.
    if (CompactMatrixMultiply('N', 'N', XB0, b0, &P) != 0)
      throw ScriptError("Error reading NaturalImpurityOrbital matrix: Could not initialize matrix in CompactMatrixMultiply\n");
    BrtStoreChainBlock(X, true, P);
  }
  r->BlockSize = B;
  // Any complex part makes the whole record complex; it stays real only when A0, val and con all
  // are.
  r->QComplex = (a.QComplex || r->val.QComplex || r->con.QComplex) ? 1 : 0;
  if (r->QComplex) {
    // One element kind for the whole record.
    if (MakeCompactRealMatrixComplex(&a) != 0 || RealBlockTridiagonalMatrixToComplex(&r->val) != 0 ||
        RealBlockTridiagonalMatrixToComplex(&r->con) != 0)
      throw ScriptError("Error reading NaturalImpurityOrbital matrix: out of memory\n");
  }
  r->A0 = std::move(a);
  // Works on the finished record, so it has to follow the folding, the change of element kind and
  // the move of A0.
  if (SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType(r.get()) != 0)
    throw ScriptError("Error reading NaturalImpurityOrbital matrix: SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType failed\n");
  return r;
}

// Reads a table of another block form with its reader and converts it.
std::unique_ptr<BlockListOfPoles> BrtPolesOf(lua_State* L, int t, char letter) {
  // The source record lives only inside its case; the conversion is finished before it is
  // released. Letters other than 'T', 'A' and 'N' are read as a list of poles, which needs no
  // conversion.
  switch (letter) {
    case 'T': {
      auto c = BrtParseChain(L, t);
      return BrtConvert<BlockListOfPoles>(L, "BlockTriDiagonalMatrixToBlockListOfPoles", [&](BlockListOfPoles* p) {
        return BlockTriDiagonalMatrixToBlockListOfPoles(c.get(), p);
      });
    }
    case 'A': {
      auto s = BrtParseStar(L, t);
      return BrtConvert<BlockListOfPoles>(L, "BlockAndersonMatrixToBlockListOfPoles", [&](BlockListOfPoles* p) {
        return BlockAndersonMatrixToBlockListOfPoles(s.get(), p);
      });
    }
    case 'N': {
      auto n = BrtParseNaturalOrbitals(L, t);
      return BrtConvert<BlockListOfPoles>(L, "BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles",
                                          [&](BlockListOfPoles* p) {
                                            return BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(n.get(), p);
                                          });
    }
    default: return BrtParsePoles(L, t);
  }
}

}  // namespace

// ---------------------------------------------------------------- readers

std::unique_ptr<BlockTriDiagonalMatrixType> luaL_checkBlockTriDiagonalMatrixType(lua_State* L, int index) {
  // Takes a response function userdata or a table. A chain is read directly; the other forms go
  // through a list of poles first. BrtParseNaturalOrbitals calls this reader for val and con, so
  // it can be entered again while an outer table is being read.
  index = lua_absindex(L, index);
  if (const ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index))
    return BrtBlockFromUserdata<BlockTriDiagonalMatrixType>(L, G, 't');
  if (!lua_istable(L, index)) throw ScriptError("Error Green's function should be represented by a table");
  // The stack height is noted before the type word is read, so the reset at the end also removes
  // whatever the helpers left behind.
  const int top = lua_gettop(L);
  const char letter = BrtFormType(L, index);
  std::unique_ptr<BlockTriDiagonalMatrixType> r;
  if (letter == 'T') {
    r = BrtParseChain(L, index);
  } else {
    auto P = BrtPolesOf(L, index, letter);
    // Block count: the star's N + 1, the list's N, the natural orbitals' list N + 1.
    const int blocks = letter == 'L' ? int(P->N) : int(P->N) + 1;
    r = BrtConvert<BlockTriDiagonalMatrixType>(L, "BlockListOfPolesToBlockTridiagonalMatrix",
                                               [&](BlockTriDiagonalMatrixType* c) {
                                                 return BlockListOfPolesToBlockTridiagonalMatrix(*P, c, blocks,
                                                                                                 kBlockReaderThreshold);
                                               });
  }
  lua_settop(L, top);
  return r;
}

std::unique_ptr<BlockAndersonMatrixType> luaL_checkBlockAndersonMatrixType(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (const ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index))
    return BrtBlockFromUserdata<BlockAndersonMatrixType>(L, G, 'a');
  if (!lua_istable(L, index)) throw ScriptError("Error Green's function should be represented by a table");
  const int top = lua_gettop(L);
  const char letter = BrtFormType(L, index);
  std::unique_ptr<BlockAndersonMatrixType> r;
  if (letter == 'A') {
    r = BrtParseStar(L, index);
  } else if (letter == 'T') {
    // A chain is converted to a star directly, without the list of poles, so no block count has to
    // be worked out here.
    auto c = BrtParseChain(L, index);
    r = BrtConvert<BlockAndersonMatrixType>(L, "BlockTriDiagonalMatrixToBlockAndersonMatrix",
                                            [&](BlockAndersonMatrixType* s) {
                                              return BlockTriDiagonalMatrixToBlockAndersonMatrix(*c, s);
                                            });
  } else {
    auto P = BrtPolesOf(L, index, letter);
    // Follows the same rule as the chain reader: the number of poles for a table that was a list,
    // one more for poles made from natural orbitals.
    const int blocks = letter == 'L' ? int(P->N) : int(P->N) + 1;
    r = BrtConvert<BlockAndersonMatrixType>(L, "BlockListOfPolesToBlockAndersonMatrix", [&](BlockAndersonMatrixType* s) {
      return BlockListOfPolesToBlockAndersonMatrix(*P, s, blocks);
    });
  }
  lua_settop(L, top);
  return r;
}

// The list of poles is the common intermediate form of the other readers, so all of the table work
// is left to BrtPolesOf.
std::unique_ptr<BlockListOfPoles> luaL_checkBlockListOfPoles(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (const ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index))
    return BrtBlockFromUserdata<BlockListOfPoles>(L, G, 'l');
  if (!lua_istable(L, index)) throw ScriptError("Error Green's function should be represented by a table");
  const int top = lua_gettop(L);
  auto r = BrtPolesOf(L, index, BrtFormType(L, index));
  lua_settop(L, top);
  return r;
}

std::unique_ptr<BlockListOfPoles> luaL_checkBlockListOfPolesVariableGrid(lua_State* L, int index, const double*,
                                                                         unsigned) {
  index = lua_absindex(L, index);
  // Only tables are accepted here; the other readers also take a response function userdata.
  if (!lua_istable(L, index)) throw ScriptError("Error Green's function should be represented by a table");
  const int top = lua_gettop(L);
  const char letter = BrtFormType(L, index);
  // The one form that returns a record; the branches below all end in the error at the end.
  if (letter == 'L') {
    auto r = BrtParsePoles(L, index);
    lua_settop(L, top);
    return r;
  }
  // The record is read (so that its own faults are reported first), then refused: no list of poles
  // on a variable grid is made from the other block forms.
  const char* line = nullptr;
  if (letter == 'T') {
    // The parsed record is dropped at once; the call matters only for the errors it can raise.
    BrtParseChain(L, index);
    line = "not yet implemented BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid";
  } else if (letter == 'A') {
    BrtParseStar(L, index);
    line = "Not implemented BlockAndersonMatrixToBlockListOfPoles";
  } else {
    BrtParseNaturalOrbitals(L, index);
    line = "Not implemented BlockNaturalImpurityOrbitalMatrixToBlockListOfPolesVariableGrid";
  }
  lua_settop(L, top);
  std::printf("%s\n", line);
  // Flushed so that the line is out before the exception leaves the function.
  std::fflush(stdout);
  throw ScriptError(Format("Error reading Green's function: a block form other than a list of poles can not be read "
                           "with a \"SuggestedGrid\" (%s)",
                           line));
}

std::unique_ptr<BlockNaturalImpurityOrbitalMatrixType> luaL_checkBlockNatrualImpurityOrbitalMatrixType(lua_State* L,
                                                                                                       int index) {
  index = lua_absindex(L, index);
  if (const ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index))
    return BrtBlockFromUserdata<BlockNaturalImpurityOrbitalMatrixType>(L, G, 'n');
  if (!lua_istable(L, index)) throw ScriptError("Error Green's function should be represented by a table");
  const int top = lua_gettop(L);
  const char letter = BrtFormType(L, index);
  std::unique_ptr<BlockNaturalImpurityOrbitalMatrixType> r;
  // Only this form is read without a conversion. A chain is converted in two steps written out
  // here, and the star and the list get their poles from BrtPolesOf.
  if (letter == 'N') {
    r = BrtParseNaturalOrbitals(L, index);
  } else {
    if (letter == 'T') {
      // Read here, so that the failure of its first step prints the line of the conversion.
      auto c = BrtParseChain(L, index);
      BlockListOfPoles P;
      if (BlockTriDiagonalMatrixToBlockListOfPoles(c.get(), &P) != 0) {
        std::printf("BlockTriDiagonalMatrixToBlockListOfPoles failed in BlockTriDiagonalMatrixToBlockNaturalImpurityMatrix\n");
        std::fflush(stdout);
        BrtConversionFailed(L, "BlockTriDiagonalMatrixToBlockListOfPoles");
      }
      // Taken from the chain, not from the poles made of it: a chain with three diagonal blocks
      // has N = 2 and passes 2 for both of the last arguments.
      const unsigned n = c->N;
      r = BrtConvert<BlockNaturalImpurityOrbitalMatrixType>(
          L, "BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix", [&](BlockNaturalImpurityOrbitalMatrixType* m) {
            return BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(&P, m, kBlockReaderEffectivekBT, n, n);
          });
    } else {
      auto P = BrtPolesOf(L, index, letter);
      // For a table that was a list, n is its number of poles; for a star it is one more than the
      // number of poles its conversion gave. The same n is passed twice.
      const unsigned n = letter == 'L' ? P->N : P->N + 1;
      r = BrtConvert<BlockNaturalImpurityOrbitalMatrixType>(
          L, "BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix", [&](BlockNaturalImpurityOrbitalMatrixType* m) {
            return BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(P.get(), m, kBlockReaderEffectivekBT, n, n);
          });
    }
  }
  lua_settop(L, top);
  return r;
}
