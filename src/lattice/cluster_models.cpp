// Cluster models of chains and stars, and the atoms of reduced chain sites.
#include "lattice/cluster_models.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "atomic/orbitals/atoms_from_names.h"
#include "numeric/matrix.h"

// Turns finite block matrices, a chain or a star, into tight-binding models without periodicity.
// Each block level becomes a site at the origin whose orbitals carry only generated names: size 2
// gives a shell "X2" with orbitals "X0" and "X1". Both converters first reset the model, then
// check the storage, add all sites and finally the hoppings: diagonal blocks within a site,
// off-diagonal blocks between sites together with their conjugate transposes. They return 0, or 1
// after a printed message, and then the model has already lost its former content.
void MakeOrbitalSiteAtom(AtomType* atom, const char* name, int s) {
  *atom = AtomType();
  std::snprintf(atom->Name, sizeof atom->Name, "%s", name);
  std::vector<std::string> orbitals;
  orbitals.reserve(size_t(s > 0 ? s : 0));
  for (int i = 0; i < s; ++i) orbitals.push_back("X" + std::to_string(i));
  initAtom(*atom, {"X" + std::to_string(s)}, {orbitals});
  // Set after initAtom, so that 0 stands whatever element number the name led to.
  atom->Z = 0;
  atom->Position[0] = atom->Position[1] = atom->Position[2] = 0.0;
}

void InitFiniteClusterModel(TightBindingDef* model, const char* name) {
  FreeTightBindingDef(model);
  SetTightBindingDefName(model, name);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      // Infinite lengths mark directions in which nothing repeats; the reciprocal vectors are
      // accordingly zero.
      model->Crystal.Cell[a][b] = a == b ? INFINITY : 0.0;
      model->Crystal.ReciprocalCell[a][b] = 0.0;
    }
  model->Crystal.Units = 1;
}

namespace {

// Element (a, b) of a B x B block of a record whose elements follow `complex`.
struct ClusterBlockView {
  // The view owns nothing and is valid only while the matrix it points into lives. One of the two
  // pointers is set, and cx decides which is read.
  const double* real = nullptr;
  const Complex16* cx = nullptr;
  size_t B = 0;
  // Rows are B elements apart even when only a smaller leading part is used: with B = 3, element
  // (1, 2) is at 1 * 3 + 2 = 5.
  Complex16 at(size_t a, size_t b) const {
    if (cx) return cx[a * B + b];
    return {real[a * B + b], 0.0};
  }
};

void ClusterAddSites(TightBindingDef* model, const std::vector<int>& sizes) {
  for (size_t k = 0; k < sizes.size(); ++k) {
    AtomType atom;
    MakeOrbitalSiteAtom(&atom, ("Site_" + std::to_string(k)).c_str(), sizes[k]);
    model->Crystal.Atom.push_back(std::move(atom));
  }
  // Runs once after the last atom, because the index is built from the complete list of sites.
  RebuildTightBindingOrbitalIndex(model);
}

// Hopping from site i to site j with the leading d_i x d_j part of the block (its conjugate
// transpose with `adjoint`).
void ClusterAddHopping(TightBindingDef* model, int i, int j, int di, int dj, const ClusterBlockView& X, bool adjoint,
                       bool complex) {
  TightBindingDefHopping hop;
  hop.Atom1 = i;
  hop.Atom2 = j;
  hop.H = zeroMatrix(unsigned(di), unsigned(dj), complex);
  for (int a = 0; a < di; ++a)
    for (int b = 0; b < dj; ++b) {
      // With adjoint, X is the block of the opposite direction, so its indices swap: 1+2i at (0,
      // 1) of X becomes 1-2i at (1, 0) of the hopping.
      Complex16 z = adjoint ? X.at(size_t(b), size_t(a)) : X.at(size_t(a), size_t(b));
      if (adjoint) z.im = -z.im;
      hop.H.re[a][b] = z.re;
      // The matrix was made with the same flag, so its imaginary part is touched only when it was
      // asked for.
      if (complex) hop.H.im[a][b] = z.im;
    }
  model->Hopping.push_back(std::move(hop));
}

}  // namespace

int BlockTriDiagonalMatrixToTightBinding(const BlockTriDiagonalMatrixType& chain, const char* name,
                                         TightBindingDef* model) {
  InitFiniteClusterModel(model, name);
  const size_t B = chain.BlockSize, BB = B * B;
  // Levels count from 1 and block 0 is stored but not used, hence N + 1 blocks in A. B needs one
  // less, as its last link is N - 1: for N = 3 and B = 2, 16 and 12 elements.
  const size_t need = (size_t(chain.N) + 1) * BB;
  const bool complex = chain.QComplex != 0;
  if (chain.BlockSizes.size() < size_t(chain.N) + 1 || (complex ? chain.A.size() : chain.ARe.size()) < need ||
      (complex ? chain.B.size() : chain.BRe.size()) < need - BB) {
    std::printf("Error in ToTightBinding: the block chain's storage does not fit N = %u and block size %u\n", chain.N,
                chain.BlockSize);
    return 1;
  }
  std::vector<int> sizes;
  for (uint32_t k = 1; k <= chain.N; ++k) {
    const uint32_t s = chain.BlockSizes[k];
    // The first level of size zero ends the chain: sizes 2, 3, 0, 4 give two sites.
    if (s == 0) break;
    // A larger level would read beyond its rows into the neighbouring elements.
    if (s > B) {
      std::printf("Error in ToTightBinding: level %u of the block chain has size %u above the block size %u\n", k, s,
                  chain.BlockSize);
      return 1;
    }
    sizes.push_back(int(s));
  }
  ClusterAddSites(model, sizes);
  auto block = [&](bool diag, size_t k) {
    ClusterBlockView v;
    v.B = B;
    if (complex)
      v.cx = (diag ? chain.A.data() : chain.B.data()) + k * BB;
    else
      v.real = (diag ? chain.ARe.data() : chain.BRe.data()) + k * BB;
    return v;
  };
  // Site k comes from level k + 1, so A block k + 1 acts within it and B block k + 1 links it to
  // site k + 1; the last site has no such link.
  for (size_t k = 0; k < sizes.size(); ++k) {
    ClusterAddHopping(model, int(k), int(k), sizes[k], sizes[k], block(true, k + 1), false, complex);
    if (k + 1 < sizes.size()) {
      const ClusterBlockView b = block(false, k + 1);
      ClusterAddHopping(model, int(k), int(k + 1), sizes[k], sizes[k + 1], b, false, complex);
      // The reverse hopping reuses the same block as its conjugate transpose, which keeps the two
      // directions Hermitian partners.
      ClusterAddHopping(model, int(k + 1), int(k), sizes[k + 1], sizes[k], b, true, complex);
    }
  }
  return 0;
}

int BlockAndersonMatrixToTightBinding(const BlockAndersonMatrixType& star, const char* name,
                                      TightBindingDef* model) {
  InitFiniteClusterModel(model, name);
  const size_t B = star.BlockSize, BB = B * B;
  // The star keeps its elements as plain doubles, so a complex one takes two of them in the size
  // check.
  const size_t words = star.QComplex ? 2 : 1;
  const bool complex = star.QComplex != 0;
  if (star.A.size() < (size_t(star.N) + 1) * BB * words || star.B.size() < size_t(star.N) * BB * words) {
    std::printf("Error in ToTightBinding: the block star's storage does not fit N = %u and block size %u\n", star.N,
                star.BlockSize);
    return 1;
  }
  // Unlike in the chain, all sites have the full block size.
  std::vector<int> sizes(star.N, int(B));
  ClusterAddSites(model, sizes);
  auto block = [&](bool diag, size_t k) {
    ClusterBlockView v;
    v.B = B;
    if (complex)
      v.cx = (diag ? star.ComplexA() : star.ComplexB()) + k * BB;
    else
      v.real = (diag ? star.A.data() : star.B.data()) + k * BB;
    return v;
  };
  for (size_t k = 0; k < sizes.size(); ++k) {
    ClusterAddHopping(model, int(k), int(k), int(B), int(B), block(true, k + 1), false, complex);
    // Site 0 is the centre and has no link to itself. Site k is tied to it by B block k: with N =
    // 3, blocks 1 and 2 lead to sites 1 and 2.
    if (k > 0) {
      const ClusterBlockView b = block(false, k);
      ClusterAddHopping(model, 0, int(k), int(B), int(B), b, false, complex);
      ClusterAddHopping(model, int(k), 0, int(B), int(B), b, true, complex);
    }
  }
  return 0;
}
