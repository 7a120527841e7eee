// Density matrices. A real function takes one pass over its elements that feeds every element of
// the result at once: the ladder string is applied code by code along a descent over the listed
// modes, so a code that annihilates the determinant prunes every element below it, and each
// thread keeps one compensated sum per element. A complex function, and every pair of functions
// of the transition forms, take one expectation value per element.
#include "manybody/density/density_matrix.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"

namespace {

// Where the codes of an element's ladder string come from: string element e (element 0 acts
// first) acts on the mode at tuple index `index[e]` of the element, as a creator when `creation[e]`.
struct StringLayout {
  unsigned length;   // codes in the string
  unsigned indices;  // indices of an element
  // Entries past `length` are not read. In kTwoParticle, string element 0 takes tuple index 3, so
  // a_d acts first and a+_a last. An index named twice, as in kCorrelationMatrix, puts both codes
  // on the same mode.
  unsigned index[4];
  bool creation[4];
};
// a+_i a_j at (i, j).
constexpr StringLayout kOneParticle{2, 2, {1, 0, 0, 0}, {false, true, false, false}};
// a+_a a+_b a_c a_d at [a][b][c][d].
constexpr StringLayout kTwoParticle{4, 4, {3, 2, 1, 0}, {false, false, true, true}};
// a+_d a+_c a_b a_a at [a][b][c][d].
constexpr StringLayout kCorrelationTensor{4, 4, {0, 1, 2, 3}, {false, false, true, true}};
// n_i n_j = a+_i a_i a+_j a_j at (i, j).
constexpr StringLayout kCorrelationMatrix{4, 2, {1, 1, 0, 0}, {false, true, false, true}};

// Per-thread storage of the one-pass kernel above this many bytes is not attempted; the element
// kernel then runs per element instead.
constexpr double kOnePassMemoryLimit = 2.0e9;

// An empty list gives 0 for k > 0, which the callers use as their early exit. The largest tensor
// list allowed, 255 modes, gives 255^4 = 4228250625 elements.
uint64_t Power(unsigned n, unsigned k) {
  uint64_t p = 1;
  for (unsigned i = 0; i < k; ++i) p *= n;
  return p;
}

// The tuple holds positions in `modes`, not mode numbers. For kOneParticle with tuple (2, 5) and
// modes[m] = m, the codes are 5 and then 2 with kCreationBit set: annihilate in 5, then create in
// 2. `codes` needs room for layout.length entries.
void WriteString(const StringLayout& layout, const unsigned short* modes, const unsigned* tuple, uint16_t* codes) {
  for (unsigned e = 0; e < layout.length; ++e)
    codes[e] = static_cast<uint16_t>(modes[tuple[layout.index[e]]] | (layout.creation[e] ? kCreationBit : 0));
}

// Row-major position of an element (first index slowest).
inline size_t ElementPosition(const unsigned* tuple, unsigned indices, unsigned n) {
  // With n = 10, the tuple (1, 2, 3, 4) lands at 1234. The per-element loops decode positions by
  // the reverse rule, so the two must change together.
  size_t p = 0;
  for (unsigned i = 0; i < indices; ++i) p = p * n + tuple[i];
  return p;
}

// Kahan summation: c keeps what rounding added to s beyond y, and the next term takes it back.
// With s = 1e16 and two terms of 1, the first leaves s unchanged and sets c = -1; the second then
// adds y = 2, giving 1e16 + 2. A compiler allowed to reassociate floating-point arithmetic would
// cancel c to zero and lose the effect.
inline void CompensatedAdd(double t, double& s, double& c) {
  const double y = t - c;
  const double u = s + y;
  c = (u - s) - y;
  s = u;
}

// One thread's share of the one-pass kernel.
class OnePassDescent {
 public:
  // `sums` and `compensation` each need n^indices zeroed entries that no other thread writes. psi
  // and layout are held by reference and must outlive the object. levels_ has one determinant more
  // than the string has codes, since level 0 is the starting determinant.
  OnePassDescent(const WaveFunctionType& psi, const StringLayout& layout, unsigned n, const unsigned short* modes,
                 double* sums, double* compensation)
      : psi_(psi), layout_(layout), n_(n), modes_(modes), s_(sums), c_(compensation), nw_(psi.NWord),
        nf_(psi.NFermion), levels_(size_t(layout.length + 1) * psi.NWord) {
    for (unsigned e = 0; e < layout.length; ++e) {
      // True for the first string element that uses a tuple index, which is the one that chooses
      // the position; a later element with the same index must reuse it. kCorrelationMatrix gives
      // true, false, true, false.
      first_[e] = true;
      second_[e] = false;
      for (unsigned f = 0; f < e; ++f)
        if (layout.index[f] == layout.index[e]) first_[e] = false;
    }
    // Two adjacent codes of one kind on distinct fermion modes anticommute: the string with the two
    // exchanged reaches the same determinant with the opposite sign, exactly. Such a pair is visited
    // once (second position above the first) and feeds both elements.
    bool fermions = true;
    // A single boson mode in the list turns the sharing off for the whole pass, because boson
    // codes of one kind commute and the sign change would be wrong.
    for (unsigned p = 0; p < n; ++p) fermions = fermions && modes[p] < psi.NFermion;
    // kTwoParticle and kCorrelationTensor yield the pairs (0, 1) and (2, 3). The test on
    // second_[e] keeps a code out of two pairs, so pairs_ never needs more than two entries. The
    // two matrix layouts alternate annihilator and creator and yield none.
    for (unsigned e = 0; fermions && e + 1 < layout.length; ++e)
      if (first_[e] && first_[e + 1] && !second_[e] && layout.creation[e] == layout.creation[e + 1]) {
        second_[e + 1] = true;
        pairs_[pairCount_++] = e;
      }
  }

  // k counts from 1, as in the loop of RealOnePass. The stored determinant becomes level 0, and
  // its coefficient stays fixed for the whole descent.
  void Element(uint32_t k) {
    coefficient_ = WaveFunctionRe(psi_, k);
    WaveFunctionDetCopy(levels_.data(), WaveFunctionDet(psi_, k), nw_);
    Descend(0, 1.0);
  }

 private:
  // Applies string element e at each allowed position and recurses for the rest of the string;
  // `factor` is the product of the factors of the codes applied so far. Each depth writes only the
  // level above its own, so the determinant it started from is still there for the next position.
  void Descend(unsigned e, double factor) {
    const uint8_t* from = levels_.data() + size_t(e) * nw_;
    uint8_t* to = levels_.data() + size_t(e + 1) * nw_;
    const unsigned slot = layout_.index[e];
    const uint16_t creation = layout_.creation[e] ? kCreationBit : 0;
    // Three cases: the second code of a pair starts just above the first one's position, a new
    // index starts at 0, and a reused index visits only the position already chosen. With n = 4
    // and a first position of 1, the second code visits 2 and 3. Equal positions are left out
    // because the same fermion code applied twice gives zero, and those elements keep their
    // initial 0.
    const unsigned first = second_[e] ? tuple_[layout_.index[e - 1]] + 1 : first_[e] ? 0 : tuple_[slot];
    const unsigned last = first_[e] ? n_ : tuple_[slot] + 1;
    for (unsigned p = first; p < last; ++p) {
      tuple_[slot] = p;
      // The copy is renewed for every position because the ladder call below works on `to` in
      // place.
      for (uint32_t b = 0; b < nw_; ++b) to[b] = from[b];
      const uint16_t code = static_cast<uint16_t>(modes_[p] | creation);
      const double f = OperatorLader(to, &code, 1, nf_);
      // A zero factor drops every element whose string begins with the codes applied so far, which
      // is where the pass saves its work.
      if (f == 0.0) continue;
      const double g = factor * f;
      if (e + 1 < layout_.length) {
        Descend(e + 1, g);
        continue;
      }
      const double x = RealWaveFunctionPrefactorDet(psi_, to);
      const double t = coefficient_ * 1.0 * g * x;
      // Each bit of `swaps` says whether one pair is exchanged. For kTwoParticle the visited
      // tuples have a > b and c > d: (1, 0, 3, 2) adds t to itself and to (0, 1, 2, 3), and -t to
      // (0, 1, 3, 2) and (1, 0, 2, 3). Without pairs the loop runs once and feeds the visited
      // element alone.
      for (unsigned swaps = 0; swaps < (1u << pairCount_); ++swaps) {
        // A copy, because the descent still needs the positions in tuple_ for its remaining steps.
        unsigned tuple[4] = {tuple_[0], tuple_[1], tuple_[2], tuple_[3]};
        bool negative = false;
        for (unsigned k = 0; k < pairCount_; ++k)
          if ((swaps >> k) & 1u) {
            const unsigned a = layout_.index[pairs_[k]], b = layout_.index[pairs_[k] + 1];
            const unsigned keep = tuple[a];
            tuple[a] = tuple[b];
            tuple[b] = keep;
            negative = !negative;
          }
        const size_t at = ElementPosition(tuple, layout_.indices, n_);
        CompensatedAdd(negative ? -t : t, s_[at], c_[at]);
      }
    }
  }

  const WaveFunctionType& psi_;
  const StringLayout& layout_;
  const unsigned n_;
  const unsigned short* modes_;
  double* s_;
  double* c_;
  const uint32_t nw_;
  const unsigned nf_;
  std::vector<uint8_t> levels_;  // the determinant after each applied code
  bool first_[4];
  bool second_[4];  // second code of an exchangeable pair
  // First string element of each exchangeable pair; its partner is the element after it.
  unsigned pairs_[2] = {0, 0};
  unsigned pairCount_ = 0;
  // Position chosen for each tuple index. During the descent only the entries set at the current
  // depth or above it belong to the current string.
  unsigned tuple_[4] = {0, 0, 0, 0};
  double coefficient_ = 0.0;
};

// All elements of a real function in one pass: out[position] for the n^indices elements. False
// (nothing written) when the per-thread sums cannot be had.
bool RealOnePass(const WaveFunctionType& psi, const StringLayout& layout, unsigned n, const unsigned short* modes,
                 double* out) {
  const size_t total = Power(n, layout.indices);
  if (total == 0) return true;
  const long N = psi.N;
  const bool parallel = korvan::WorthParallel(double(N));
  const int threads = parallel ? omp_get_max_threads() : 1;
  // Each element costs a thread 16 bytes, a sum and its compensation. A tensor over 100 modes
  // needs 1.6e9 bytes on one thread and passes, but 3.2e9 on two and is refused. The product is
  // formed in double, so it cannot wrap around.
  if (double(total) * 16.0 * threads > kOnePassMemoryLimit) return false;
  std::vector<std::vector<double>> sums;
  try {
    // One vector per thread, the sums in the first half and the compensations in the second. They
    // are allocated before the team starts so that running out of memory here can be reported as
    // false and the caller can go element by element.
    sums.assign(size_t(threads), std::vector<double>(2 * total, 0.0));
  } catch (const std::bad_alloc&) {
    return false;
  }
  int used = 1;
#pragma omp parallel num_threads(threads) if (parallel)
  {
    const int t = omp_get_thread_num();
#pragma omp single
    // The runtime may grant fewer threads than requested, so the merge below counts the ones that
    // really ran.
    used = omp_get_num_threads();
    double* s = sums[size_t(t)].data();
    OnePassDescent descent(psi, layout, n, modes, s, s + total);
#pragma omp for schedule(static)
    // The static schedule gives the same split of elements for the same thread count, and the
    // merge adds the threads in order. Another thread count groups the terms differently and may
    // change the last bits.
    for (long k = 1; k <= N; ++k) descent.Element(uint32_t(k));
  }
  for (size_t p = 0; p < total; ++p) {
    double x = 0.0;
    for (int t = 0; t < used; ++t) x += sums[size_t(t)][p];
    out[p] = x;
  }
  return true;
}

// The element operator: one real term of prefactor 1 in the block of `length`, its codes
// rewritten per element. `routine` and `tail` name the failure lines.
class ElementOperator {
 public:
  ElementOperator() = default;
  // The destructor frees the operator's storage, so a copy would free it a second time.
  ElementOperator(const ElementOperator&) = delete;
  ElementOperator& operator=(const ElementOperator&) = delete;
  ~ElementOperator() {
    // ready_ is set as soon as the operator itself exists, so a failure later in Init still frees
    // it here.
    if (ready_) FreeOperator(&O_);
  }
  int Init(const WaveFunctionType& psi, unsigned length, const char* name, const char* routine) {
    if (InitNamedOperator(&O_, name) != 0) {
      std::printf("alloc of O.l failed in %s\n", routine);
      std::fflush(stdout);
      return 1;
    }
    ready_ = true;
    // The operator has to describe the same modes and determinant width as the function it is
    // applied to.
    O_.NFermion = psi.NFermion;
    O_.NBoson = psi.NBoson;
    O_.NWord = psi.NWord;
    const uint16_t placeholder[4] = {0, 0, 0, 0};
    // The placeholder only makes room for one term of `length` codes; WriteString overwrites it
    // before any expectation value is taken. The check for exactly one term matters because
    // Codes() hands out the start of the block's code array as that term's string.
    if (InitOperatorFixedLength(&O_, length, 1) != 0 || RealOperatorAddLader(&O_, placeholder, length, 1.0) != 0 ||
        O_.l[length].N != 1) {
      std::printf("alloc of O.l[%u].o failed in %s\n", length, routine);
      std::fflush(stdout);
      return 1;
    }
    O_.MaxLength = length;
    O_.QComplex = 0;
    length_ = length;
    return 0;
  }
  // Usable only after Init has returned 0. Writing through the pointer changes the operator that
  // Get() returns.
  uint16_t* Codes() { return O_.l[length_].o; }
  const OperatorType& Get() const { return O_; }

 private:
  OperatorType O_{};
  bool ready_ = false;
  unsigned length_ = 0;
};

void PrintLine(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

// Every listed mode must exist in psi; a tensor list must stay below 256 modes.
int CheckModes(const WaveFunctionType& psi, unsigned n, const unsigned short* modes, bool tensor,
               const char* routine) {
  // 255^4 = 4228250625 still fits in 32 bits, while 256^4 is exactly 2^32. Matrices have only n^2
  // elements and pass tensor = false.
  if (tensor && n >= 256) {
    std::printf("Error in %s: a list of %u modes gives more tensor elements than can be counted (at most 255 "
                "modes)\n",
                routine, n);
    std::fflush(stdout);
    return 1;
  }
  const unsigned modesOfPsi = psi.NFermion + psi.NBoson;
  for (unsigned p = 0; p < n; ++p)
    if (modes[p] >= modesOfPsi) {
      std::printf("Error in %s: mode %u at position %u is not below NF+NB = %u of the function\n", routine,
                  unsigned(modes[p]), p + 1, modesOfPsi);
      std::fflush(stdout);
      return 1;
    }
  return 0;
}

// The transition forms build one operator from psi[0] and apply it to every pair, so all functions
// must share its mode counts. The message counts functions from 1, while r counts from 0.
int CheckSameModes(unsigned k, const WaveFunctionType* psi, const char* routine) {
  for (unsigned r = 1; r < k; ++r)
    if (psi[r].NFermion != psi[0].NFermion || psi[r].NBoson != psi[0].NBoson) {
      std::printf("Error in %s: function %u has NF %u NB %u, function 1 NF %u NB %u\n", routine, r + 1,
                  psi[r].NFermion, psi[r].NBoson, psi[0].NFermion, psi[0].NBoson);
      std::fflush(stdout);
      return 1;
    }
  return 0;
}

// With this list a position equals its mode number, so the full forms can reuse the partial ones
// unchanged.
std::vector<unsigned short> AllModes(const WaveFunctionType& psi) {
  std::vector<unsigned short> modes(psi.NFermion + psi.NBoson);
  for (size_t m = 0; m < modes.size(); ++m) modes[m] = static_cast<unsigned short>(m);
  return modes;
}

// Fills `values` (n^indices real parts, and imaginary parts when `im` is given) for one function.
int SingleFunctionElements(const WaveFunctionType& psi, const StringLayout& layout, unsigned n,
                           const unsigned short* modes, const char* operatorName, const char* routine,
                           std::vector<double>& re, std::vector<double>* im) {
  const size_t total = Power(n, layout.indices);
  try {
    re.assign(total, 0.0);
    if (im != nullptr) im->assign(total, 0.0);
  } catch (const std::bad_alloc&) {
    PrintLine("alloc of the element sums failed in density matrix");
    return 1;
  }
  if (total == 0) return 0;
  // Only a real function can take the one pass. When that is refused for lack of memory, the loop
  // below computes the same elements one at a time, with a separate sweep over the function for
  // each.
  if (psi.QComplex == 0 && RealOnePass(psi, layout, n, modes, re.data())) return 0;
  ElementOperator O;
  if (O.Init(psi, layout.length, operatorName, routine) != 0) return 1;
  unsigned tuple[4] = {0, 0, 0, 0};
  for (size_t p = 0; p < total; ++p) {
    size_t q = p;
    // Peels off the last index first, the inverse of ElementPosition: with n = 10, p = 1234
    // becomes (1, 2, 3, 4).
    for (unsigned i = layout.indices; i-- > 0;) {
      tuple[i] = unsigned(q % n);
      q /= n;
    }
    // The codes are rewritten inside the operator, so one allocation serves all elements and
    // O.Get() already carries the new string in the complex branch.
    WriteString(layout, modes, tuple, O.Codes());
    if (psi.QComplex == 0) {
      re[p] = RealDensityMatrixElement(psi, O.Codes(), layout.length);
    } else {
      double a = 0.0, b = 0.0;
      PsiOperatorPsiRC(O.Get(), psi, &a, &b);
      re[p] = a;
      if (im != nullptr) (*im)[p] = b;
    }
  }
  return 0;
}

int InitResultMatrix(MatrixType* rho, unsigned n, bool complex, const char* name, const char* routine) {
  *rho = MatrixType{};
  // The shape and the complex flag are set before InitMatrix is called. Whatever *rho held has
  // been replaced by then, so the caller's old matrix is lost even when this fails.
  rho->Ni = int(n);
  rho->Nj = int(n);
  rho->complex = complex ? 1 : 0;
  if (InitMatrix(rho) != 0) {
    std::printf("InitMatrix failed in %s\n", routine);
    std::fflush(stdout);
    return 1;
  }
  if (name != nullptr) std::snprintf(rho->name, sizeof rho->name, "%s", name);
  return 0;
}

int InitResultTensor(CompactTensorType* T, unsigned n, bool complex, const char* routine) {
  *T = CompactTensorType{};
  T->rank = 4;
  T->dims.assign(4, n);
  // The ones fall on a and b, the two indices that kTwoParticle gives to creators.
  T->variant = {1, 1, 0, 0};
  T->QComplex = complex ? 1 : 0;
  if (InitCompactTensor(T) != 0) {
    std::printf("InitCompactTensor failed in %s\n", routine);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// Transition elements <psi_r|S|psi_s> of every pair, element by element; `store(r, s, p, re, im)`
// writes element p of the pair's result.
template <class Store>
int TransitionElements(unsigned k, const WaveFunctionType* psi, const StringLayout& layout, unsigned n,
                       const unsigned short* modes, const char* routine, Store store) {
  // The caller must have passed the functions through CheckSameModes and prepared a result for
  // each pair, since `store` runs as the elements arrive. With k = 2 and a tensor over 10 modes it
  // is called 4 * 10^4 times.
  const size_t total = Power(n, layout.indices);
  if (total == 0 || k == 0) return 0;
  ElementOperator O;
  if (O.Init(psi[0], layout.length, "Calc. Den. Mat. Int. Opp. ", routine) != 0) return 1;
  unsigned tuple[4] = {0, 0, 0, 0};
  for (size_t p = 0; p < total; ++p) {
    size_t q = p;
    for (unsigned i = layout.indices; i-- > 0;) {
      tuple[i] = unsigned(q % n);
      q /= n;
    }
    WriteString(layout, modes, tuple, O.Codes());
    // The string is written once per element and reused by all k * k pairs; r is the bra and s the
    // ket. Both orders of a pair are computed, neither being derived from the other.
    for (unsigned s = 0; s < k; ++s)
      for (unsigned r = 0; r < k; ++r) {
        double re = 0.0, im = 0.0;
        PsiPrimeOperatorPsi(O.Get(), psi[r], psi[s], &re, &im);
        store(r, s, p, re, im);
      }
  }
  return 0;
}

}  // namespace

// Expectation value of one string in a real function: each stored determinant is taken through the
// whole string, and the product of its coefficient, the string's factor and the prefactor of the
// determinant reached is summed. The string is given in the order its codes act.
double RealDensityMatrixElement(const WaveFunctionType& psi, const uint16_t* string, unsigned length) {
  const long N = psi.N;
  const uint32_t nw = psi.NWord;
  const unsigned nf = psi.NFermion;
  // Every thread's determinant scratch made here: memory that runs out inside the team would end
  // the program.
  const size_t width = size_t(nw) + 1;
  std::vector<uint8_t> scratchStore(size_t(std::max(omp_get_max_threads(), 1)) * width);
  // Fixed runs of elements, joined in order: the same bits at every thread count.
  return korvan::RunOrderedSum(N, korvan::WorthParallel(double(N)), [&](long k) {
    // Each thread works in its own slice, because the ladder call changes the determinant in
    // place.
    uint8_t* scratch = scratchStore.data() + size_t(omp_get_thread_num()) * width;
    WaveFunctionDetCopy(scratch, WaveFunctionDet(psi, uint32_t(k)), nw);
    const double f = OperatorLader(scratch, string, length, nf);
    // An annihilated determinant contributes nothing, and leaving here skips the look-up of the
    // reached determinant.
    if (f == 0.0) return 0.0;
    const double x = RealWaveFunctionPrefactorDet(psi, scratch);
    return WaveFunctionRe(psi, uint32_t(k)) * 1.0 * f * x;
  });
}

int CalculatePartialDensityMatrix(MatrixType* rho, WaveFunctionType psi, unsigned n, const unsigned short* modes) {
  const char* routine = "CalculateDensityMatrix";
  if (CheckModes(psi, n, modes, false, routine) != 0) return 1;
  std::vector<double> re, im;
  const bool complex = psi.QComplex != 0;
  if (SingleFunctionElements(psi, kOneParticle, n, modes, "Calc. Den. Mat. Int. Opp. ", routine, re,
                             complex ? &im : nullptr) != 0)
    return 1;
  // The result is assembled in a local matrix and moved to *rho at the end, so a failure on the
  // way leaves the caller's matrix as it was.
  MatrixType R;
  if (InitResultMatrix(&R, n, complex, "Density Matrix.", routine) != 0) return 1;
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      R.re[i][j] = re[size_t(i) * n + j];
      if (complex) R.im[i][j] = im[size_t(i) * n + j];
    }
  *rho = std::move(R);
  return 0;
}

int CalculateDensityMatrix(MatrixType* rho, WaveFunctionType psi) {
  const std::vector<unsigned short> modes = AllModes(psi);
  return CalculatePartialDensityMatrix(rho, psi, unsigned(modes.size()), modes.data());
}

int CalculatePartialDensityMatrixWithOffDiagonals(MatrixType* rho, unsigned k, const WaveFunctionType* psi, unsigned n,
                                                  const unsigned short* modes) {
  const char* routine = "CalculatePartialDensityMatrixWithOffDiagonals";
  if (k == 0) return 0;
  if (CheckSameModes(k, psi, routine) != 0 || CheckModes(psi[0], n, modes, false, routine) != 0) return 1;
  // The k * k results lie at rho[r * k + s] and are initialised in place, so a failure midway
  // leaves some of them already replaced. A pair gets imaginary parts as soon as one of its
  // functions is complex.
  for (unsigned r = 0; r < k; ++r)
    for (unsigned s = 0; s < k; ++s)
      if (InitResultMatrix(&rho[r * k + s], n, psi[r].QComplex != 0 || psi[s].QComplex != 0, nullptr, routine) != 0)
        return 1;
  return TransitionElements(k, psi, kOneParticle, n, modes, routine,
                            [&](unsigned r, unsigned s, size_t p, double re, double im) {
                              MatrixType& M = rho[r * k + s];
                              // The position splits into row and column: with n = 10, element 37
                              // goes to [3][7].
                              M.re[p / n][p % n] = re;
                              if (M.complex) M.im[p / n][p % n] = im;
                            });
}

int CalculateDensityMatrixWithOffDiagonals(MatrixType* rho, unsigned k, const WaveFunctionType* psi) {
  // Must come before AllModes, which reads psi[0].
  if (k == 0) return 0;
  const std::vector<unsigned short> modes = AllModes(psi[0]);
  return CalculatePartialDensityMatrixWithOffDiagonals(rho, k, psi, unsigned(modes.size()), modes.data());
}

int CalculateTwoParticleReducedDensityMatrix(CompactTensorType* rho2, const WaveFunctionType* psi, unsigned n,
                                             const unsigned short* modes) {
  const char* routine = "CalculateTwoParticleReducedDensityMatrix";
  if (CheckModes(*psi, n, modes, true, routine) != 0) return 1;
  const bool complex = psi->QComplex != 0;
  CompactTensorType T;
  // The tensor is allocated before the elements are computed, so a lack of memory for it shows
  // before the long work starts.
  if (InitResultTensor(&T, n, complex, routine) != 0) return 1;
  T.name = "Two Particle Density Matrix.";
  std::vector<double> re, im;
  if (SingleFunctionElements(*psi, kTwoParticle, n, modes, "Calc. Den. Mat. Int. Opp. ", routine, re,
                             complex ? &im : nullptr) != 0)
    return 1;
  for (size_t p = 0; p < re.size(); ++p) {
    if (complex) {
      // Complex data interleaves real and imaginary parts: element 3 occupies entries 6 and 7.
      // Real data has one entry per element.
      T.data[2 * p] = re[p];
      T.data[2 * p + 1] = im[p];
    } else {
      T.data[p] = re[p];
    }
  }
  *rho2 = std::move(T);
  return 0;
}

int CalculateTwoParticleDensityMatrix(CompactTensorType* rho2, const WaveFunctionType* psi) {
  const std::vector<unsigned short> modes = AllModes(*psi);
  return CalculateTwoParticleReducedDensityMatrix(rho2, psi, unsigned(modes.size()), modes.data());
}

int CalculateTwoParticleReducedDensityMatrixWithOffDiagonals(CompactTensorType* rho2, unsigned k,
                                                             const WaveFunctionType* psi, unsigned n,
                                                             const unsigned short* modes) {
  const char* routine = "CalculateTwoParticleReducedDensityMatrixWithOffDiagonals";
  if (k == 0) return 0;
  if (CheckSameModes(k, psi, routine) != 0 || CheckModes(psi[0], n, modes, true, routine) != 0) return 1;
  for (unsigned r = 0; r < k; ++r)
    for (unsigned s = 0; s < k; ++s) {
      CompactTensorType& T = rho2[r * k + s];
      if (InitResultTensor(&T, n, psi[r].QComplex != 0 || psi[s].QComplex != 0,
                           "CalculateTwoParticleReducedDensityMatrix") != 0)
        return 1;
      char name[256];
      // The name counts functions from 0, so the first diagonal result reads <0|a^+a^+aa|0>.
      std::snprintf(name, sizeof name, "Two Particle Density Matrix <%u|a^+a^+aa|%u>", r, s);
      T.name = name;
    }
  return TransitionElements(k, psi, kTwoParticle, n, modes, routine,
                            [&](unsigned r, unsigned s, size_t p, double re, double im) {
                              CompactTensorType& T = rho2[r * k + s];
                              if (T.QComplex) {
                                T.data[2 * p] = re;
                                T.data[2 * p + 1] = im;
                              } else {
                                T.data[p] = re;
                              }
                            });
}

int CalculateTwoParticleDensityMatrixWithOffDiagonals(CompactTensorType* rho2, unsigned k,
                                                      const WaveFunctionType* psi) {
  if (k == 0) return 0;
  const std::vector<unsigned short> modes = AllModes(psi[0]);
  return CalculateTwoParticleReducedDensityMatrixWithOffDiagonals(rho2, k, psi, unsigned(modes.size()), modes.data());
}

int CalculatePartialDensityCorrelationTensor(Complex16* rho2, WaveFunctionType psi, unsigned n,
                                             const unsigned short* modes) {
  const char* routine = "CalculatePartialDensityCorrelationTensor";
  const unsigned modesOfPsi = psi.NFermion + psi.NBoson;
  // A list longer than the number of modes is refused even if it only repeats valid ones.
  if (n > modesOfPsi) {
    std::printf("Error in CalculatePartialDensityCorrelationTensor, NFermionIncluded=%i but psi.NFermion (psi.NBoson) "
                "is only %i (%i)\n\n",
                int(n), int(psi.NFermion), int(psi.NBoson));
    std::fflush(stdout);
    return 1;
  }
  for (unsigned p = 0; p < n; ++p)
    if (modes[p] >= modesOfPsi) {
      std::printf("Error in CalculatePartialDensityCorrelationTensor, NFermionIncluded=%i but psi.NFermion "
                  "(psi.NBoson) is only %i (%i)\n\n",
                  int(modes[p]), int(psi.NFermion), int(psi.NBoson));
      std::fflush(stdout);
      return 1;
    }
  // The modes have been checked above with this routine's own message, so only the limit of 255
  // listed modes can still fail here.
  if (CheckModes(psi, n, modes, true, routine) != 0) return 1;
  std::vector<double> re, im;
  const bool complex = psi.QComplex != 0;
  if (SingleFunctionElements(psi, kCorrelationTensor, n, modes, "Calc. Den. Corr. Mat. Int. Opp. ", routine, re,
                             complex ? &im : nullptr) != 0)
    return 1;
  for (size_t p = 0; p < re.size(); ++p) {
    rho2[p].re = re[p];
    // For a real function the imaginary parts of the caller's array are not written, so a caller
    // that reads them must clear them first. The array must hold n^4 entries.
    if (complex) rho2[p].im = im[p];
  }
  return 0;
}

int CalculateDensityCorrelationMatrix(MatrixType* rho, WaveFunctionType psi) {
  const char* routine = "CalculateDensityCorrelationMatrix";
  const std::vector<unsigned short> modes = AllModes(psi);
  const unsigned n = unsigned(modes.size());
  std::vector<double> re, im;
  const bool complex = psi.QComplex != 0;
  // The string has four codes but only two indices, so there are n^2 elements. Index j appears
  // twice at the start of the string, which makes n_j act completely before n_i; on the diagonal
  // an occupied fermion mode gives 1 * 1 = 1.
  if (SingleFunctionElements(psi, kCorrelationMatrix, n, modes.data(), "Calc. Den. Corr. Mat. Int. Opp. ", routine, re,
                             complex ? &im : nullptr) != 0)
    return 1;
  MatrixType R;
  if (InitResultMatrix(&R, n, complex, "Density Correlation Matrix.", routine) != 0) return 1;
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      R.re[i][j] = re[size_t(i) * n + j];
      if (complex) R.im[i][j] = im[size_t(i) * n + j];
    }
  *rho = std::move(R);
  return 0;
}
