// Extended ligand field: a kept shell and block chains of filled and empty ligand orbitals, for
// matrices, operators and finite tight-binding clusters.
#include "molecular/extended_ligand_field.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "atomic/orbitals/atoms_from_names.h"
#include "atomic/orbitals/orbital_names.h"
#include "greens/block/block_chains.h"
#include "greens/chains/green_records.h"
#include "host/script_error.h"
#include "manybody/expectation/mean_field_matrix.h"
#include "manybody/operator/operator_from_matrix.h"
#include "numeric/compact_matrix_blocks.h"
#include "numeric/matrix.h"

namespace {

// About 2.2e-14, an absolute bound that does not scale with the matrix.
constexpr double kLigandFieldTiny = 100 * DBL_EPSILON;

// Parts of elements below 100 DBL_EPSILON become 0; a complex matrix left without imaginary parts
// becomes real.
void LigandFieldChop(CompactMatrixType* M) {
  bool imaginary = false;
  const size_t n = M->ElementCount() * (M->QComplex ? 2 : 1);
  for (size_t k = 0; k < n; ++k) {
    if (std::fabs(M->data[k]) < kLigandFieldTiny) M->data[k] = 0.0;
    if (M->QComplex && k % 2 == 1 && M->data[k] != 0.0) imaginary = true;
  }
  if (M->QComplex && !imaginary) MakeCompactComplexMatrixReal(M);
}

// Also used with rows < cols, where the rows are the first unit vectors: the start block of a
// chain, or a rotation that just picks the kept states.
CompactMatrixType LigandFieldIdentity(unsigned rows, unsigned cols) {
  CompactMatrixType I;
  I.Ni = rows;
  I.Nj = cols;
  I.QComplex = 0;
  if (InitCompactIdentityMatrix(&I) != 0) throw std::bad_alloc();
  return I;
}

// A slice without rows or columns becomes a default, empty matrix instead of a Submatrix call with
// a zero size.
CompactMatrixType LigandFieldBlock(const CompactMatrixType& M, unsigned r0, unsigned rows, unsigned c0,
                                   unsigned cols) {
  if (rows == 0 || cols == 0) return CompactMatrixType();
  return Submatrix(M, r0, rows, c0, cols);
}

}  // namespace

// Names follow from the row count alone: full blocks of u, then one for the remainder. Block 0 is
// the kept one, named by the caller, so counting starts at 1. For u = 10 and 26 rows, k = 2 and r
// = 6, which gives block 1 with the shell name of 10 states and block 2 with that of 6.
void addLigandNames(const CompactMatrixType& H, const std::string& prefix, std::vector<std::string>& names, unsigned u,
                    bool withSpin) {
  const unsigned k = H.Ni / u, r = H.Ni % u;
  for (unsigned i = 1; i < k; ++i)
    names.push_back(prefix + std::to_string(i) + "_" + multiplicityToNonRelOrb(static_cast<int>(u), withSpin));
  if (r != 0) names.push_back(prefix + std::to_string(k) + "_" + multiplicityToNonRelOrb(static_cast<int>(r), withSpin));
}

// M is first rotated into the kept states plus the ligand rows V, then turned into a block chain
// that starts from the kept states. The chain vectors, multiplied by the first rotation, express
// the chain in the basis of M. H and R are finally cut to the same number of rows, so row k of R
// always describes state k of H.
CompactMatrixType extendedLigandFieldMatrix(const CompactMatrixType& M, const CompactMatrixType& V,
                                            CompactMatrixType& R, unsigned u, unsigned n) {
  if (V.Ni == 0 || V.Nj == 0) {
    R = CompactnullMatrix();
    return CompactnullMatrix();
  }
  const CompactMatrixType R1 = SubspaceRotationMatrix(u, V, 0);
  CompactMatrixType M1;
  if (TransformCompactMatrixcT(M, R1, &M1) != 0) throw std::runtime_error("Error in ExtendedLigandField: the transform failed.");
  // Rounding leftovers in the imaginary parts would otherwise send a matrix that is really real
  // through the complex routine.
  LigandFieldChop(&M1);
  // The start block is the first u states of the rotated basis, the kept shell. The
  // tridiagonalisation then leaves the vectors of the whole chain in Q, one per row.
  CompactMatrixType Q = LigandFieldIdentity(u, u + V.Ni);
  const bool real = !M1.QComplex && !Q.QComplex;
  if (!real) {
    if (!M1.QComplex) MakeCompactRealMatrixComplex(&M1);
    if (!Q.QComplex) MakeCompactRealMatrixComplex(&Q);
  }
  // The kept block and up to n + 1 ligand blocks; every block orthogonalised against all before.
  BlockTriDiagonalMatrixType chain;
  // For n = 1 this is 3: the kept block and two ligand blocks.
  const unsigned NTri = n + 2;
  const int status = real ? CompactMatrixBlockBandDiagonalizeReal(&M1, &Q, &chain, 1e-6, NTri, 0, true, true)
                          : CompactMatrixBlockBandDiagonalizeComplex(&M1, &Q, &chain, 1e-6, NTri, 0, true, true);
  if (status != 0) throw std::runtime_error("Error in ExtendedLigandField: the block tridiagonalisation failed.");
  CompactMatrixType R2;
  // Q refers to the rotated basis of M1; the product with R1 brings its rows back to the basis of
  // M.
  if (CompactMatrixMultiply('N', 'N', Q, R1, &R2) != 0)
    throw std::runtime_error("Error in ExtendedLigandField: the rotation could not be formed.");
  // The dense chain at the used block sizes: a block that shrinks inside the chain leaves no empty
  // rows between the Lanczos vectors, so row k of H stays the state of row k of R2.
  CompactMatrixType H;
  if (BlockTriDiagonalMatrixToCompactMatrixWithDeflation(&chain, &H) != 0) {
    FreeBlockTridiagonalMatrix(&chain);
    throw std::runtime_error("Error in ExtendedLigandField: the chain could not be written as a matrix.");
  }
  FreeBlockTridiagonalMatrix(&chain);
  // The kept block always stays, even when it is entirely zero and couples to nothing.
  bool empty = true;
  for (double x : H.data) empty = empty && std::fabs(x) <= 2.220446049250313e-15;
  // The trimming is skipped for a matrix that is zero throughout, which leaves cut without rows
  // and so leads to the kept corner below.
  CompactMatrixType cut = empty ? CompactMatrixType() : H;
  if (!empty) CompactMatrixCutDimensions(&cut);
  // Trimming may also reach into the kept block when some of its states are zero. The whole
  // leading u x u corner is then taken, as later steps count on at least u rows.
  if (cut.Ni < u || cut.Nj < u) cut = Submatrix(H, u, u);
  H = std::move(cut);
  if (H.Ni > R2.Ni) throw std::runtime_error("Error in ExtendedLigandField: the chain is longer than its basis.");
  // The same cut on the rotation: rows whose chain states were trimmed away go too.
  R = Submatrix(R2, 0, H.Ni, 0, R2.Nj);
  return H;
}

// Both inputs begin with the same kept block, so it is taken once, from HF, and not summed. With u
// = 10, HF of 30 and HE of 20 rows, f = 20 and e = 10, and the result has 10 + 20 + 10 = 40 rows.
CompactMatrixType extendedLigandFieldFilledAndEmpty(const CompactMatrixType& HF, const CompactMatrixType& HE,
                                                    unsigned u) {
  if (HF.Ni > u && HE.Ni > u) {
    const unsigned f = HF.Ni - u, e = HE.Ni - u;
    const CompactMatrixType a00 = LigandFieldBlock(HF, 0, u, 0, u), a01 = LigandFieldBlock(HF, 0, u, u, f),
                            a02 = LigandFieldBlock(HE, 0, u, u, e), a10 = LigandFieldBlock(HF, u, f, 0, u),
                            a11 = LigandFieldBlock(HF, u, f, u, f), a20 = LigandFieldBlock(HE, u, e, 0, u),
                            a22 = LigandFieldBlock(HE, u, e, u, e);
    // Filled and empty ligands are built from different eigenvectors of the ligand block, so M
    // does not couple them directly; they meet only through the kept block.
    const CompactMatrixType zero;
    const std::vector<std::vector<const CompactMatrixType*>> grid = {
        {&a00, &a01, &a02}, {&a10, &a11, &zero}, {&a20, &zero, &a22}};
    return MatrixFlatten(grid, false);
  }
  if (HF.Ni > u) return HF;
  if (HE.Ni > u) return HE;
  // Neither chain goes beyond the kept block: the kept block of whichever group was formed (the
  // other one is the null matrix of one row and no columns).
  return HF.Nj == u ? HF : HE;
}

// The ligand rows are stacked filled first, then empty, the same order as in
// extendedLigandFieldFilledAndEmpty; changing one without the other would detach the rows of R
// from the states of H. The kept rows and columns are left out before stacking and put back once
// by SubspaceRotationMatrix.
CompactMatrixType extendedLigandFieldRotMatFilledAndEmpty(const CompactMatrixType& RF, const CompactMatrixType& RE,
                                                          unsigned u, unsigned N) {
  if (RF.Ni > u && RE.Ni > u) {
    const CompactMatrixType f = LigandFieldBlock(RF, u, RF.Ni - u, u, N - u);
    const CompactMatrixType e = LigandFieldBlock(RE, u, RE.Ni - u, u, N - u);
    const std::vector<std::vector<const CompactMatrixType*>> grid = {{&f}, {&e}};
    const CompactMatrixType S = MatrixFlatten(grid, false);
    return SubspaceRotationMatrix(u, S, 0);
  }
  if (RF.Ni > u) return RF;
  if (RE.Ni > u) return RE;
  // No ligand state is left: the rotation picks the first u of the N input states.
  return LigandFieldIdentity(u, N);
}

// The ligand block is diagonalised, its eigenvectors are divided by the sign of their energy, and
// each requested group goes through extendedLigandFieldMatrix before the two results are joined.
// The order of names (kept, filled, empty) is also the order of the rows of H and R.
CompactMatrixType extendedLigandFieldForMatrix(const CompactMatrixType& M, CompactMatrixType& R, unsigned u,
                                               unsigned nF, unsigned nE, std::vector<std::string>& names,
                                               bool withSpin) {
  const unsigned N = M.Ni;
  if (u < 1) throw std::invalid_argument("Error: Number of unchanged states must be at least 1.");
  if (u > N || M.Ni != M.Nj)
    throw std::invalid_argument(korvan::Format(
        "Error: Number of unchanged states (%u) cannot be larger than dimension of matrix (%u).", u, N));
  names.clear();
  names.push_back("unchanged_" + multiplicityToNonRelOrb(static_cast<int>(u), withSpin));
  CompactMatrixType H;
  // Without ligands there is nothing to diagonalise, so the input comes back unchanged with a full
  // identity as rotation.
  if (u == N) {
    H = M;
    R = LigandFieldIdentity(N, N);
  } else {
    const unsigned nL = N - u;
    const CompactMatrixType ligands = Submatrix(M, u, nL, u, nL);
    CompactMatrixType V;
    std::vector<double> w(nL);
    if (CompactMatrixEigensystem(&ligands, &V, w.data()) != 0)
      throw std::runtime_error("Error in ExtendedLigandField: the ligand block could not be diagonalised.");
    // h counts the filled states and relies on energies in ascending order, with eigenvectors as
    // rows of V. Energies -3, -1, 0, 2 give h = 3: rows 0 to 2 are filled, row 3 is empty.
    unsigned h = 0;
    while (h < nL && !(w[h] > 0.0)) ++h;
    // A group that is not formed keeps its null matrix of one row. As u is at least 1, the tests
    // Ni > u in the join functions then read it as a group without ligands.
    CompactMatrixType HF = CompactnullMatrix(), RF = CompactnullMatrix(), HE = CompactnullMatrix(),
                      RE = CompactnullMatrix();
    // Tells a group that ran but kept no ligands from one that never ran. In the latter case for
    // both, the join would have only null matrices to return, so the kept block is cut from M
    // directly.
    bool formed = false;
    // nF = 0 drops the filled group altogether, while nF = 1 already allows two ligand blocks.
    if (nF > 0 && h > 0) {
      const CompactMatrixType VF = Submatrix(V, 0, h, 0, nL);
      HF = extendedLigandFieldMatrix(M, VF, RF, u, nF);
      LigandFieldChop(&HF);
      addLigandNames(HF, "Lval", names, u, withSpin);
      formed = true;
    }
    if (nE > 0 && h < nL) {
      const CompactMatrixType VE = Submatrix(V, h, nL - h, 0, nL);
      HE = extendedLigandFieldMatrix(M, VE, RE, u, nE);
      LigandFieldChop(&HE);
      addLigandNames(HE, "Lcon", names, u, withSpin);
      formed = true;
    }
    H = formed ? extendedLigandFieldFilledAndEmpty(HF, HE, u) : Submatrix(M, u, u);
    R = extendedLigandFieldRotMatFilledAndEmpty(RF, RE, u, N);
  }
  H.QUserdata = 1;
  R.QUserdata = 1;
  return H;
}

// withSpin only affects the names, which are dropped here, so its value does not change H or R.
CompactMatrixType extendedLigandFieldForMatrix(const CompactMatrixType& M, CompactMatrixType& R, unsigned u,
                                               unsigned nF, unsigned nE) {
  std::vector<std::string> names;
  return extendedLigandFieldForMatrix(M, R, u, nF, nE, names, true);
}

CompactMatrixType extendedLigandFieldForMatrix(const CompactMatrixType& M, unsigned u, unsigned nF, unsigned nE) {
  CompactMatrixType R;
  return extendedLigandFieldForMatrix(M, R, u, nF, nE);
}

OperatorType extendedLigandFieldForOperator(const OperatorType& O, CompactMatrixType& R, unsigned u, unsigned nF,
                                            unsigned nE, std::vector<std::string>& names, bool withSpin) {
  // The zero density has one row per fermion mode of O, so M, and with it the columns of R, follow
  // the mode order of O.
  CompactMatrixType rho;
  rho.Ni = rho.Nj = O.NFermion;
  rho.QComplex = 0;
  InitCompactMatrix(&rho);
  CompactMatrixType M;
  if (MeanFieldOperatorOneElectronMatrix(&O, &M, rho) != 0)
    throw std::runtime_error("Error in ExtendedLigandField: the one-particle matrix of the operator could not be made.");
  const CompactMatrixType H = extendedLigandFieldForMatrix(M, R, u, nF, nE, names, withSpin);
  // The modes of the new operator are the rows of R, which can be fewer than the modes of O.
  return CompactMatrixToOperator(H);
}

OperatorType extendedLigandFieldForOperator(const OperatorType& O, CompactMatrixType& R, unsigned u, unsigned nF,
                                            unsigned nE) {
  std::vector<std::string> names;
  return extendedLigandFieldForOperator(O, R, u, nF, nE, names, true);
}

OperatorType extendedLigandFieldForOperator(const OperatorType& O, unsigned u, unsigned nF, unsigned nE) {
  CompactMatrixType R;
  return extendedLigandFieldForOperator(O, R, u, nF, nE);
}

namespace {

// One orbital name per state of every block: the shell expansion where it counts the block's
// states, else the block name followed by 0 ... c - 1.
std::vector<std::string> LigandFieldOrbitalNames(const std::vector<std::string>& blocks,
                                                 const std::vector<unsigned>& sizes) {
  // blocks and sizes run in parallel. Whichever way a block is named, it adds exactly sizes[b]
  // names, so the list has as many entries as the chain has states.
  std::vector<std::string> all;
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::vector<std::string> one = orbsAddLz({blocks[b]});
    if (one.size() != sizes[b]) {
      one.clear();
      for (unsigned m = 0; m < sizes[b]; ++m) one.push_back(blocks[b] + std::to_string(m));
    }
    all.insert(all.end(), one.begin(), one.end());
  }
  return all;
}

// The block sizes behind the names: the kept block u, then every ligand block of a group.
std::vector<unsigned> LigandFieldBlockSizes(const std::vector<std::string>& names, unsigned u, unsigned rows,
                                            bool withSpin) {
  std::vector<unsigned> sizes;
  unsigned total = 0;
  for (size_t b = 0; b < names.size(); ++b) {
    const std::string& name = names[b];
    // The shell name stands after the last underscore, as in the names built by addLigandNames and
    // extendedLigandFieldForMatrix.
    const size_t cut = name.rfind('_');
    const std::string shell = cut == std::string::npos ? name : name.substr(cut + 1);
    int c = orbToMultiplicity(shell, withSpin);
    // A shell name that yields no count is taken as a full block of u states. If that guess is
    // wrong, the sum check below refuses the result.
    if (c <= 0) c = static_cast<int>(u);
    sizes.push_back(static_cast<unsigned>(c));
    total += static_cast<unsigned>(c);
  }
  if (total != rows) throw std::runtime_error("Error in ExtendedLigandField: the block names do not match the chain.");
  return sizes;
}

}  // namespace

// The chosen atom is brought to the front, so that its orbitals are the first u states, and the
// Hamiltonian at k = 0 is reduced as a plain matrix. From that reduction only the rotation and the
// block names are used: the names become the new atoms, and the rotation carries the model over to
// them.
TightBindingDef extendedLigandFieldForTightBinding(const TightBindingDef& model, CompactMatrixType& R,
                                                   const AtomType& atom, unsigned nF, unsigned nE, bool withSpin) {
  TightBindingDef working;
  CompactMatrixType P;
  const AtomType* first = model.NAtoms() > 0 ? &model.Crystal.Atom[0] : nullptr;
  // Name and position must match exactly, without tolerance. An atom already in front needs no
  // reordering, so P is then the identity.
  if (first != nullptr && std::strcmp(first->Name, atom.Name) == 0 && first->Position[0] == atom.Position[0] &&
      first->Position[1] == atom.Position[1] && first->Position[2] == atom.Position[2]) {
    if (TightBindingCopy(model, &working) != 0)
      throw std::runtime_error("Error in ExtendedLigandField: the tight binding model could not be copied.");
    P = LigandFieldIdentity(static_cast<unsigned>(model.NOrbitals), static_cast<unsigned>(model.NOrbitals));
  } else if (sortTbAtomToFirstPosition(&working, model, atom, &P) != 0) {
    throw std::runtime_error(korvan::Format(
        "Error: ExtendedLigandField could not find the atom %s at {%g, %g, %g} in the tight binding model.", atom.Name,
        atom.Position[0], atom.Position[1], atom.Position[2]));
  }
  const double k0[3] = {0.0, 0.0, 0.0};
  MatrixType Hk;
  CompactMatrixType H;
  if (CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(working, k0, &Hk) != 0 ||
      MatrixToCompactMatrix(&Hk, &H) != 0)
    throw std::runtime_error("Error in ExtendedLigandField: the Hamiltonian of the tight binding model could not be made.");
  // Only the first shell counts. An atom without shells gives u = 0 and is refused below.
  const unsigned u = static_cast<unsigned>(atom.NumberOfShells > 0 ? atom.ShellDegeneracy[0] : 0);
  if (u < 1) throw std::invalid_argument("Error: Number of unchanged states must be at least 1.");
  if (u > H.Ni)
    throw std::invalid_argument(korvan::Format(
        "Error: Number of unchanged states (%u) cannot be larger than number of orbitals of the model (%u).", u, H.Ni));
  std::vector<std::string> names;
  CompactMatrixType R0;
  // The returned matrix is not needed, because RotateTightBinding forms the new model from working
  // and R0.
  extendedLigandFieldForMatrix(H, R0, u, nF, nE, names, withSpin);
  // extendedLigandFieldForMatrix marks its rotation as owned by a script value; R0 is a local
  // matrix, so the mark is taken off.
  R0.QUserdata = 0;
  // R0 refers to the reordered orbitals of working; P in front of the input leads there from the
  // caller's own order.
  if (CompactMatrixMultiply('N', 'N', R0, P, &R) != 0)
    throw std::runtime_error("Error in ExtendedLigandField: the rotation could not be formed.");
  R.QUserdata = 0;

  TightBindingDef out;
  std::memcpy(out.Name, working.Name, sizeof out.Name);
  if (CrystalStructureCopy(working.Crystal, &out.Crystal) != 0)
    throw std::runtime_error("Error in ExtendedLigandField: the crystal structure could not be copied.");
  // Name and crystal data are kept, but the old atoms give way to those made from the blocks.
  out.Crystal.Atom.clear();
  const std::vector<unsigned> sizes = LigandFieldBlockSizes(names, u, R0.Ni, withSpin);
  std::vector<AtomType> atoms = OrbsToAtoms(LigandFieldOrbitalNames(names, sizes));
  for (AtomType& a : atoms) out.Crystal.Atom.push_back(std::move(a));
  // The orbital index still has to be brought in line with the new atom list; NOrbitals is
  // compared with the chain only after that.
  RebuildTightBindingOrbitalIndex(&out);
  if (out.NOrbitals != static_cast<int>(R0.Ni))
    throw std::runtime_error(korvan::Format(
        "Error in ExtendedLigandField: the new atoms hold %d orbitals for %u states of the chain.", out.NOrbitals, R0.Ni));
  // R0 and not R, since working already has the reordered orbitals and R would apply P a second
  // time.
  if (RotateTightBinding(working, R0, &out) != 0)
    throw std::runtime_error("Error in ExtendedLigandField: the tight binding model could not be rotated.");
  return out;
}
