// The window scan, the overlaps of the atomic orbitals with the window orbitals, their
// orthonormalisation and completion, and the window Hamiltonian.
#include "molecular/orthogonal_shells.h"

#include <iostream>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "manybody/ortho/matrix_orthonormalize.h"
#include "molecular/degenerate_orbitals.h"
#include "numeric/compact_matrix_blocks.h"

namespace {

// Prints before throwing, so the text reaches standard output even if a caller swallows the
// exception. It never returns, so code after a call can rely on the tested condition.
[[noreturn]] void OrthogonalShellsFail(const std::string& message) {
  std::cout << message << std::endl;
  throw std::runtime_error(message);
}

std::vector<unsigned> OrthogonalShellsRange(unsigned first, unsigned count) {
  std::vector<unsigned> v(count);
  std::iota(v.begin(), v.end(), first);
  return v;
}

void OrthogonalShellsMultiply(char a, char b, const CompactMatrixType& A, const CompactMatrixType& B,
                              CompactMatrixType* P) {
  if (CompactMatrixMultiply(a, b, A, B, P) != 0) OrthogonalShellsFail("Error in CompactMatrixMultiply3");
}

}  // namespace

// Checks run in order and stop at the first fault: the || skips the second matrix once the first
// has written its sentence. Surplus energies are accepted, because only the first NBasis are read.
std::string OrcaRecordSizeFault(const OrcaObject& record) {
  const uint32_t N = record.NBasis;
  std::ostringstream out;
  auto square = [&](const CompactMatrixType& M, const char* key) {
    if (M.Ni == N && M.Nj == N && !M.QComplex) return true;
    out << "its " << key << " is a " << (M.QComplex ? "complex " : "") << M.Ni << " x " << M.Nj
        << " matrix, not a real " << N << " x " << N << " one (NBasis " << N << ").";
    return false;
  };
  if (N == 0) return "its NBasis is 0.";
  if (!square(record.OverlapMatrix, "OverlapMatrix") || !square(record.MolecularOrbitalMatrix, "MolecularOrbitalMatrix"))
    return out.str();
  if (record.EigenEnergies.size() < N) {
    out << "its EigenEnergies holds " << record.EigenEnergies.size() << " values, fewer than NBasis " << N << ".";
    return out.str();
  }
  return {};
}

// Projects the chosen atomic orbitals onto the window, orthonormalises them, fills up the basis
// with window unit vectors and rotates the diagonal energy matrix into it. T is assigned only
// after the window checks, so a failure there leaves the caller's matrix untouched.
CompactMatrixType CorthogonalShells(const OrcaObject& molecule, const OrcaObject& atom, double Emin, double Emax,
                                    const std::vector<unsigned>& indices, CompactMatrixType& T) {
  const uint32_t NM = molecule.NBasis;
  const uint32_t NA = atom.NBasis;
  for (const OrcaObject* record : {&molecule, &atom}) {
    const std::string fault = OrcaRecordSizeFault(*record);
    if (!fault.empty())
      OrthogonalShellsFail(std::string("Error in CorthogonalShells: the ") + (record == &molecule ? "molecular" : "atomic") +
                           " record does not fit: " + fault);
  }
  // The overlap block below takes the first NA columns of the molecule's overlap matrix, so NA
  // must not exceed NM.
  if (NA > NM) OrthogonalShellsFail("Error in CorthogonalShells: the atom has more basis functions than the molecule.");
  for (unsigned index : indices)
    if (index >= NA) OrthogonalShellsFail("Error in CorthogonalShells: an atomic orbital index lies outside the atom.");

  // Window
  const std::vector<double>& E = molecule.EigenEnergies;
  // Signed, because hi can end below lo or at -1 when no orbital qualifies.
  long long lo = 0, hi = static_cast<long long>(NM) - 1;
  // Relies on ascending energies. Both bounds are inclusive: for energies -20, -5, 1, 8 with Emin
  // -10 and Emax 5, lo becomes 1, the scan stops at index 3 with hi = 2, and w is 2.
  for (uint32_t i = 0; i < NM; ++i) {
    if (E[i] < Emin) lo = i + 1;
    if (E[i] > Emax) {
      if (i == 0) {
        std::ostringstream out;
        out << "Error in CorthogonalShells: Upper energy bound " << Emax << " eV is below groundstate energy " << E[0]
            << ".";
        OrthogonalShellsFail(out.str());
      }
      hi = static_cast<long long>(i) - 1;
      break;
    }
  }
  // Also reached when all energies lie below Emin (lo = NM, hi = NM - 1) or the window falls
  // between two neighbouring levels.
  if (hi < lo) {
    std::ostringstream out;
    out << "Error in CorthogonalShells: Lower index " << lo << " is above upper index " << hi
        << ". Your energy window is probably too small. Did you use Hartree instead of eV?";
    OrthogonalShellsFail(out.str());
  }
  const unsigned w = static_cast<unsigned>(hi - lo + 1);

  // Overlaps Y(a, v) of atomic orbital a with window orbital v
  const CompactMatrixType K = Submatrix(molecule.MolecularOrbitalMatrix, OrthogonalShellsRange(static_cast<unsigned>(lo), w),
                                        OrthogonalShellsRange(0, NM));
  const CompactMatrixType B = Submatrix(atom.MolecularOrbitalMatrix, indices, OrthogonalShellsRange(0, NA));
  // The central atom's basis functions must be the first NA of the molecule, in the same order as
  // in the atomic record; nothing here checks that.
  const CompactMatrixType S = Submatrix(molecule.OverlapMatrix, OrthogonalShellsRange(0, NM), OrthogonalShellsRange(0, NA));
  CompactMatrixType Y;
  unsigned shellRows = 0;
  // With no indices the shell part stays empty and the basis comes from the unit vectors alone.
  if (!indices.empty()) {
    CompactMatrixType X;
    OrthogonalShellsMultiply('T', 'T', S, K, &X);
    OrthogonalShellsMultiply('N', 'N', B, X, &Y);
    // Shell orbitals: the orthonormal rows spanning the projections of the atomic orbitals.
    CompactMatrixSVDOrthogonalizeRow(&Y, 1e-12, true);
    // Read after the orthonormalisation, so T is sized by the rows Y holds now, not by
    // indices.size().
    shellRows = Y.Ni;
  }

  // Completion by the unit vectors of the window orbitals
  T = CompactzeroMatrix(shellRows + w, w);
  for (unsigned p = 0; p < shellRows; ++p)
    for (unsigned u = 0; u < w; ++u) T.Re(p, u) = Y.QComplex ? Y.C(p, u).re : Y.Re(p, u);
  for (unsigned u = 0; u < w; ++u) T.Re(shellRows + u, u) = 1.0;
  CompactMatrixGramSchmidtOrthogonalizeRow(&T, 1e-12, true);
  // Only a square orthonormal T preserves the window's energies as eigenvalues of H.
  if (T.Ni != w || T.Nj != w) {
    std::ostringstream out;
    out << "Error in CorthogonalShells: the orthonormalised basis holds " << T.Ni << " rows for " << w
        << " window orbitals.";
    OrthogonalShellsFail(out.str());
  }

  // Hamiltonian H = T D T^T
  CompactMatrixType D = CompactzeroMatrix(w, w);
  // Column u of T belongs to molecular orbital lo + u, hence the offset.
  for (unsigned u = 0; u < w; ++u) D.Re(u, u) = E[static_cast<size_t>(lo) + u];
  CompactMatrixType H;
  if (TransformCompactMatrixcT(D, T, &H) != 0) OrthogonalShellsFail("Error in CompactMatrixMultiply3");
  OrcaCleanMatrix(H, 2.220446049250313e-16);
  // T is cleaned after H is formed, so H is built from the rows as orthonormalised.
  OrcaCleanMatrix(T, 2.220446049250313e-16);
  H.QUserdata = 0;
  return H;
}
