// Hamiltonian matrices of the continuum basis.
#include "atomic/relativistic/continuum_hamiltonian.h"

#include "atomic/relativistic/dirac_operator.h"
#include "atomic/relativistic/dirac_oscillator.h"
#include "host/parallel_work.h"

namespace {

// Bound block (upper triangle of hbb) and bound-continuum block (hxb, nC rows of t) into the
// zeroed N x N matrix H.
void FillBoundAndMixedBlocks(const ContinuumTable& hbb, const ContinuumTable& hxb, unsigned t, unsigned N,
                             std::vector<double>& H) {
  // Only elements with p >= q are read from hbb and each is written to both mirrored places, so
  // this block is exactly symmetric even if the two triangles of hbb differ by rounding.
  for (unsigned q = 0; q < t; ++q)
    for (unsigned p = q; p < t; ++p) H[size_t(q) * N + p] = H[size_t(p) * N + q] = hbb[q][p];
  // Continuum function k sits at row t + k, after the bound ones. With t = 2, N = 5, k = 1 and q =
  // 0, the value goes to elements 15 (row 3, column 0) and 3 (row 0, column 3).
  for (size_t k = 0; k < hxb.size(); ++k)
    for (unsigned q = 0; q < t; ++q) H[(t + k) * N + q] = H[size_t(q) * N + t + k] = hxb[k][q];
}

// Copies both triangles as they stand, so H is symmetric here only if E is. E needs at least nC
// rows and nC columns; neither is checked.
void FillGivenContinuumBlock(const ContinuumTable& E, unsigned t, unsigned nC, unsigned N, std::vector<double>& H) {
  for (unsigned k = 0; k < nC; ++k)
    for (unsigned m = 0; m < nC; ++m) H[size_t(t + k) * N + t + m] = E[k][m];
}

}  // namespace

// The kinetic part uses the product of first derivatives, the form -f''/2 takes after integration
// by parts when the boundary terms vanish, so no second derivative is needed. The weights are
// already in g and gp and must not be applied again.
double H0nonRelativistic(const std::vector<double>& g, const std::vector<double>& gp, const std::vector<double>& f,
                         const std::vector<double>& fp, const std::vector<double>& r, int l, int Z) {
  const size_t n = r.size();
  const double centrifugal = double(l * (l + 1)) / 2.0, z = double(Z);
  double potential = 0.0, kinetic = 0.0;
  // Starting at 1 avoids the division by r = 0; n is tested first, so an empty grid gives 0
  // without reading r[0].
  for (size_t i = (n > 0 && r[0] == 0.0) ? 1 : 0; i < n; ++i) {
    // Nested form of l(l+1)/(2r^2) - Z/r. For l = 1, Z = 1, r = 2 it is (1/2 - 1)/2 = -0.25, the
    // same as 1/4 - 1/2.
    potential += g[i] * ((centrifugal / r[i] - z) / r[i] * f[i]);
    kinetic += gp[i] * (0.5 * fp[i]);
  }
  return potential + kinetic;
}

void CalculateH0MatrixElements(const ContinuumTable& braDuals, const ContinuumTable& braDerivativeDuals,
                               const ContinuumTable& kets, const ContinuumTable& ketDerivatives,
                               const std::vector<double>& r, int l, int Z, ContinuumTable& out) {
  // The outer table gets its final size before the parallel loop, so each iteration touches only
  // its own row and no lock is needed.
  out.assign(braDuals.size(), {});
  korvan::TeamExceptions team;
#pragma omp parallel for schedule(static)
  for (long i = 0; i < long(braDuals.size()); ++i) {
    // An exception, such as a failed row allocation, must not leave an OpenMP region. The work
    // therefore runs through team, and Rethrow raises the error after the loop has ended.
    team.Run([&] {
      std::vector<double>& row = out[i];
      row.assign(kets.size(), 0.0);
      for (size_t j = 0; j < kets.size(); ++j)
        row[j] = H0nonRelativistic(braDuals[i], braDerivativeDuals[i], kets[j], ketDerivatives[j], r, l, Z);
    });
  }
  team.Rethrow();
}

ContinuumTable CalculateContinuumBoundDiracElements(const ContinuumTable& A, const ContinuumTable& B,
                                                    const ContinuumTable& dualX, unsigned nC, const unsigned* indices,
                                                    unsigned t, const std::vector<double>& r, unsigned n, int kappa,
                                                    int Z) {
  ContinuumTable out(nC, std::vector<double>(t, 0.0));
  // q passes through indices while k counts rows of dualX directly, so columns follow the group
  // order and not the order of A.
  for (unsigned k = 0; k < nC; ++k)
    for (unsigned q = 0; q < t; ++q)
      out[k][q] = DiracH(A[indices[q]].data(), dualX[k].data(), B[indices[q]].data(), r.data(), int(n), kappa, Z);
  return out;
}

std::vector<double> CreateEKinCB(const ContinuumTable& A, const ContinuumTable& B, const ContinuumTable& dualA,
                                 const ContinuumTable& dualX, const unsigned* indices, unsigned t,
                                 const std::vector<double>& r, int kappa, const ContinuumTable& E) {
  // The grid length and the number of continuum functions are taken from r and dualX, so E has to
  // be built for exactly that many functions.
  const unsigned n = unsigned(r.size()), nC = unsigned(dualX.size()), N = t + nC;
  // Charge 0 is passed for the bound and the mixed block alike; both must describe the same
  // operator, or the joint matrix would mix two Hamiltonians.
  const ContinuumTable hbb = CalculateDiracMatrixElements(A, B, dualA, indices, t, r, n, kappa, 0);
  const ContinuumTable hxb = CalculateContinuumBoundDiracElements(A, B, dualX, nC, indices, t, r, n, kappa, 0);
  std::vector<double> H(size_t(N) * N, 0.0);
  FillBoundAndMixedBlocks(hbb, hxb, t, N, H);
  FillGivenContinuumBlock(E, t, nC, N, H);
  return H;
}

std::vector<double> CreateEKinCBNonRelativistic(const ContinuumTable& dualX, const ContinuumTable& dualXp,
                                                const ContinuumTable& A, const ContinuumTable& B,
                                                const ContinuumTable& dualA, const ContinuumTable& dualB,
                                                const std::vector<double>& r, int l, const ContinuumTable& E,
                                                std::vector<double>& H, int Z) {
  ContinuumTable hbb, hxb;
  CalculateH0MatrixElements(dualA, dualB, A, B, r, l, Z, hbb);
  CalculateH0MatrixElements(dualX, dualXp, A, B, r, l, Z, hxb);
  // There is no index list here: every row of A takes part, so the caller passes only the
  // functions of the wanted group.
  const unsigned t = unsigned(A.size()), nC = unsigned(dualX.size()), N = t + nC;
  // Anything H held before is discarded and its size is set anew, so the same vector can be reused
  // between calls.
  H.assign(size_t(N) * N, 0.0);
  FillBoundAndMixedBlocks(hbb, hxb, t, N, H);
  FillGivenContinuumBlock(E, t, nC, N, H);
  return H;
}

std::vector<double> KineticEnergyCB(const ContinuumTable& A, const ContinuumTable& B, const ContinuumTable& dualA,
                                    const ContinuumTable& dualX, unsigned nC, const unsigned* indices, unsigned t,
                                    const std::vector<double>& r, unsigned n, int kappa, double omega) {
  const unsigned N = t + nC;
  const ContinuumTable hbb = CalculateDiracMatrixElements(A, B, dualA, indices, t, r, n, kappa, 0);
  const ContinuumTable hxb = CalculateContinuumBoundDiracElements(A, B, dualX, nC, indices, t, r, n, kappa, 0);
  std::vector<double> H(size_t(N) * N, 0.0);
  FillBoundAndMixedBlocks(hbb, hxb, t, N, H);
  // The orbital number of the large component: kappa = -1 gives 0, kappa = 1 gives 1 and kappa =
  // -2 gives 1. A kappa of 0 has no meaning here.
  const int l = kappa > 0 ? kappa : -kappa - 1;
  // Oscillator functions are numbered from 1, hence the + 1 on both loop counters. Both orders of
  // each pair are computed, not mirrored.
  for (unsigned k = 0; k < nC; ++k)
    for (unsigned m = 0; m < nC; ++m) H[size_t(t + k) * N + t + m] = EKinDO(int(k) + 1, int(m) + 1, kappa, l, omega);
  return H;
}
