// The single-site impurity Hamiltonians: one builder per bath representation (chain, star, natural
// impurity orbitals; scalar and block), sharing one prologue and one numbering of modes.
#include "greens/response/impurity_hamiltonians.h"

#include <cstdio>
#include <string>

#include "greens/chains/green_messages.h"
#include "manybody/operator/ladder.h"

namespace {

using Cx = Complex16;
inline Cx ImhConj(Cx z) { return {z.re, -z.im}; }

// How a builder treats a requested mode count (0 always means "what the layout needs").
enum class ImhRequest {
  Scalar,      // smaller than need: error, status 1
  BlockChain,  // not larger than need: three warning lines, need
  BlockStar    // smaller than need: three warning lines, need
};


// The prologue shared by the builders: named operator, mode count, NWord, the length-2 block.
// Returns 0, or 1 after a line (out then named, without terms).
int ImhPrologue(OperatorType* out, const char* name, const char* builder, uint64_t need, uint32_t requested,
                ImhRequest kind) {
  InitNamedOperator(out, name);
  uint64_t count = need;
  if (requested != 0) {
    // A request that is accepted replaces need, while the warning paths keep it. With a need of 8
    // and a request of 8, the block chain prints the warning and the block star does not, but both
    // end up with 8 modes.
    switch (kind) {
      case ImhRequest::Scalar:
        if (requested < need) {
          std::printf("ERROR in %s. NF (%d) < NFermion (%d)\n", builder, int(requested), int(need));
          std::fflush(stdout);
          return 1;
        }
        count = requested;
        break;
      case ImhRequest::BlockChain:
      case ImhRequest::BlockStar:
        if (requested > need || (kind == ImhRequest::BlockStar && requested == need)) {
          count = requested;
        } else {
          std::printf("Warning in %s\n", builder);
          std::printf("Function called with NFermion=%i, but total number of Fermions must be larger than %i\n",
                      int(requested), int(need));
          std::printf("Number of Fermions enlarged\n");
          std::fflush(stdout);
        }
        break;
    }
  }
  // A mode number has 15 bits; beyond them a code would run into the creation bit.
  if (count > kMaxOperatorModes) {
    std::printf("Error in %s: the impurity model needs %llu fermion modes, more than the %u a ladder code can name\n",
                builder, static_cast<unsigned long long>(count), kMaxOperatorModes);
    std::fflush(stdout);
    return 1;
  }
  out->NFermion = uint32_t(count);
  out->NBoson = 0;
  // Rounds up to full groups of eight modes, so 9 modes give 2.
  out->NWord = (out->NFermion + 7) / 8;
  return InitOperatorFixedLength(out, 2, 8);
}

// Inserts the one-particle terms of a layout: positions of orbitals to modes, both spins.
struct ImhTerms {
  OperatorType* O;
  bool spin;
  uint32_t shift;
  bool complex;

  // With spin, the two spins of one orbital are neighbours: position 3 with shift 2 gives modes 8
  // and 9, and without spin it gives mode 5. The narrowing to 16 bits relies on the limit that
  // ImhPrologue puts on the mode count.
  uint16_t Mode(uint64_t position, unsigned sigma) const {
    return uint16_t(spin ? shift + 2 * position + sigma : shift + position);
  }
  // v hop(p, q) for one spin.
  void Hop(uint64_t p, uint64_t q, Cx v, unsigned sigma) const {
    // The annihilator is listed first and the creator second. Only this one direction is added, so
    // the callers supply the reverse hop. In the real case the imaginary part of v is dropped.
    uint16_t s[2] = {Mode(q, sigma), uint16_t(Mode(p, sigma) | kCreationBit)};
    if (complex)
      ComplexOperatorAddLaderNormalOrder(O, s, 2, v.re, v.im, QDetNotOrderedFcFaBcBa);
    else
      RealOperatorAddLaderNormalOrder(O, s, 2, v.re, QDetNotOrderedFcFaBcBa);
  }
  // A group of terms inserted for spin 0, then (with spin) for spin 1.
  template <class F>
  void ForSpins(F&& group) const {
    // The group runs as a whole for spin 0 before spin 1 starts, so the grouping chosen by a
    // caller fixes the order in which terms are inserted.
    group(0u);
    if (spin) group(1u);
  }
  // Shorthand for a group of a single term: spin 0 is directly followed by spin 1.
  void Hop(uint64_t p, uint64_t q, Cx v) const {
    ForSpins([&](unsigned sigma) { Hop(p, q, v, sigma); });
  }
  void Hop(uint64_t p, uint64_t q, double v) const { Hop(p, q, Cx{v, 0.0}); }
};

// ---- reading records, sizes checked first

bool ImhScalarHolds(const TriDiagonalMatrixType& c, const char* builder) {
  // a[0] is not a site, so N sites need N + 1 values in a, while the couplings b[1] to b[N - 1]
  // need N values in b.
  if (c.a.size() >= size_t(c.N) + 1 && c.b.size() >= c.N) return true;
  std::printf("Error in %s: the chain of %u sites holds %zu and %zu values\n", builder, unsigned(c.N), c.a.size(),
              c.b.size());
  std::fflush(stdout);
  return false;
}
bool ImhScalarHolds(const AndersonMatrixType& s, const char* builder) {
  // The star's bath sites are 2 to N and b[k] leads to site k + 1, so N values are enough here
  // too.
  if (s.a.size() >= size_t(s.N) + 1 && s.b.size() >= s.N) return true;
  std::printf("Error in %s: the star of %u sites holds %zu and %zu values\n", builder, unsigned(s.N), s.a.size(),
              s.b.size());
  std::fflush(stdout);
  return false;
}

// The block size is compared as well as the lengths, because the element readers compute their
// offsets from the record's own BlockSize. Only the array pair selected by QComplex is measured,
// which is the pair they read.
bool ImhChainHolds(const BlockTriDiagonalMatrixType& c, uint32_t B, const char* builder) {
  const size_t bb = size_t(B) * B;
  const size_t a = c.QComplex ? c.A.size() : c.ARe.size(), b = c.QComplex ? c.B.size() : c.BRe.size();
  if (c.BlockSize == B && a >= (size_t(c.N) + 1) * bb && b >= size_t(c.N) * bb) return true;
  std::printf("Error in %s: the block chain does not hold %u blocks of size %u\n", builder, unsigned(c.N),
              unsigned(B));
  std::fflush(stdout);
  return false;
}

// Element (l, m) of block k of a chain's diagonal or coupling array.
inline Cx ImhChainA(const BlockTriDiagonalMatrixType& c, size_t k, size_t l, size_t m) {
  // Blocks are stored one after another, each row by row. With blocks of 2, element (1, 0) of
  // block 2 is at (2 * 2 + 1) * 2 + 0 = 10. Real records are widened with a zero imaginary part so
  // that callers handle one type.
  const size_t e = (k * c.BlockSize + l) * c.BlockSize + m;
  return c.QComplex ? c.A[e] : Cx{c.ARe[e], 0.0};
}
inline Cx ImhChainB(const BlockTriDiagonalMatrixType& c, size_t k, size_t l, size_t m) {
  const size_t e = (k * c.BlockSize + l) * c.BlockSize + m;
  return c.QComplex ? c.B[e] : Cx{c.BRe[e], 0.0};
}
inline Cx ImhStarA(const BlockAndersonMatrixType& s, size_t k, size_t l, size_t m) {
  // Unlike the chain, the star has no separate real arrays: a complex star is read through a
  // complex view. That is why its builder asks for twice as many stored numbers when QComplex is
  // set.
  const size_t e = (k * s.BlockSize + l) * s.BlockSize + m;
  return s.QComplex ? s.ComplexA()[e] : Cx{s.A[e], 0.0};
}
inline Cx ImhStarB(const BlockAndersonMatrixType& s, size_t k, size_t l, size_t m) {
  const size_t e = (k * s.BlockSize + l) * s.BlockSize + m;
  return s.QComplex ? s.ComplexB()[e] : Cx{s.B[e], 0.0};
}
inline Cx ImhMatrix(const CompactMatrixType& M, size_t i, size_t j) {
  // Rows are Nj elements apart, counted in complex elements when the matrix is complex.
  const size_t e = i * M.Nj + j;
  return M.QComplex ? M.ComplexData()[e] : Cx{M.data[e], 0.0};
}

// On-site blocks of chain levels first..last on block sites site0, site0 + 1, ...; couplings between
// consecutive levels with the row index of B on the earlier site (as the dense form).
void ImhBlockChainTerms(const ImhTerms& t, const BlockTriDiagonalMatrixType& c, uint32_t first, uint32_t last,
                        uint64_t site0) {
  const uint32_t B = c.BlockSize;
  auto pos = [&](uint64_t site, uint32_t l) { return site * B + l; };
  // Level k goes to site site0 + k - first. With first = 2, last = 4 and site0 = 2 the levels 2, 3
  // and 4 take sites 2, 3 and 4. The full block is inserted, so both triangles come from the
  // stored numbers.
  for (uint32_t k = first; k <= last; ++k)
    for (uint32_t l = 0; l < B; ++l)
      for (uint32_t m = 0; m < B; ++m) t.Hop(pos(site0 + k - first, l), pos(site0 + k - first, m), ImhChainA(c, k, l, m));
  // Coupling block k joins levels k and k + 1, so there is one bond less than there are levels,
  // and a single level has none.
  for (uint32_t k = first; k < last; ++k)
    for (uint32_t l = 0; l < B; ++l)
      for (uint32_t m = 0; m < B; ++m) {
        const Cx v = ImhChainB(c, k, l, m);
        const uint64_t here = site0 + k - first;
        t.Hop(pos(here, l), pos(here + 1, m), v);
        // The same bond in the other direction: modes exchanged and value conjugated, so the pair
        // is hermitian.
        t.Hop(pos(here + 1, m), pos(here, l), ImhConj(v));
      }
}

// The scalar chain terms of levels first..last on positions p0, p0 + 1, ...
void ImhScalarChainTerms(const ImhTerms& t, const TriDiagonalMatrixType& c, uint32_t first, uint32_t last,
                         uint64_t p0) {
  // Each step adds a level and its bond to the next one. The last level stays out because it has
  // no further bond, and b[last] may lie beyond the array when last equals N.
  for (uint32_t j = first; j < last; ++j) {
    const uint64_t p = p0 + j - first;
    t.ForSpins([&](unsigned sigma) {
      t.Hop(p, p, Cx{c.a[j], 0.0}, sigma);
      t.Hop(p + 1, p, Cx{c.b[j], 0.0}, sigma);
      t.Hop(p, p + 1, Cx{c.b[j], 0.0}, sigma);
    });
  }
  // The test covers an empty range, where last - first would wrap around in unsigned arithmetic.
  if (last >= first) t.Hop(p0 + last - first, p0 + last - first, c.a[last]);
}

}  // namespace

// The impurity is position 0 and chain site j is position j - 1. Entries a[0] and b[0] do not
// enter the operator. A chain without sites gives an operator without terms and still returns
// success.
int TriDiagonalMatrixToImpurityHamiltonian(OperatorType* out, const TriDiagonalMatrixType* chain, bool AddSpin,
                                           uint32_t FermionShift, uint32_t NFermion) {
  static const char* kName = "TriDiagonalMatrixToImpurityHamiltonian";
  // The prologue runs before the size check, so out is initialised even when the chain is refused.
  if (ImhPrologue(out, "Single Site Tridiagonal Impurity Hamiltonian", kName,
                  ImpurityModeCount(chain->N, AddSpin, FermionShift), NFermion, ImhRequest::Scalar) != 0 ||
      !ImhScalarHolds(*chain, kName))
    return 1;
  const ImhTerms t{out, AddSpin, FermionShift, false};
  if (chain->N > 0) ImhScalarChainTerms(t, *chain, 1, chain->N, 0);
  return 0;
}

// The impurity is position 0 with level a[1], and bath site k + 1 is position k with level a[k +
// 1].
int AndersonMatrixToImpurityHamiltonian(OperatorType* out, const AndersonMatrixType* star, bool AddSpin,
                                        uint32_t FermionShift, uint32_t NFermion) {
  static const char* kName = "AndersonMatrixToImpurityHamiltonian";
  if (ImhPrologue(out, "Single Site Anderson Impurity Hamiltonian", kName,
                  ImpurityModeCount(star->N, AddSpin, FermionShift), NFermion, ImhRequest::Scalar) != 0 ||
      !ImhScalarHolds(*star, kName))
    return 1;
  const ImhTerms t{out, AddSpin, FermionShift, false};
  const uint32_t N = star->N;
  if (N == 0) return 0;
  // Writing k + 1 < N avoids the unsigned N - 1. For N = 3, step 0 adds a[1] and the bond b[1]
  // from 0 to 1, step 1 adds a[2] and the bond b[2] from 0 to 2, and the line after the loop adds
  // a[3] on position 2.
  for (uint32_t k = 0; k + 1 < N; ++k)
    t.ForSpins([&](unsigned sigma) {
      t.Hop(k, k, Cx{star->a[k + 1], 0.0}, sigma);
      t.Hop(k + 1, 0, Cx{star->b[k + 1], 0.0}, sigma);
      t.Hop(0, k + 1, Cx{star->b[k + 1], 0.0}, sigma);
    });
  t.Hop(N - 1, N - 1, star->a[N]);
  return 0;
}

// Positions 0 and 1 hold the coupled pair that replaces the first sites of the two chains. The
// rest of val takes 2 to P and the rest of con P + 1 to P + Q - 1. With P = 3 and Q = 2 that is 2
// and 3 for val and 4 for con, 5 orbitals in all.
int BADoubleTriDiagonalMatrixToImpurityHamiltonian(OperatorType* out, const BADoubleTriDiagonalMatrixType* form,
                                                   bool AddSpin, uint32_t FermionShift, uint32_t NFermion) {
  static const char* kName = "BADoubleTriDiagonalMatrixToImpurityHamiltonian";
  const uint32_t P = form->val.N, Q = form->con.N;
  if (ImhPrologue(out, "Single Site Natural Impurity Hamiltonian", kName,
                  ImpurityModeCount(uint64_t(P) + Q, AddSpin, FermionShift), NFermion, ImhRequest::Scalar) != 0 ||
      !ImhScalarHolds(form->val, kName) || !ImhScalarHolds(form->con, kName))
    return 1;
  const ImhTerms t{out, AddSpin, FermionShift, false};
  if (P == 0 && Q == 0) return 0;
  // One chain empty: there is no partner orbital, the form is the other chain alone (as its dense
  // matrix), impurity on its first site.
  if (P == 0 || Q == 0) {
    const TriDiagonalMatrixType& alone = P == 0 ? form->con : form->val;
    ImhScalarChainTerms(t, alone, 1, alone.N, 0);
    return 0;
  }
  // This two by two block stands in for the first level of each chain, so a[1] of val and con is
  // not read once both chains have sites.
  t.Hop(0, 0, form->acvB);
  t.Hop(1, 1, form->acvA);
  t.Hop(0, 1, form->acvBA);
  t.Hop(1, 0, form->acvBA);
  if (P > 1) {
    // The second site of val couples to both orbitals of the pair. These two numbers replace b[1]
    // of the chain, and the chain terms therefore start at level 2.
    t.Hop(2, 0, form->bvB0);
    t.Hop(0, 2, form->bvB0);
    t.Hop(2, 1, form->bvA0);
    t.Hop(1, 2, form->bvA0);
    ImhScalarChainTerms(t, form->val, 2, P, 2);
  }
  if (Q > 1) {
    // The first position behind val. With P = 1 it is 2, directly after the pair.
    const uint64_t r = uint64_t(P) + 1;
    t.Hop(r, 0, form->bcB0);
    t.Hop(0, r, form->bcB0);
    t.Hop(r, 1, form->bcA0);
    t.Hop(1, r, form->bcA0);
    ImhScalarChainTerms(t, form->con, 2, Q, r);
  }
  return 0;
}

// Orbital l of chain site k is position (k - 1) * B + l, so the impurity block fills the first B
// positions.
int BlockTridiagonalMatrixToImpurityHamiltonian(OperatorType* out, const BlockTriDiagonalMatrixType* chain,
                                                bool AddSpin, uint32_t FermionShift, uint32_t NFermion) {
  static const char* kName = "BlockTridiagonalMatrixToImpurityHamiltonian";
  const uint32_t B = chain->BlockSize, N = chain->N;
  if (ImhPrologue(out, "Impurity Hamiltonian", kName, ImpurityModeCount(uint64_t(N) * B, AddSpin, FermionShift),
                  NFermion, ImhRequest::BlockChain) != 0 ||
      !ImhChainHolds(*chain, B, kName))
    return 1;
  // The length-2 block must exist before it is converted, so this follows the prologue. It
  // precedes the terms because ImhTerms picks the complex insertion by the same flag.
  if (chain->QComplex) MakeRealOperatorFixedLengthComplex(out, 2);
  const ImhTerms t{out, AddSpin, FermionShift, chain->QComplex != 0};
  if (N > 0) ImhBlockChainTerms(t, *chain, 1, N, 0);
  return 0;
}

// Block site 0 is the impurity and the other sites couple to it alone. Diagonal block k + 1
// belongs to site k, while coupling block k leads from site 0 to site k, so block 0 of either
// array is not used.
int BlockAndersonMatrixToImpurityHamiltonian(OperatorType* out, const BlockAndersonMatrixType* star, bool AddSpin,
                                             uint32_t FermionShift, uint32_t NFermion) {
  static const char* kName = "BlockAndersonMatrixToImpurityHamiltonian";
  const uint32_t B = star->BlockSize, N = star->N;
  if (ImhPrologue(out, "Impurity Hamiltonian", kName, ImpurityModeCount(uint64_t(N) * B, AddSpin, FermionShift),
                  NFermion, ImhRequest::BlockStar) != 0)
    return 1;
  // The arrays are measured in real numbers, and a complex element takes two of them. A complex
  // star with N = 3 and blocks of 2 needs 4 * 4 * 2 = 32 numbers in A and 24 in B.
  const size_t bb = size_t(B) * B, w = star->QComplex ? 2 : 1;
  if (star->A.size() < (size_t(N) + 1) * bb * w || star->B.size() < size_t(N) * bb * w) {
    std::printf("Error in %s: the block star does not hold %u blocks of size %u\n", kName, unsigned(N), unsigned(B));
    std::fflush(stdout);
    return 1;
  }
  if (star->QComplex) MakeRealOperatorFixedLengthComplex(out, 2);
  const ImhTerms t{out, AddSpin, FermionShift, star->QComplex != 0};
  auto pos = [&](uint64_t site, uint32_t l) { return site * B + l; };
  for (uint32_t k = 0; k < N; ++k)
    for (uint32_t l = 0; l < B; ++l)
      for (uint32_t m = 0; m < B; ++m) t.Hop(pos(k, l), pos(k, m), ImhStarA(*star, k + 1, l, m));
  for (uint32_t k = 1; k < N; ++k)
    for (uint32_t l = 0; l < B; ++l)
      for (uint32_t m = 0; m < B; ++m) {
        // The row index belongs to the impurity block and the column index to the bath site.
        // Exchanging them would transpose the coupling.
        const Cx v = ImhStarB(*star, k, l, m);
        t.Hop(pos(0, l), pos(k, m), v);
        t.Hop(pos(k, m), pos(0, l), ImhConj(v));
      }
  return 0;
}

// Block sites are laid out as in the scalar form: the pair on 0 and 1, val from 2 and con from P +
// 1. All terms that touch the pair come from TMT, whose four block rows stand for site 0, site 1,
// the second level of val and the second level of con.
int BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonian(OperatorType* out,
                                                           const BlockNaturalImpurityOrbitalMatrixType* form,
                                                           bool AddSpin, uint32_t FermionShift, uint32_t NFermion) {
  static const char* kName = "BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonian";
  const uint32_t B = form->BlockSize, P = form->val.N, Q = form->con.N;
  if (ImhPrologue(out, "Impurity Hamiltonian", kName,
                  ImpurityModeCount((uint64_t(P) + Q) * B, AddSpin, FermionShift), NFermion,
                  ImhRequest::BlockChain) != 0)
    return 1;
  if (P == 0 && Q == 0) return 0;
  // With one chain empty there is no pair, and the other chain alone describes the system. The
  // block chain builder runs its own prologue on out, so what the prologue here has set up is
  // released first.
  if (P == 0 || Q == 0) {
    FreeOperator(out);
    return BlockTridiagonalMatrixToImpurityHamiltonian(out, P == 0 ? &form->con : &form->val, AddSpin, FermionShift,
                                                       NFermion);
  }
  // TMT must be exactly 4 * B on each side even when some of its block rows go unused, because the
  // reads below use fixed offsets up to 3 * B. These checks come before any term is inserted.
  if (!ImhChainHolds(form->val, B, kName) || !ImhChainHolds(form->con, B, kName) || form->TMT.Ni != 4 * B ||
      form->TMT.Nj != 4 * B ||
      form->TMT.data.size() < size_t(form->TMT.Ni) * form->TMT.Nj * (form->TMT.QComplex ? 2 : 1)) {
    std::printf("Error in %s: the chains or TMT do not fit the block size %u\n", kName, unsigned(B));
    std::fflush(stdout);
    return 1;
  }
  // One complex ingredient makes the whole operator complex. The readers give real ingredients a
  // zero imaginary part, so mixed input works without further cases.
  const bool complex = form->QComplex || form->TMT.QComplex || form->val.QComplex || form->con.QComplex;
  if (complex) MakeRealOperatorFixedLengthComplex(out, 2);
  const ImhTerms t{out, AddSpin, FermionShift, complex};
  const CompactMatrixType& T = form->TMT;
  auto pos = [&](uint64_t site, uint32_t l) { return site * B + l; };
  // With one level in each chain only the pair exists, so only the leading 2 * B by 2 * B part of
  // TMT is used. Positions and matrix indices agree there, since sites 0 and 1 are adjacent.
  if (P == 1 && Q == 1) {
    for (uint32_t x = 0; x < 2 * B; ++x)
      for (uint32_t y = 0; y < 2 * B; ++y) t.Hop(x, y, ImhMatrix(T, x, y));
  } else {
    const uint64_t r = uint64_t(P) + 1;
    for (uint32_t l = 0; l < B; ++l)
      for (uint32_t m = 0; m < B; ++m) {
        // Each direction is read from its own element of TMT instead of being conjugated from the
        // other, so the operator is as hermitian as TMT itself.
        t.ForSpins([&](unsigned s) {
          t.Hop(pos(0, l), pos(0, m), ImhMatrix(T, l, m), s);
          t.Hop(pos(1, l), pos(0, m), ImhMatrix(T, B + l, m), s);
          t.Hop(pos(0, l), pos(1, m), ImhMatrix(T, l, B + m), s);
          t.Hop(pos(1, l), pos(1, m), ImhMatrix(T, B + l, B + m), s);
        });
        // Block row 2 of TMT has a site only when val has a second level. Its coupling to the pair
        // is taken here, but its own level is not: that comes from the chain terms at the end.
        if (P > 1)
          t.ForSpins([&](unsigned s) {
            t.Hop(pos(2, l), pos(0, m), ImhMatrix(T, 2 * B + l, m), s);
            t.Hop(pos(2, l), pos(1, m), ImhMatrix(T, 2 * B + l, B + m), s);
            t.Hop(pos(0, l), pos(2, m), ImhMatrix(T, l, 2 * B + m), s);
            t.Hop(pos(1, l), pos(2, m), ImhMatrix(T, B + l, 2 * B + m), s);
          });
        // The same for block row 3, which belongs to site r, the second level of con. The elements
        // of TMT between block rows 2 and 3 are not read.
        if (Q > 1)
          t.ForSpins([&](unsigned s) {
            t.Hop(pos(r, l), pos(0, m), ImhMatrix(T, 3 * B + l, m), s);
            t.Hop(pos(r, l), pos(1, m), ImhMatrix(T, 3 * B + l, B + m), s);
            t.Hop(pos(0, l), pos(r, m), ImhMatrix(T, l, 3 * B + m), s);
            t.Hop(pos(1, l), pos(r, m), ImhMatrix(T, B + l, 3 * B + m), s);
          });
      }
  }
  // The chains from their second level on; the couplings in the orientation of the block chain
  // (row index of B on the earlier site), as the dense form of the natural orbitals has them.
  if (P > 1) ImhBlockChainTerms(t, form->val, 2, P, 2);
  // Starts at the site r used above, so the second level of con receives its level on the same
  // orbitals that were coupled to the pair.
  if (Q > 1) ImhBlockChainTerms(t, form->con, 2, Q, uint64_t(P) + 1);
  return 0;
}
