// The script entries of the readers of other electronic-structure codes (TB-LMTO CTRL and HAMR
// files, FPLO outputs, Wannier coefficients, radial bases). This program does not read those
// files: each entry tells so when called. DresdenFPLO_Type values never exist, so their
// finaliser has nothing to release.
#include "host/registration.h"
#include "host/unbuilt_entries.h"

KORVAN_REGISTER("DresdenFPLO_meta", {korvan::FinalizerEntry<korvan::LuaReleaseNothing>(),
                                     KORVAN_UNBUILT("DresdenFPLO_Type __tostring", "__tostring")});
KORVAN_REGISTER("Tobrek_func", {KORVAN_UNBUILT("Tobrek.ReadFPLOBasis", "ReadFPLOBasis"),
                                KORVAN_UNBUILT("Tobrek.RB", "RB"),
                                KORVAN_UNBUILT("Tobrek.ReadFPLOEnergies", "ReadFPLOEnergies")});
KORVAN_REGISTER("Dovan_func", {KORVAN_UNBUILT("Dovan.AtomicToWannierMatrix", "AtomicToWannierMatrix")});
KORVAN_REGISTER("global_functions",
                {KORVAN_UNBUILT("FileReadStuttgartCTRL", "FileReadStuttgartCTRL"),
                 KORVAN_UNBUILT("FileReadStuttgartHAMR", "FileReadStuttgartHAMR"),
                 KORVAN_UNBUILT("FileReadDresdenFPLO", "FileReadDresdenFPLO"),
                 KORVAN_UNBUILT("HybridizationFunctionFromFPLO", "HybridizationFunctionFromFPLO"),
                 KORVAN_UNBUILT("ReadFPLO", "ReadFPLO"),
                 KORVAN_UNBUILT("ReadFPLOBasisFunctions", "ReadFPLOBasisFunctions"),
                 KORVAN_UNBUILT("ReadPiraBasisFunctions", "ReadPiraBasisFunctions"),
                 KORVAN_UNBUILT("TightBindingDefFromStuttgartCTRLHAMR", "TightBindingDefFromStuttgartCTRLHAMR"),
                 KORVAN_UNBUILT("TightBindingDefFromDresdenFPLO", "TightBindingDefFromDresdenFPLO")});
