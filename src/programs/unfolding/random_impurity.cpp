// Random-impurity unfolding programs and their series driver.
#include "programs/unfolding/random_impurity.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "graphics/bitmap_writers.h"
#include "lattice/tight_binding_characters.h"
#include "numeric/matrix_text_files.h"
#include "numeric/spectrum_text.h"
#include "programs/unfolding/band_characters.h"
#include "programs/unfolding/band_maps.h"
#include "programs/unfolding/fermi_maps.h"
#include "programs/unfolding/one_band_lattices.h"
#include "programs/unfolding/unfolding_program_support.h"

namespace {

// Computes the unfolded bands of super cells with impurities on randomly drawn sites, and averages
// repeated draws. RandomImpurityProgram makes one run: it takes path and energy window from
// RandomImpurityLattice, builds the models, draws the sites and then fills maps, spectra and files
// in turn. The series driver seeds the generator once, reaches that program through
// RandomSeriesRunOnce and sums maps and spectra in a second RandomSeriesRun. The Fermi maps go
// another way: one shared set is handed to the runs, which add into it, so it is scaled only at
// the end. The runs share the state of rand(), so their order decides the impurity patterns.
constexpr double kRandomImpurityPi = 3.141592653589793;
// Longest suffix the programs append to a run root (".character_00N").
constexpr int kRandomRunSuffix = 14;
// The driver appends "_single" and then a run suffix, or "_All_Fermi_0NNNN.bmp".
constexpr int kRandomSeriesSuffix = 7 + kRandomRunSuffix;

// The point counts follow the segment lengths so that the step in k stays nearly even: G-M, M-X,
// X-G and G-R are sqrt(2), 1, 1 and sqrt(3) times pi long, against 284, 200, 200 and 348 points.
// The last corner has count 1 because no segment leaves it. A changed corner needs its count
// changed as well.
UnfoldingLattice RandomImpurityLattice(int dimension) {
  const double p = kRandomImpurityPi;
  UnfoldingLattice L;
  L.dimension = dimension;
  if (dimension == 1) {
    L.build = CreateOneBandChainLaticeTightBindingDef;
    L.path = MakeBandstructurePath({{500, 'G', {0, 0, 0}}, {1, 'X', {p, 0, 0}}});
    L.Emin = -2.3;
    L.Emax = 5.3;
    L.NE = 500;
    for (int e = -2; e <= 5; ++e) L.lines.push_back(e);
    return L;
  }
  // The square and cubic maps use the grid of the density of states, (0.782 + 1.532) / 0.002 =
  // 1157 steps, so an energy index means the same energy in both.
  L.Emin = kRandomImpurityEmin;
  L.Emax = kRandomImpurityEmax;
  L.NE = kRandomImpurityNE;
  // Ten lines from -1.5 to 0.75, which stay inside the window from -1.532 to 0.782.
  for (int e = 0; e < 10; ++e) L.lines.push_back(-1.5 + 0.25 * e);
  if (dimension == 2) {
    L.build = CreateOneBandSquareLaticeTightBindingDef;
    L.path = MakeBandstructurePath(
        {{284, 'G', {0, 0, 0}}, {200, 'M', {p, p, 0}}, {200, 'X', {p, 0, 0}}, {1, 'G', {0, 0, 0}}});
  } else {
    L.build = CreateOneBandCubicLaticeTightBindingDef;
    L.path = MakeBandstructurePath({{284, 'G', {0, 0, 0}},
                                    {200, 'M', {p, p, 0}},
                                    {200, 'X', {p, 0, 0}},
                                    {348, 'G', {0, 0, 0}},
                                    {1, 'R', {p, p, p}}});
  }
  return L;
}

// The steps depend on their order: the arguments are checked before any model is built, the
// impurities are set in the finished super cell, and the bands are computed only after that. A
// failure part way returns 1 and leaves the files written so far in place.
int RandomImpurityProgram(int dimension, int N, double rho, double V, const char* root, MatrixType* grey,
                          MatrixType* colour, SpectraType* dos, MatrixType* fermi, int nFermi,
                          const char* program) {
  if (N < 1) {
    std::printf("Error in %s: the super cell needs N >= 1, not %i\n", program, N);
    return 1;
  }
  if (!UnfoldingRootFits(root, kRandomRunSuffix, program)) return 1;
  // The Fermi routine below is given the maps without their count, so this test is what keeps it
  // inside the array: 3 characters at 1158 energies need 3474 maps.
  if (dimension > 1 && (fermi == nullptr || nFermi < kRandomImpurityFermiMaps)) {
    std::printf("Error in %s: %i Fermi maps given, %i needed\n", program, nFermi, kRandomImpurityFermiMaps);
    return 1;
  }
  const UnfoldingLattice L = RandomImpurityLattice(dimension);
  TightBindingDef unit, super;
  if (UnfoldingBuildModels(L, N, &unit, &super, program)) return 1;

  // Impurities: the first hopping of each cell's block is its on-site term.
  const int Ns = super.Crystal.NAtoms();
  const int nHop = unit.NHopping();
  int impurities = 0;
  for (int s = 0; s < Ns; ++s) {
    // The factor is 1/2^31. With RAND_MAX = 2^31 - 1 the draw lies in [0, 1), and the strict
    // comparison then gives no impurity for rho = 0 and one on each site for rho = 1.
    const double r = std::rand() * 4.656612873077393e-10;
    const int x = r < rho ? 1 : 0;
    impurities += x;
    // Site s is also cell s, since the unit cell holds one orbital, so its block starts at s *
    // nHop: with nHop = 3, site 4 writes entry 12. Host sites are written too, with energy 0. The
    // product is taken in size_t because it could exceed int in large super cells.
    super.Hopping[static_cast<size_t>(s) * static_cast<size_t>(nHop)].H.re[0][0] = x * V;
    std::printf("%1i", x);
  }
  std::printf("\n");
  std::printf("Number of Impurities: %i\n", impurities);
  std::printf("Number of Sites     : %i\n", Ns);
  // The fraction really drawn differs from rho by chance, most strongly in small super cells: 3
  // impurities on 16 sites give 0.1875 for an input of 0.25.
  std::printf("Rho                 : %22.15E\n", static_cast<double>(impurities) / Ns);
  std::printf("Rho average (input) : %22.15E\n", rho);

  MatrixType bands;
  MatrixType characters[3];
  if (TightBindingBANDSCharacter(super, L.path, &bands, 3, characters, EigenFunctionToCharactersOnsiteEnergyPhase))
    return 1;
  UnfoldingWriteBandTables(bands, characters, root, program);

  MatrixType all;
  if (TightBindingBANDSToMatrix(L.Emin, L.Emax, L.NE, bands, &all)) return 1;
  UnfoldingAxes(L, &all);
  UnfoldingWriteGrey(all, root, "_all.bmp", program);
  if (TightBindingBANDSCharacterToMatrix(L.Emin, L.Emax, L.NE, bands, characters[2], grey)) return 1;
  if (dimension == 1) UnfoldingAxes(L, grey);
  UnfoldingWriteGrey(*grey, root, "_BW.bmp", program);
  const int order[3] = {0, 2, 1};  // impurity part, unfolding weight, host part
  for (int c = 0; c < 3; ++c) {
    if (TightBindingBANDSCharacterToMatrix(L.Emin, L.Emax, L.NE, bands, characters[order[c]], &colour[c])) return 1;
    UnfoldingAxes(L, &colour[c]);
  }
  UnfoldingWriteColour(colour, root, "_RGB.bmp", program);
  // The chain has to stop here, because its entry point passes null for dos and fermi.
  if (dimension == 1) return 0;

  // The k-mesh of the density of states: about 200/N points along the first direction (at least
  // one, for super cells of more than 200 sites a side).
  int n = static_cast<int>((200.0 + std::rand() * 1.3969838619232178e-08) / N);
  if (n < 1) n = 1;
  const int mesh[3] = {n, n + 1, dimension == 3 ? n + 2 : 1};
  // The grid is set in dos[0] first because the loop below uses dos[0] as the pattern for the
  // three allocations, its own included.
  dos[0].NE = kRandomImpurityNE;
  dos[0].Emin = kRandomImpurityEmin;
  dos[0].Emax = kRandomImpurityEmax;
  dos[0].dE = kRandomImpurityDE;
  for (int c = 0; c < 3; ++c)
    if (SpectrumAllocate(dos[0], &dos[c])) return 1;
  if (TightBindingDOSCharacter(super, mesh, dos, 3, EigenFunctionToCharactersOnsiteEnergy)) return 1;
  char name[kUnfoldingNameLength];
  if (UnfoldingFileName(name, program, "%s.DOS", root)) FilePrintSpectra(dos, 3, name, "w");

  const double k0[3] = {0, 0, 0};
  // These are the reciprocal vectors of the super cell, and N of them add up to 2 pi, the period
  // of the unit cell: for N = 8 each is pi/4 long. Neither has a third component, so for the cubic
  // lattice they span the plane kz = 0.
  const double b1[3] = {2 * kRandomImpurityPi / N, 0, 0};
  const double b2[3] = {0, 2 * kRandomImpurityPi / N, 0};
  if (TightBindingFermiCharacterUnfolding(super, kRandomImpurityEmin, kRandomImpurityEmax, kRandomImpurityNE, k0, b1,
                                          b2, N, N, fermi, 3, EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted))
    return 1;
  return 0;
}

// The doping messages of the averaged density of states, read as fillings.
void RandomSeriesFermiEnergies(const SpectraType* S, double rho) {
  // For rho = 0.2 the thresholds are 0.1, 0.5 and 0.6, out of a total filling of 1.
  const double thresholds[3] = {rho / 2, 0.5, (1 + rho) / 2};
  const char* messages[3] = {
      "Fermi energy for s0 doped with s1: %4i %lf filling of impurity: %lf of material: %lf\n",
      "Fermi energy for s1 doped with s1: %4i %lf filling of impurity: %lf of material: %lf\n",
      "Fermi energy for s1 doped with s2: %4i %lf filling of impurity: %lf of material: %lf\n"};
  const int NE = S[0].NE;
  bool printed[3] = {false, false, false};
  double Ftot = 0, Fimp = 0, Fhost = 0;
  // Upward sweep: the points are added from the bottom, and a threshold is reported at the first
  // index whose running sum reaches it, that point included. A threshold the sum never reaches
  // prints nothing.
  for (int i = 0; i <= NE; ++i) {
    Ftot += S[0].Re[static_cast<size_t>(i)];
    Fimp += S[1].Re[static_cast<size_t>(i)];
    Fhost += S[2].Re[static_cast<size_t>(i)];
    for (int t = 0; t < 3; ++t)
      if (!printed[t] && Ftot >= thresholds[t]) {
        // The energy is Emin + i dE with the grid of the header written out as numbers, so a
        // change of the grid constants must be made here too. Index 766 gives 0.
        std::printf(messages[t], i, i * 0.002 - 1.532, Fimp, Fhost);
        printed[t] = true;
      }
  }
  printed[0] = printed[1] = printed[2] = false;
  // Downward sweep: it starts from the full fillings, 1 = rho + (1 - rho), and takes points away
  // from the top. Where the density vanishes between two bands the running sum is flat, so the two
  // sweeps can report opposite edges of that gap.
  Ftot = 1;
  Fimp = rho;
  Fhost = 1 - rho;
  for (int i = NE; i >= 1; --i) {
    Ftot -= S[0].Re[static_cast<size_t>(i)];
    Fimp -= S[1].Re[static_cast<size_t>(i)];
    Fhost -= S[2].Re[static_cast<size_t>(i)];
    for (int t = 0; t < 3; ++t)
      if (!printed[t] && Ftot <= thresholds[t]) {
        std::printf(messages[t], i, i * 0.002 - 1.532, Fimp, Fhost);
        printed[t] = true;
      }
  }
}

// One run's outputs.
struct RandomSeriesRun {
  MatrixType grey;
  MatrixType colour[3];
  SpectraType dos[3];
};

int RandomSeriesRunOnce(int dimension, int N, double rho, double V, const char* runRoot, RandomSeriesRun* run,
                        std::vector<MatrixType>& fermi) {
  *run = RandomSeriesRun{};
  switch (dimension) {
    case 1:
      return TightBindingImpurityUnfoldingRandomImpurity1D(N, rho, V, runRoot, &run->grey, run->colour);
    case 2:
      return TightBindingImpurityUnfoldingRandomImpurity2D(N, rho, V, runRoot, &run->grey, run->colour, run->dos,
                                                           fermi.data(), static_cast<int>(fermi.size()));
    default:
      return TightBindingImpurityUnfoldingRandomImpurity3D(N, rho, V, runRoot, &run->grey, run->colour, run->dos,
                                                           fermi.data(), static_cast<int>(fermi.size()));
  }
}

}  // namespace

int TightBindingImpurityUnfoldingRandomImpurity1D(int N, double rho, double V, const char* root, MatrixType* grey,
                                                  MatrixType* colour) {
  return RandomImpurityProgram(1, N, rho, V, root, grey, colour, nullptr, nullptr, 0,
                               "TightBindingImpurityUnfoldingRandomImpurity1D");
}

int TightBindingImpurityUnfoldingRandomImpurity2D(int N, double rho, double V, const char* root, MatrixType* grey,
                                                  MatrixType* colour, SpectraType* dos, MatrixType* fermi,
                                                  int nFermi) {
  return RandomImpurityProgram(2, N, rho, V, root, grey, colour, dos, fermi, nFermi,
                               "TightBindingImpurityUnfoldingRandomImpurity2D");
}

int TightBindingImpurityUnfoldingRandomImpurity3D(int N, double rho, double V, const char* root, MatrixType* grey,
                                                  MatrixType* colour, SpectraType* dos, MatrixType* fermi,
                                                  int nFermi) {
  return RandomImpurityProgram(3, N, rho, V, root, grey, colour, dos, fermi, nFermi,
                               "TightBindingImpurityUnfoldingRandomImpurity3D");
}

int TightBindingImpurityUnfoldingRandomImpuritySeries(int dimension, int N, double rho, double V, int R,
                                                      const char* root) {
  return TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(dimension, N, rho, V, R, root, 3849, 320, -1);
}

// With glibc, srandom also seeds rand(). Seeding happens once, before the first run, so the
// repetitions continue one sequence and draw different patterns; seeding inside the loop could
// repeat the same one. A fixed seed gives the same series again.
int TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(int dimension, int N, double rho, double V, int R,
                                                          const char* root, int nFermi, int mapSize, long seed) {
  const char* program = "TightBindingImpurityUnfoldingRandomImpuritySeries";
  if (dimension < 1 || dimension > 3) return 1;
  if (R < 1 || N < 1) {
    std::printf("Error in %s: the series needs R >= 1 and N >= 1, not R = %i and N = %i\n", program, R, N);
    return 1;
  }
  // Checked against the longest name before the long runs start: "_single" with ".character_00N"
  // adds 7 + 14 = 21 characters, and the Fermi image names add 20.
  if (!UnfoldingRootFits(root, kRandomSeriesSuffix, program)) return 1;
  if (dimension > 1 && (nFermi < kRandomImpurityFermiMaps || mapSize < 1)) {
    std::printf("Error in %s: %i Fermi maps of %i x %i given, at least %i maps of one element needed\n", program,
                nFermi, mapSize, mapSize, kRandomImpurityFermiMaps);
    return 1;
  }
  std::vector<MatrixType> fermi;
  if (dimension > 1) {
    try {
      fermi.resize(static_cast<size_t>(nFermi));
    } catch (const std::bad_alloc&) {
      std::puts("InitMatrix failed in TightBindingImpurityUnfoldingRandomImpuritySeries");
      std::fflush(stdout);
      return 1;
    }
    // The set is large: 3849 maps of 320 x 320 hold about 394 million elements, which are kept for
    // the whole series.
    for (MatrixType& M : fermi) {
      M.Ni = M.Nj = mapSize;
      if (InitMatrix(&M)) {
        std::puts("InitMatrix failed in TightBindingImpurityUnfoldingRandomImpuritySeries");
        std::fflush(stdout);
        return 1;
      }
    }
  }
  ::srandom(seed >= 0 ? static_cast<unsigned>(seed) : static_cast<unsigned>(std::time(nullptr)));
  char runRoot[kUnfoldingNameLength];
  // The repetitions share this root, so their files have the same names and a later run replaces
  // those of an earlier one.
  if (!UnfoldingFileName(runRoot, program, "%s_single", root)) return 1;

  RandomSeriesRun run, sum;
  if (RandomSeriesRunOnce(dimension, N, rho, V, runRoot, &run, fermi)) return 1;
  const bool spectra = dimension > 1;
  if (spectra)
    for (int i = 0; i < 3; ++i) {
      // The sum starts as a copy of the first run, which is why the loop below begins at 1. R = 1
      // makes one run and no addition.
      if (SpectrumAllocate(run.dos[i], &sum.dos[i])) return 1;
      CopySpectra(run.dos[i], &sum.dos[i]);
    }
  if (MatrixCopy(&sum.grey, run.grey)) return 1;
  for (int c = 0; c < 3; ++c)
    if (MatrixCopy(&sum.colour[c], run.colour[c])) return 1;
  for (int rep = 1; rep < R; ++rep) {
    std::fflush(stdout);
    std::printf("Repetition %i from %i\n", rep, R);
    if (RandomSeriesRunOnce(dimension, N, rho, V, runRoot, &run, fermi)) return 1;
    if (spectra)
      for (int i = 0; i < 3; ++i) AddMultipliedSpectra(&sum.dos[i], run.dos[i], 1.0, 0.0);
    MatrixAdd(&sum.grey, run.grey, 1.0, 0.0);
    for (int c = 0; c < 3; ++c) MatrixAdd(&sum.colour[c], run.colour[c], 1.0, 0.0);
  }
  // The sums now hold what is needed, so the last run's maps and spectra are dropped before the
  // output.
  run = RandomSeriesRun{};

  MatrixScalarMultiply(&sum.grey, 1.0 / R, 0.0);
  for (int c = 0; c < 3; ++c) MatrixScalarMultiply(&sum.colour[c], 1.0 / R, 0.0);
  char name[kUnfoldingNameLength];
  if (spectra) {
    for (int i = 0; i < 3; ++i) SpectraScalarMultiply(&sum.dos[i], 1.0 / R, 0.0);
    if (UnfoldingFileName(name, program, "%s_All_DOS.dat", root)) FilePrintSpectra(sum.dos, 3, name, "w");
    RandomSeriesFermiEnergies(sum.dos, rho);
  }
  // The table must be written before the gain loop, which scales the grey map in place.
  if (UnfoldingFileName(name, program, "%s_All.dat", root)) FilePrintPlainMatrix(sum.grey, name, "w");
  // The gains build up: doubling before the passes 2, 4 and 8 turns the average into 2, 4 and 8
  // times itself. Other steps would need other factors in the body.
  for (int gain = 1; gain <= 8; gain *= 2) {
    if (gain > 1) {
      MatrixScalarMultiply(&sum.grey, 2.0, 0.0);
      for (int c = 0; c < 3; ++c) MatrixScalarMultiply(&sum.colour[c], 2.0, 0.0);
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_All_BW_%i.bmp", gain);
    UnfoldingWriteGrey(sum.grey, root, suffix, program);
    std::snprintf(suffix, sizeof suffix, "_All_RGB_%i.bmp", gain);
    UnfoldingWriteColour(sum.colour, root, suffix, program);
  }
  if (spectra) {
    // Three successive maps make one image. 3849 maps give 1283 images, while a run writes the
    // 1158 energies of its grid.
    const int images = nFermi / 3;
    for (int e = 0; e < images; ++e) {
      for (int ch = 0; ch < 3; ++ch) {
        // Average first, then a fixed gain of 32, so the net factor is 32 / R.
        MatrixScalarMultiply(&fermi[static_cast<size_t>(3 * e + ch)], 1.0 / R, 0.0);
        MatrixScalarMultiply(&fermi[static_cast<size_t>(3 * e + ch)], 32.0, 0.0);
      }
      bool fits;
      // Pads the index to five digits so that the names sort by energy: 7 becomes 00007 and 42
      // becomes 00042.
      if (e < 10)
        fits = UnfoldingFileName(name, program, "%s_All_Fermi_0000%1i.bmp", root, e);
      else if (e < 100)
        fits = UnfoldingFileName(name, program, "%s_All_Fermi_000%2i.bmp", root, e);
      else if (e < 1000)
        fits = UnfoldingFileName(name, program, "%s_All_Fermi_00%3i.bmp", root, e);
      else
        fits = UnfoldingFileName(name, program, "%s_All_Fermi_0%4i.bmp", root, e);
      // The writer gets only the first map and reads the next two as the other colour channels, so
      // the three characters of an energy must stay adjacent.
      if (fits) FilePrintReal3MatrixToBitmap(&fermi[static_cast<size_t>(3 * e)], name, Real3ToRGBColorSimpleInverse);
    }
  }
  return 0;
}
