// The single-impurity unfolding programs on the chain, the square and the cubic lattice.
#include "programs/unfolding/single_impurity.h"

#include <cstdio>

#include "programs/unfolding/band_characters.h"
#include "programs/unfolding/band_maps.h"
#include "programs/unfolding/one_band_lattices.h"
#include "programs/unfolding/unfolding_program_support.h"

namespace {

// Computes the bands of a super cell with one impurity site and writes them, with their
// characters, as tables and images. The three entry points differ only in the dimension and the
// name used in messages. SingleImpurityLattice turns the dimension into a model builder, a path
// and an energy window, and SingleImpurityProgram carries these through model, bands, tables and
// maps, stopping at the first step that fails.
constexpr double kSingleImpurityPi = 3.141592653589793;

UnfoldingLattice SingleImpurityLattice(int dimension) {
  const double p = kSingleImpurityPi;
  const double d = dimension;
  UnfoldingLattice L;
  L.dimension = dimension;
  L.Emin = -2.1 * d;
  L.Emax = 3.1 * d;
  for (int e = -2; e <= 3; ++e) L.lines.push_back(d * e);
  switch (dimension) {
    case 1:
      L.build = CreateOneBandChainLaticeTightBindingDef;
      L.path = MakeBandstructurePath({{500, 'G', {0, 0, 0}}, {1, 'X', {p, 0, 0}}});
      L.NE = 500;
      break;
    case 2:
      L.build = CreateOneBandSquareLaticeTightBindingDef;
      L.path = MakeBandstructurePath(
          {{213, 'G', {0, 0, 0}}, {150, 'M', {p, p, 0}}, {150, 'X', {p, 0, 0}}, {1, 'G', {0, 0, 0}}});
      L.NE = 513;
      break;
    default:
      L.build = CreateOneBandCubicLaticeTightBindingDef;
      L.path = MakeBandstructurePath({{142, 'G', {0, 0, 0}},
                                      {100, 'M', {p, p, 0}},
                                      {100, 'X', {p, 0, 0}},
                                      {174, 'G', {0, 0, 0}},
                                      {1, 'R', {p, p, p}}});
      L.NE = 516;
      break;
  }
  return L;
}

int SingleImpurityProgram(int dimension, int N, double E_imp, const char* root, const char* program) {
  if (N < 1) {
    std::printf("Error in %s: the super cell needs N >= 1, not %i\n", program, N);
    return 1;
  }
  if (!UnfoldingRootFits(root, 14, program)) return 1;  // ".character_00N"
  const UnfoldingLattice L = SingleImpurityLattice(dimension);
  TightBindingDef unit, super;
  if (L.build(&unit)) return 1;
  if (dimension != 3) StreamPrintTightBindingDef(unit, stdout);
  // Directions in which the lattice is not periodic must keep the multiple 1, because the
  // super-cell builder refuses to repeat along an infinite cell vector.
  const int n[3] = {N, dimension >= 2 ? N : 1, dimension >= 3 ? N : 1};
  if (CreateTightBindingSquareSuperCell(unit, &super, n)) return 1;
  // Entry 0 is the on-site term of the atom in cell 0. It is set in the super cell and not in the
  // unit model, which would copy the energy to all cells. The impurity density is therefore 1/N^d,
  // for N = 8 on the square lattice 1/64.
  super.Hopping[0].H.re[0][0] = E_imp;
  if (dimension != 3) StreamPrintTightBindingDef(super, stdout);

  MatrixType bands;
  MatrixType characters[3];
  if (TightBindingBANDSCharacter(super, L.path, &bands, 3, characters, EigenFunctionToCharactersOnsiteEnergyPhase))
    return 1;
  UnfoldingWriteBandTables(bands, characters, root, program);

  MatrixType all, grey;
  MatrixType colour[3];
  if (TightBindingBANDSToMatrix(L.Emin, L.Emax, L.NE, bands, &all)) return 1;
  UnfoldingAxes(L, &all);
  UnfoldingWriteGrey(all, root, "_all.bmp", program);
  if (TightBindingBANDSCharacterToMatrix(L.Emin, L.Emax, L.NE, bands, characters[2], &grey)) return 1;
  UnfoldingAxes(L, &grey);
  UnfoldingWriteGrey(grey, root, "_BW.bmp", program);
  const int order[3] = {0, 2, 1};  // impurity part, unfolding weight, host part
  // The maps are filled in the order in which the colour writer takes its channels, which is not
  // the order of the characters.
  for (int c = 0; c < 3; ++c) {
    if (TightBindingBANDSCharacterToMatrix(L.Emin, L.Emax, L.NE, bands, characters[order[c]], &colour[c])) return 1;
    UnfoldingAxes(L, &colour[c]);
  }
  UnfoldingWriteColour(colour, root, "_RGB.bmp", program);
  return 0;
}

}  // namespace

int TightBindingImpurityUnfolding1Impurity1D(int N, double E_imp, const char* root) {
  return SingleImpurityProgram(1, N, E_imp, root, "TightBindingImpurityUnfolding1Impurity1D");
}

int TightBindingImpurityUnfolding1Impurity2D(int N, double E_imp, const char* root) {
  return SingleImpurityProgram(2, N, E_imp, root, "TightBindingImpurityUnfolding1Impurity2D");
}

int TightBindingImpurityUnfolding1Impurity3D(int N, double E_imp, const char* root) {
  return SingleImpurityProgram(3, N, E_imp, root, "TightBindingImpurityUnfolding1Impurity3D");
}
