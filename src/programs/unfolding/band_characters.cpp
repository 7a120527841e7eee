// Bands along a path and the character callbacks.
#include "programs/unfolding/band_characters.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Computes band energies along a k-path and splits eigenstates into impurity, host and unfolding
// weights. BandsAlongPath allocates the results, diagonalises the Hamiltonian at each k-point and,
// if characters are wanted, passes H and the eigenvectors to a callback whose W it copies out. The
// public callbacks are thin wrappers around CharacterCallbackBody and differ in column layout and
// in whether a shift is used. That body takes its impurity flags from TightBindingOrbitalClasses
// and, for a shift, the atom of each orbital from TightBindingOrbitalAtoms.
enum class CharacterLayout { Onsite, Phase, PhaseRGB };

// Shared body of the callbacks; shift is read only when given.
int CharacterCallbackBody(const TightBindingDef& model, const MatrixType& H, const double* shift, const MatrixType& V,
                          MatrixType* W, CharacterLayout layout, const char* caller) {
  const int NOrb = H.Ni;
  // Requiring at least one orbital also protects the divisions by NOrb below.
  if (H.Nj != NOrb || V.Ni != NOrb || V.Nj != NOrb || NOrb < 1) {
    std::printf("Error in %s: H (%i x %i) and the eigenvectors (%i x %i) must be square of one size\n", caller, H.Ni,
                H.Nj, V.Ni, V.Nj);
    return 1;
  }
  std::vector<double> cosPhi, sinPhi;
  if (shift != nullptr) {
    std::vector<int> atomOf;
    // The phase needs an atom for every row of H, so a model with incomplete or differently sized
    // orbital indexing is refused before W is allocated.
    if (TightBindingOrbitalAtoms(model, &atomOf) || static_cast<int>(atomOf.size()) != NOrb) {
      std::printf("Error in %s: the model's %i orbitals do not fit H of %i rows\n", caller, model.NOrbitals, NOrb);
      return 1;
    }
    cosPhi.resize(static_cast<size_t>(NOrb));
    sinPhi.resize(static_cast<size_t>(NOrb));
    for (int j = 0; j < NOrb; ++j) {
      double r[3];
      AtomCartesianPosition(model.Crystal, model.Crystal.Atom[static_cast<size_t>(atomOf[static_cast<size_t>(j)])],
                            r);
      // The phase depends only on the atom's position, so all orbitals of one atom share it. It is
      // tabulated here once instead of once per eigenstate.
      const double phi = shift[0] * r[0] + shift[1] * r[1] + shift[2] * r[2];
      cosPhi[static_cast<size_t>(j)] = std::cos(phi);
      sinPhi[static_cast<size_t>(j)] = std::sin(phi);
    }
  }
  std::vector<char> impurity;
  TightBindingOrbitalClasses(model, H, &impurity);
  W->Ni = NOrb;
  W->Nj = kTightBindingCharacterColumns;
  W->complex = 0;
  if (InitMatrix(W)) return 1;
  const bool complexV = V.complex != 0;
  for (int n = 0; n < NOrb; ++n) {
    const double* re = V.re[static_cast<size_t>(n)];
    // The imaginary part is read only for a complex V; a real one contributes zeros.
    const double* im = complexV ? V.im[static_cast<size_t>(n)] : nullptr;
    double A = 0, B = 0, Sre = 0, Sim = 0;
    for (int j = 0; j < NOrb; ++j) {
      const double r = re[j];
      const double i = complexV ? im[j] : 0.0;
      const double w = r * r + i * i;
      if (impurity[static_cast<size_t>(j)]) {
        A += w;
      } else {
        B += w;
      }
      if (shift != nullptr) {
        const double c = cosPhi[static_cast<size_t>(j)], s = sinPhi[static_cast<size_t>(j)];
        // Multiplies the amplitude r + i*i' by exp(-i phi), with i' the imaginary part held in i.
        // For amplitude 1 and phi of 90 degrees, c = 0 and s = 1, which adds -i to the sum.
        Sre += r * c + i * s;
        Sim += i * c - r * s;
      } else {
        Sre += r;
        Sim += i;
      }
    }
    // Amplitudes are summed before squaring, so phases matter. Four orbitals with amplitude 0.5
    // each give S = 2 and U = 4/4 = 1, while alternating signs give U = 0.
    double U = (Sre * Sre + Sim * Sim) / NOrb;
    // Tiny values left by rounding become an exact zero, which also zeroes the columns multiplied
    // by U.
    if (U < DBL_EPSILON) U = 0.0;
    double* row = W->re[static_cast<size_t>(n)];
    switch (layout) {
      case CharacterLayout::Onsite:
        // For a normalised state A + B = 1, so the first column is the sum of the other two: NOrb
        // = 4 and A = 0.25 give 0.25, 0.0625 and 0.1875.
        row[0] = 1.0 / NOrb;
        row[1] = A / NOrb;
        row[2] = B / NOrb;
        break;
      case CharacterLayout::Phase:
        row[0] = U * A;
        row[1] = U * B;
        row[2] = U;
        break;
      case CharacterLayout::PhaseRGB:
        // Holds the same three values as the Phase layout, but with U in the middle column and the
        // host part last.
        row[0] = U * A;
        row[1] = U;
        row[2] = U * B;
        break;
    }
  }
  return 0;
}

int CharacterCountThree(int* nCharacter) {
  *nCharacter = kTightBindingCharacterColumns;
  return 0;
}

// Shared body of the two band routines.
int BandsAlongPath(const TightBindingDef& model, const BandstructurePathType& path, MatrixType* bands, int nCharacter,
                   MatrixType* characters, TightBindingCharacterCallback callback, const char* caller) {
  // A null callback is accepted only when no characters are asked for. The upper limit keeps the
  // copy loop within the columns of W.
  if (nCharacter < 0 || nCharacter > kTightBindingCharacterColumns || (nCharacter > 0 && callback == nullptr)) {
    std::printf("Error in %s: the callbacks make %i characters, %i asked for\n", caller, kTightBindingCharacterColumns,
                nCharacter);
    return 1;
  }
  // Negative counts are refused before the number of k-points is computed and used as a matrix
  // size.
  for (int g = 0; g < path.NPoints; ++g)
    if (path.Point[static_cast<size_t>(g)].N < 0) {
      std::printf("Error in %s: point %i of the path has a negative count %i\n", caller, g,
                  path.Point[static_cast<size_t>(g)].N);
      return 1;
    }
  const int K = BandstructurePathKPoints(path);
  const int NOrb = model.NOrbitals;
  bands->Ni = K;
  bands->Nj = NOrb;
  bands->complex = 0;
  if (InitMatrix(bands)) return 1;
  for (int c = 0; c < nCharacter; ++c) {
    characters[c].Ni = K;
    characters[c].Nj = NOrb;
    characters[c].complex = 0;
    if (InitMatrix(&characters[c])) {
      // Releases only the matrices made before the failing one, then bands, so the caller has
      // nothing to free after status 1.
      for (int b = 0; b < c; ++b) FreeMatrix(&characters[b]);
      FreeMatrix(bands);
      return 1;
    }
  }
  // At least one element is reserved, so e.data() points to real storage even for a model without
  // orbitals.
  std::vector<double> e(static_cast<size_t>(NOrb > 0 ? NOrb : 1));
  int status = 0;
  ForEachBandstructurePathPoint(path, [&](int r, const double* k) {
    // The visitor cannot end the iteration by itself, so after a failure the remaining k-points
    // return at once.
    if (status) return;
    MatrixType H, V, W;
    // The order of the tests matters: the size of H is checked before Eigensystem fills e, which
    // has room for NOrb eigenvalues.
    if (CreateHamiltonianFromTightBindingDef(model, k, &H) || H.Ni != NOrb || Eigensystem(H, &V, e.data())) {
      std::printf("Error in %s: no eigenstates at k-point %i\n", caller, r);
      status = 1;
      return;
    }
    for (int n = 0; n < NOrb; ++n) bands->re[r][n] = e[static_cast<size_t>(n)];
    if (nCharacter > 0) {
      // No shift is passed, so a callback that requires one, such as the kshifted variant, returns
      // 1 and ends the calculation.
      if (callback(model, H, nullptr, V, &W)) {
        status = 1;
        return;
      }
      // W is indexed by state and then column, whereas each output matrix holds one column's
      // values by k-point and then state.
      for (int c = 0; c < nCharacter; ++c)
        for (int n = 0; n < NOrb; ++n) characters[c].re[r][n] = W.re[n][c];
    }
  });
  // Results are all or nothing: a failure at one k-point releases every matrix, including rows
  // already filled.
  if (status) {
    for (int c = 0; c < nCharacter; ++c) FreeMatrix(&characters[c]);
    FreeMatrix(bands);
  }
  return status;
}

}  // namespace

void TightBindingOrbitalClasses(const TightBindingDef& model, const MatrixType& H, std::vector<char>* impurity) {
  const int n = H.Ni > 0 ? H.Ni : 0;
  impurity->assign(static_cast<size_t>(n), 0);
  if (model.NOrbitals != n || CheckTightBindingDef(model, "TightBindingOrbitalClasses") != 0) {
    // When the model does not describe H, the diagonal of H stands in for the on-site energies.
    // The second bound keeps j inside a non-square H.
    for (int j = 0; j < n && j < H.Nj; ++j) (*impurity)[static_cast<size_t>(j)] = H.re[j][j] < 0.0;
    return;
  }
  // The on-site energy of an orbital: its own element in the hoppings of zero translation that
  // stay on its shell. The diagonal of H(k) would add the hoppings to the orbital's own images,
  // which a one-site cell has.
  std::vector<double> onsite(static_cast<size_t>(n), 0.0);
  for (const TightBindingDefHopping& h : model.Hopping) {
    // Hoppings to other cells are skipped. In a chain with on-site energy 1 and hopping -1 to both
    // images, H at k = 0 is 1 - 2 = -1, yet the orbital counts as host because its on-site energy
    // is 1.
    if (h.Translation[0] != 0 || h.Translation[1] != 0 || h.Translation[2] != 0) continue;
    if (h.Atom1 != h.Atom2 || h.Shell1 != h.Shell2) continue;
    const int first = model.OrbitalIndex[static_cast<size_t>(h.Atom1)][static_cast<size_t>(h.Shell1)];
    // Several entries for the same shell add up, so the sign is judged on their total. An orbital
    // without an entry stays at 0 and counts as host.
    for (int o = 0; o < h.H.Ni && o < h.H.Nj; ++o) onsite[static_cast<size_t>(first + o)] += h.H.re[o][o];
  }
  for (int j = 0; j < n; ++j) (*impurity)[static_cast<size_t>(j)] = onsite[static_cast<size_t>(j)] < 0.0;
}

int TightBindingOrbitalAtoms(const TightBindingDef& model, std::vector<int>* atomOfOrbital) {
  // The value -1 marks an orbital not yet claimed by an atom; the scan at the end looks for what
  // is left of it.
  atomOfOrbital->assign(static_cast<size_t>(model.NOrbitals > 0 ? model.NOrbitals : 0), -1);
  if (static_cast<int>(model.OrbitalIndex.size()) != model.Crystal.NAtoms()) return 1;
  for (int a = 0; a < model.Crystal.NAtoms(); ++a) {
    const AtomType& atom = model.Crystal.Atom[static_cast<size_t>(a)];
    const std::vector<int>& first = model.OrbitalIndex[static_cast<size_t>(a)];
    // The table sizes are compared with the crystal before being indexed, so a mismatch returns 1
    // instead of reading past the end.
    if (static_cast<int>(first.size()) != atom.NumberOfShells) return 1;
    for (int s = 0; s < atom.NumberOfShells; ++s)
      for (int o = 0; o < atom.ShellDegeneracy[s]; ++o) {
        const int j = first[static_cast<size_t>(s)] + o;
        if (j < 0 || j >= model.NOrbitals) return 1;
        (*atomOfOrbital)[static_cast<size_t>(j)] = a;
      }
  }
  // A gap in the table counts as failure: with three orbitals and shells covering only 0 and 1,
  // entry 2 is still -1 and the result is 1.
  for (int a : *atomOfOrbital)
    if (a < 0) return 1;
  return 0;
}

int EigenFunctionToCharactersOnsiteEnergy(const TightBindingDef& model, const MatrixType& H, const double* shift,
                                          const MatrixType& V, MatrixType* W) {
  (void)shift;
  // The caller's shift is dropped and null passed on, so no atom positions are needed and
  // amplitudes are summed without phases.
  return CharacterCallbackBody(model, H, nullptr, V, W, CharacterLayout::Onsite,
                               "EigenFunctionToCharactersOnsiteEnergy");
}

int EigenFunctionToCharactersOnsiteEnergyPhase(const TightBindingDef& model, const MatrixType& H, const double* shift,
                                               const MatrixType& V, MatrixType* W) {
  (void)shift;
  return CharacterCallbackBody(model, H, nullptr, V, W, CharacterLayout::Phase,
                               "EigenFunctionToCharactersOnsiteEnergyPhase");
}

int EigenFunctionToCharactersOnsiteEnergyPhaseRGB(const TightBindingDef& model, const MatrixType& H,
                                                  const double* shift, const MatrixType& V, MatrixType* W) {
  (void)shift;
  return CharacterCallbackBody(model, H, nullptr, V, W, CharacterLayout::PhaseRGB,
                               "EigenFunctionToCharactersOnsiteEnergyPhaseRGB");
}

int EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted(const TightBindingDef& model, const MatrixType& H,
                                                          const double* shift, const MatrixType& V, MatrixType* W) {
  // The shared body treats a null shift as no phase, so without this test the call would quietly
  // give the unshifted result.
  if (shift == nullptr) {
    std::printf("Error in EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted: no shift vector given\n");
    return 1;
  }
  return CharacterCallbackBody(model, H, shift, V, W, CharacterLayout::PhaseRGB,
                               "EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted");
}

// The count does not depend on the model; it equals the number of columns the shared body
// allocates in W.
int EigenFunctionToCharactersOnsiteEnergySetNCharacter(const TightBindingDef&, int* nCharacter) {
  return CharacterCountThree(nCharacter);
}
int EigenFunctionToCharactersOnsiteEnergyPhaseSetNCharacter(const TightBindingDef&, int* nCharacter) {
  return CharacterCountThree(nCharacter);
}
int EigenFunctionToCharactersOnsiteEnergyPhaseRGBSetNCharacter(const TightBindingDef&, int* nCharacter) {
  return CharacterCountThree(nCharacter);
}
int EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshiftedSetNCharacter(const TightBindingDef&, int* nCharacter) {
  return CharacterCountThree(nCharacter);
}

int TightBindingBANDS(const TightBindingDef& model, const BandstructurePathType& path, MatrixType* bands) {
  // Zero characters makes both null pointers acceptable, and the callback branch is never entered.
  return BandsAlongPath(model, path, bands, 0, nullptr, nullptr, "TightBindingBANDS");
}

int TightBindingBANDSCharacter(const TightBindingDef& model, const BandstructurePathType& path, MatrixType* bands,
                               int nCharacter, MatrixType* characters, TightBindingCharacterCallback callback) {
  // The caller supplies an array of at least nCharacter matrices; their contents are allocated
  // inside and released again on failure.
  return BandsAlongPath(model, path, bands, nCharacter, characters, callback, "TightBindingBANDSCharacter");
}
