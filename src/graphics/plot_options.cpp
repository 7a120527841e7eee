// The option types of the plot settings records.
#include "graphics/plot_options.h"

#include "host/options.h"
#include "host/script_error.h"

namespace {

// Copies option tables from a Lua script into plot settings records. Each store function gets the
// stack index of the table and an untyped destination, lists the option names with the addresses
// of the fields, and lets LuaCheckOptions do the work. Both are registered under a type name at
// program start, and the destination must really be the record of that name, since the cast cannot
// check it.
void StoreFramePlotOptions(lua_State* L, int valueIndex, void* destination) {
  auto* f = static_cast<FramePlotOptions*>(destination);
  // The middle string tells the type behind the untyped address, so it must change together with
  // the field. The row of null pointers ends the list.
  const LuaOptionsType frame[] = {{"Xmin", "double", &f->Xmin},
                                  {"Xmax", "double", &f->Xmax},
                                  {"Ymin", "double", &f->Ymin},
                                  {"Ymax", "double", &f->Ymax},
                                  {"XLMargin", "double", &f->XLMargin},
                                  {"XRMargin", "double", &f->XRMargin},
                                  {"YLMargin", "double", &f->YLMargin},
                                  {"YRMargin", "double", &f->YRMargin},
                                  {"LineWidth", "double", &f->LineWidth},
                                  {"Color", "uint32_t", &f->Color},
                                  {"FontSize", "double", &f->FontSize},
                                  {"Font", "char*", &f->Font},
                                  {"XLabel", "char*", &f->XLabel},
                                  {"YLabel", "char*", &f->YLabel},
                                  {"FirstXTick", "double", &f->FirstXTick},
                                  {"dXTick", "double", &f->dXTick},
                                  {"NMinorXTick", "int", &f->NMinorXTick},
                                  {"FirstYTick", "double", &f->FirstYTick},
                                  {"dYTick", "double", &f->dYTick},
                                  {"NMinorYTick", "int", &f->NMinorYTick},
                                  {"XFormat", "char*", &f->XFormat},
                                  {"YFormat", "char*", &f->YFormat},
                                  {"XAxis", "double", &f->XAxis},
                                  {"YAxis", "double", &f->YAxis},
                                  {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, valueIndex, frame);
}

void StoreLinePlotOptionsArray(lua_State* L, int valueIndex, void* destination) {
  auto* lines = static_cast<LinePlotOptionsArray*>(destination);
  // The array is grown to the largest key before any value is stored, so the index k - 1 below is
  // valid and no resize moves the entries during the walk.
  const int largest = korvan::CheckIndexedOptionKeys(L, valueIndex, kMaximumPlotLines);
  if (largest > lines->count()) {
    // New lines look like line 1; an empty array has no line 1 to copy, its new lines start zero.
    const LinePlotOptions fill = lines->Entries.empty() ? LinePlotOptions{} : lines->Entries.front();
    lines->Entries.resize(static_cast<size_t>(largest), fill);
  }
  korvan::ForEachIndexedOptions(L, valueIndex, [&](int k, int value) {
    // Script keys count from 1, the vector from 0.
    LinePlotOptions& e = lines->Entries[static_cast<size_t>(k - 1)];
    const LuaOptionsType line[] = {{"LineWidth", "double", &e.LineWidth},
                                   {"LineColor", "uint32_t", &e.LineColor},
                                   {"PointSize", "double", &e.PointSize},
                                   {"PointColor", "uint32_t", &e.PointColor},
                                   {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, value, line);
  });
}

// The initialiser exists for its side effect: the comma expression registers both types and then
// yields true.
[[maybe_unused]] const bool kPlotOptionTypesInstalled =
    (korvan::RegisterOptionType("FramePlotOptions", &StoreFramePlotOptions),
     korvan::RegisterOptionType("LinePlotOptionsArray", &StoreLinePlotOptionsArray), true);

}  // namespace
