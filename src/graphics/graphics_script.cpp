// The script entries of graphics: the Graphics and BitMap libraries, their metatables and the
// plotting globals. This program draws no scenes or images from scripts: each entry tells so when
// called. No Graphics_Type or BitMap_Type value can exist, so their finalisers release nothing.
#include "host/registration.h"
#include "host/unbuilt_entries.h"

KORVAN_REGISTER("Graphics_meta", {KORVAN_UNBUILT("Graphics_Type __add", "__add"),
                                  KORVAN_UNBUILT("Graphics_Type __len", "__len"),
                                  KORVAN_UNBUILT("Graphics_Type __tostring", "__tostring"),
                                  KORVAN_UNBUILT("Graphics_Type __index", "__index"),
                                  KORVAN_UNBUILT("Graphics_Type __newindex", "__newindex"),
                                  korvan::FinalizerEntry<korvan::LuaReleaseNothing>()});
KORVAN_REGISTER("Graphics_func",
                {KORVAN_UNBUILT("Graphics.New", "New"), KORVAN_UNBUILT("Graphics.Add", "Add"),
                 KORVAN_UNBUILT("Graphics.Plot", "Plot"), KORVAN_UNBUILT("Graphics.ToPS", "ToPS"),
                 KORVAN_UNBUILT("Graphics.ToSVG", "ToSVG"), KORVAN_UNBUILT("Graphics.PlotDOS", "PlotDOS"),
                 KORVAN_UNBUILT("Graphics.PlotBands", "PlotBands"),
                 KORVAN_UNBUILT("Graphics.PlotBandsAndDOS", "PlotBandsAndDOS"),
                 KORVAN_UNBUILT("Graphics.PlotFermi", "PlotFermi"),
                 KORVAN_UNBUILT("Graphics.SVGHTMLViewer", "SVGHTMLViewer")});
KORVAN_REGISTER("BitMap_meta", {KORVAN_UNBUILT("BitMap_Type __add", "__add"),
                                KORVAN_UNBUILT("BitMap_Type __len", "__len"),
                                KORVAN_UNBUILT("BitMap_Type __tostring", "__tostring"),
                                korvan::FinalizerEntry<korvan::LuaReleaseNothing>()});
KORVAN_REGISTER("BitMap_func", {KORVAN_UNBUILT("BitMap.New", "New"), KORVAN_UNBUILT("BitMap.Overlay", "Overlay"),
                                KORVAN_UNBUILT("BitMap.FromMatrix", "FromMatrix"),
                                KORVAN_UNBUILT("BitMap.Save", "Save"), KORVAN_UNBUILT("BitMap.Pixel", "Pixel")});
KORVAN_REGISTER("global_functions",
                {KORVAN_UNBUILT("PlotBands", "PlotBands"), KORVAN_UNBUILT("PlotBandsAndDOS", "PlotBandsAndDOS"),
                 KORVAN_UNBUILT("PlotDOS", "PlotDOS"), KORVAN_UNBUILT("PlotFermi", "PlotFermi")});
