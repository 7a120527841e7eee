// Site Fourier transforms of operators and spectra in a super cell.
#include "programs/unfolding/site_fourier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "manybody/operator/operator_rotation.h"
#include "numeric/matrix.h"

namespace {

// Changes operators and spectra from cell positions to wave vectors of a super cell. Both
// transforms first pass this check on the cell count, which also keeps the later division and
// remainder by NCell away from zero, and both take their phases from SiteFourierPhase. The
// operator is rotated by an explicit matrix, while the spectra are summed directly from working
// copies, so that the input array can receive the result.
bool SiteFourierCellCountOk(const CrystalStructureSuperCellType& superCell, const char* caller) {
  if (superCell.NCell < 1 || superCell.NCell > kSuperCellMaxCells) {
    std::printf("Error in %s: the super cell must hold 1 to %u cells, not %u\n", caller, kSuperCellMaxCells,
                superCell.NCell);
    return false;
  }
  return true;
}

// No factor 2 pi is added, so kVector must already be in radians per cell: R = (1, 0, 0) and k =
// (pi, 0, 0) give the phase pi and the factor -1.
inline double SiteFourierPhase(const CrystalStructureSuperCellType& superCell, unsigned t, unsigned i) {
  const int* R = superCell.CellPos[t];
  const double* k = superCell.kVector[i];
  return double(R[0]) * k[0] + double(R[1]) * k[1] + double(R[2]) * k[2];
}

}  // namespace

int OperatorSiteFourierTransform(const CrystalStructureSuperCellType& superCell, OperatorType op, OperatorType* out,
                                 OrderingPredicate order) {
  // Comes before the other checks so that out is initialised, and can be freed by the caller, also
  // when one of them fails.
  if (InitOperatorCopySettings(out, op) != 0) {
    std::printf("Error in OperatorSiteFourierTransform: the result could not be initialised\n");
    return 1;
  }
  if (!SiteFourierCellCountOk(superCell, "OperatorSiteFourierTransform")) return 1;
  const unsigned NCell = superCell.NCell;
  const unsigned NF = op.NFermion, NB = op.NBoson;
  if (NF % NCell != 0) {
    std::puts("Number of Fermions not a multiple of the number of sites");
    std::puts("Error in OperatorSiteFourierTransform");
    return 1;
  }
  if (NB % NCell != 0) {
    std::puts("Number of Bosons not a multiple of the number of sites");
    std::puts("Error in OperatorSiteFourierTransform");
    return 1;
  }
  const unsigned nf = NF / NCell, nb = NB / NCell;
  MatrixType U;
  U.Ni = U.Nj = static_cast<int>(NF + NB);
  U.complex = 1;
  if (InitMatrix(&U)) {
    std::puts("Error in OperatorSiteFourierTransform");
    return 1;
  }
  // Fermions fill the upper left block and bosons the lower right one, and only equal orbitals are
  // joined; the other entries are not written here and must be zero from InitMatrix. With 4 cells,
  // 2 fermion orbitals and 1 boson orbital, cell 3 has the fermion rows 6 and 7 and the boson row
  // 8 + 3 = 11.
  for (unsigned t = 0; t < NCell; ++t)
    for (unsigned i = 0; i < NCell; ++i) {
      const double phi = SiteFourierPhase(superCell, t, i);
      const double c = std::cos(phi), s = std::sin(phi);
      for (unsigned o = 0; o < nf; ++o) {
        U.re[t * nf + o][i * nf + o] = c;
        U.im[t * nf + o][i * nf + o] = s;
      }
      for (unsigned o = 0; o < nb; ++o) {
        U.re[NF + t * nb + o][NF + i * nb + o] = c;
        U.im[NF + t * nb + o][NF + i * nb + o] = s;
      }
    }
  return MappedOperatorAddNormalOrder(out, op, U, order);
}

int SpectraSiteFourierTransform(const CrystalStructureSuperCellType& superCell, SpectraType* spectra) {
  const char* caller = "SpectraSiteFourierTransform";
  if (!SiteFourierCellCountOk(superCell, caller)) return 1;
  const unsigned NCell = superCell.NCell;
  const int NE = spectra[0].NE;
  for (unsigned t = 0; t < NCell; ++t) {
    const SpectraType& S = spectra[t];
    // All spectra are checked before one is changed. The loops below touch NE + 1 points, so the
    // arrays must be at least that long.
    if (S.NE != NE || S.NE < 0 || S.Re.size() < static_cast<size_t>(NE) + 1 ||
        S.Im.size() < static_cast<size_t>(NE) + 1) {
      std::printf("Error in %s: spectrum %u has NE = %i, spectrum 0 has NE = %i; all must share one grid\n", caller, t,
                  S.NE, NE);
      return 1;
    }
  }
  std::vector<SpectraType> work;
  try {
    work.resize(NCell);
  } catch (const std::bad_alloc&) {
    std::puts("Could not allocate memory for internal use in SiteFourierTransform\n function returned 1");
    return 1;
  }
  for (unsigned t = 0; t < NCell; ++t) {
    if (SpectrumAllocate(spectra[0], &work[t])) {
      std::puts("Could not allocate memory for internal use in SiteFourierTransform\n function returned 1");
      return 1;  // the working spectra release their points with the vector
    }
    CopySpectra(spectra[t], &work[t]);
    work[t].Phase = spectra[t].Phase;
    // Must be complete for all cells before the next loop, which overwrites spectra[0] in its
    // first pass.
    if (t >= 1) SubtractSpectra(&work[t], spectra[0]);
  }
  // For two cells at 0 and 1 with k = 0 and pi, the values S_0 = 3 and S_1 = 1 give the working
  // values 3 and -2, and the results 3 - 2 = 1 and 3 + 2 = 5.
  for (unsigned i = 0; i < NCell; ++i) {
    SpectraType& S = spectra[i];
    std::fill(S.Re.begin(), S.Re.begin() + NE + 1, 0.0);
    std::fill(S.Im.begin(), S.Im.begin() + NE + 1, 0.0);
    // The sum below adds into S, so the header values of the old cell spectrum are cleared along
    // with its points.
    S.Phase = S.ZerothMoment = S.FirstMoment = 0.0;
    for (int k = 0; k < 5; ++k) S.ChainA[k] = S.ChainB[k] = 0.0;
    for (unsigned t = 0; t < NCell; ++t) {
      const double phi = SiteFourierPhase(superCell, t, i);
      AddMultipliedSpectra(&S, work[t], std::cos(phi), std::sin(phi));
    }
  }
  return 0;
}
