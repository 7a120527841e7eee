// S, L, J and l.s of one shell given in the j-coupled spin-orbitals: IndexJmin holds the 2l
// orbitals of j = l - 1/2 (position k: m = k - l + 1/2), IndexJplus the 2l+2 of j = l + 1/2
// (position k: m = k - l - 1/2), built from |l m_l> |spin> with the Condon-Shortley phase.
#include <algorithm>
#include <cmath>

#include "builders/one_shell_operators.h"
#include "manybody/operator/ladder.h"

namespace {

// Applied as the last step of each builder here, after all terms have accumulated. It clears
// weights that come out as zero, such as the Lz and l.s terms on IndexJplus for l = 0, where the
// factor l makes every weight 0.
constexpr double kShellChop = 0.001;

// Must run before a term is inserted, since it names the operator and creates the blocks the terms
// go into. The y components pass complex = true, because onei inserts an imaginary weight into the
// length-2 block.
void SetUp(OperatorType* out, const char* name, uint32_t NF, bool square, bool complex) {
  InitNamedOperator(out, name);
  out->NFermion = NF;
  // One byte holds eight modes, rounded up: NF = 10 gives (9 >> 3) + 1 = 2. The min matters for NF
  // = 0, where NF - 1 wraps around to a huge value and the result must still be 0.
  out->NWord = std::min(((NF - 1) >> 3) + 1, NF);
  InitOperatorFixedLength(out, 2, 8);
  // The product of two one-particle operators has four ladder operators, so a square needs this
  // block beside the length-2 one, which takes the terms left over from normal ordering.
  if (square) InitOperatorFixedLength(out, 4, 8);
  if (complex) {
    MakeRealOperatorFixedLengthComplex(out, 2);
    out->QComplex = 1;
  }
}

struct Terms {
  // Borrowed: Terms neither initialises nor frees it, so SetUp has to come first.
  OperatorType* out;
  // v [p|q]
  void one(uint16_t p, uint16_t q, double v) const {
    // Ladder codes stand in application order, rightmost factor first: c_q removes the particle
    // from q, then c+_p puts it on p. The creation bit sits above the 15 bits of the mode number.
    const uint16_t s[2] = {q, static_cast<uint16_t>(p | kCreationBit)};
    RealOperatorAddLaderNormalOrder(out, s, 2, v, QDetNotOrderedFcFaBcBa);
  }
  // i v [p|q]
  void onei(uint16_t p, uint16_t q, double v) const {
    const uint16_t s[2] = {q, static_cast<uint16_t>(p | kCreationBit)};
    ComplexOperatorAddLaderNormalOrder(out, s, 2, 0.0, v, QDetNotOrderedFcFaBcBa);
  }
  // v (w|x).(y|z) = v c+_w c_x c+_y c_z, not yet normal ordered.
  void product(uint16_t w, uint16_t x, uint16_t y, uint16_t z, double v) const {
    // Because x stands left of y+, normal ordering w = x = y = z gives c+c c+c = c+c, a
    // one-particle term. The squares built from these products therefore get their one-particle
    // part without adding it by hand.
    const uint16_t s[4] = {z, static_cast<uint16_t>(y | kCreationBit), x, static_cast<uint16_t>(w | kCreationBit)};
    RealOperatorAddLaderNormalOrder(out, s, 4, v, QDetNotOrderedFcFaBcBa);
  }
};

// M has 2l entries and P has 2l + 2, both in order of rising m. For l = 0 M is empty and must not
// be read. Neither list is owned or bounds-checked here.
struct JShell {
  const uint16_t* M;  // j = l - 1/2
  const uint16_t* P;  // j = l + 1/2
  int l;
};

// Selects how Step combines a raising step with its reverse; Y is the one choice that needs a
// complex block.
enum class Component { X, Y, Plus, Minus };

// A raising step (to, from) with its reverse, weighted as the component asks.
void Step(const Terms& T, Component c, uint16_t to, uint16_t from, double g) {
  // g is half the matrix element of the raising operator, since x = (R+ + R-)/2. The + and - cases
  // double it to get the full element back.
  switch (c) {
    case Component::X:
      T.one(to, from, g);
      T.one(from, to, g);
      break;
    case Component::Y:
      // y = (R+ - R-)/(2i), so the raising term carries -i g and its reverse +i g, which keeps the
      // operator Hermitian.
      T.onei(to, from, -g);
      T.onei(from, to, g);
      break;
    case Component::Plus:
      T.one(to, from, 2 * g);
      break;
    case Component::Minus:
      T.one(from, to, 2 * g);
      break;
  }
}

// The x, y, + and - components of S (spin = true) or L in four groups of raising steps.
void SpinOrOrbitalComponent(const Terms& T, const JShell& s, Component c, bool spin) {
  const int l = s.l;
  // Inside j = l + 1/2 the spin is J/(2l+1), and inside j = l - 1/2 it is -J/(2l+1). The extra 2
  // in D is the half that Step expects. L is J - S, hence r/2 less the spin weight.
  const double D = 2.0 * (2 * l + 1);
  for (int k = 0; k <= 2 * l; ++k) {
    // For l = 1 and k = 0, r = sqrt(3) = 1.732 and D = 6: the spin weight is 0.289 and the orbital
    // one 0.866 - 0.289 = 0.577. Their sum is HalfRaisingPlus(1, 0), as J = L + S requires.
    const double r = std::sqrt(double((k + 1) * (2 * l + 1 - k)));
    Step(T, c, s.P[k + 1], s.P[k], spin ? r / D : r / 2 - r / D);
  }
  // Steps from j = l - 1/2 up to j = l + 1/2: M[k-1] has m = k - l - 1/2 and P[k+1] one more. J
  // does not connect the two lists, so the S and L weights here are equal and opposite.
  for (int k = 1; k <= 2 * l; ++k) {
    const double r = std::sqrt(double(k * (k + 1)));
    Step(T, c, s.P[k + 1], s.M[k - 1], spin ? r / D : -r / D);
  }
  // The other mixed steps, from P[k] to M[k]; the index stays the same although m rises by one,
  // because the M list starts one m higher.
  for (int k = 0; k <= 2 * l - 1; ++k) {
    const double r = std::sqrt(double((2 * l + 1 - k) * (2 * l - k)));
    Step(T, c, s.M[k], s.P[k], spin ? -r / D : r / D);
  }
  // Starts at 1 because the source is M[k-1]. With l = 0 this loop and the two mixed ones do not
  // run, so the empty M list is never touched.
  for (int k = 1; k <= 2 * l - 1; ++k) {
    const double r = std::sqrt(double(k * (2 * l - k)));
    Step(T, c, s.M[k], s.M[k - 1], spin ? -r / D : r / D + r / 2);
  }
}

// J+ elements inside j = l - 1/2 (from M_k) and j = l + 1/2 (from P_k), halved.
double HalfRaisingMinus(int l, int k) { return std::sqrt(double((k + 1) * (2 * l - 1 - k))) / 2; }
// For l = 1 and k = 0 this is sqrt(1 * 3)/2 = 0.866. At the top orbital, k = 2l + 1, it would be
// 0.
double HalfRaisingPlus(int l, int k) { return std::sqrt(double((k + 1) * (2 * l + 1 - k))) / 2; }

// J keeps j, so there are steps inside each list and none between them. Both loops stop one short
// of the last orbital because the step writes to k + 1.
void TotalComponent(const Terms& T, const JShell& s, Component c) {
  const int l = s.l;
  for (int k = 0; k <= 2 * l - 2; ++k) Step(T, c, s.M[k + 1], s.M[k], HalfRaisingMinus(l, k));
  for (int k = 0; k <= 2 * l; ++k) Step(T, c, s.P[k + 1], s.P[k], HalfRaisingPlus(l, k));
}

using ComponentBuilder = int (*)(uint32_t, uint32_t, const uint16_t*, const uint16_t*, OperatorType*);

// Adds the squares of the x, y and z components into out. Each component is a full builder that
// sets up and chops its own operator, so the products are taken from components already chopped.
int SquareFromComponents(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out,
                         const char* name, ComponentBuilder x, ComponentBuilder y, ComponentBuilder z) {
  // The result stays real although the y component is complex, because the square of a purely
  // imaginary operator is real.
  SetUp(out, name, NF, true, false);
  for (ComponentBuilder component : {x, y, z}) {
    // Starts out zeroed for each component, is set up by the component itself, and has to be freed
    // in the same pass or its blocks would leak.
    OperatorType scratch{};
    component(NF, l, M, P, &scratch);
    OperatorMultiply2NormalOrder(out, scratch, scratch, 'N', 'N', QDetNotOrderedFcFaBcBa);
    FreeOperator(&scratch);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

template <bool Spin, Component C>
int BuildSpinOrOrbital(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out,
                       const char* name) {
  // Component and spin choice are template arguments, so the complex flag always agrees with the
  // terms that follow: Y inserts through onei and the others through one.
  SetUp(out, name, NF, false, C == Component::Y);
  SpinOrOrbitalComponent(Terms{out}, JShell{M, P, int(l)}, C, Spin);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

template <Component C>
int BuildTotal(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out, const char* name) {
  SetUp(out, name, NF, false, C == Component::Y);
  TotalComponent(Terms{out}, JShell{M, P, int(l)}, C);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

}  // namespace

int CreateOperatorSxjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildSpinOrOrbital<true, Component::X>(NF, l, M, P, out, "Sx");
}
int CreateOperatorSyjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildSpinOrOrbital<true, Component::Y>(NF, l, M, P, out, "Sy");
}
int CreateOperatorSplusjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildSpinOrOrbital<true, Component::Plus>(NF, l, M, P, out, "S^+");
}
int CreateOperatorSminjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildSpinOrOrbital<true, Component::Minus>(NF, l, M, P, out, "S^-");
}
int CreateOperatorLxjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildSpinOrOrbital<false, Component::X>(NF, l, M, P, out, "Lx");
}
int CreateOperatorLyjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildSpinOrOrbital<false, Component::Y>(NF, l, M, P, out, "Ly");
}
int CreateOperatorLplusjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildSpinOrOrbital<false, Component::Plus>(NF, l, M, P, out, "L^+");
}
int CreateOperatorLminjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildSpinOrOrbital<false, Component::Minus>(NF, l, M, P, out, "L^-");
}

// Sz keeps m but mixes the two j values. For l = 1, P[3] (m = 3/2) gets 1.5/3 = 0.5, a pure
// spin-up state, while M[0] (m = -1/2) gets +0.5/3 = 0.167.
int CreateOperatorSzjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  SetUp(out, "Sz", NF, false, false);
  const Terms T{out};
  const int L = int(l);
  const double w = 2 * L + 1;
  for (int k = 0; k <= 2 * L + 1; ++k) T.one(P[k], P[k], (k - L - 0.5) / w);
  for (int k = 0; k <= 2 * L - 1; ++k) {
    T.one(M[k], M[k], -(k - L + 0.5) / w);
    // M[k] and P[k+1] have the same m. For l = 1 and k = 0, g = -sqrt(2)/3 = -0.471, and 0.167^2 +
    // 0.471^2 = 0.25, the square of a spin of one half.
    const double g = -std::sqrt(double((2 * L - k) * (k + 1))) / w;
    T.one(P[k + 1], M[k], g);
    T.one(M[k], P[k + 1], g);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorLzjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  SetUp(out, "Lz", NF, false, false);
  const Terms T{out};
  const int L = int(l);
  const double w = 2 * L + 1;
  for (int k = 0; k <= 2 * L + 1; ++k) T.one(P[k], P[k], L * (2.0 * k - 2 * L - 1) / w);
  for (int k = 0; k <= 2 * L - 1; ++k) {
    T.one(M[k], M[k], (2.0 * k - 2 * L + 1) * (L + 1) / w);
    // Same size as the mixing term of Sz with the opposite sign, so the two cancel in Jz = Lz +
    // Sz; a changed phase must be changed in both.
    const double g = std::sqrt(double((2 * L - k) * (k + 1))) / w;
    T.one(P[k + 1], M[k], g);
    T.one(M[k], P[k + 1], g);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorSsqrjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return SquareFromComponents(NF, l, M, P, out, "S^2", CreateOperatorSxjjz, CreateOperatorSyjjz, CreateOperatorSzjjz);
}
int CreateOperatorLsqrjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return SquareFromComponents(NF, l, M, P, out, "L^2", CreateOperatorLxjjz, CreateOperatorLyjjz, CreateOperatorLzjjz);
}

int CreateOperatorJxjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildTotal<Component::X>(NF, l, M, P, out, "Jx");
}
int CreateOperatorJyjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildTotal<Component::Y>(NF, l, M, P, out, "Jy");
}
int CreateOperatorJplusjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildTotal<Component::Plus>(NF, l, M, P, out, "J^+");
}
int CreateOperatorJminjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  return BuildTotal<Component::Minus>(NF, l, M, P, out, "J^-");
}

int CreateOperatorJzjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  SetUp(out, "Jz", NF, false, false);
  const Terms T{out};
  const int L = int(l);
  for (int k = 0; k <= 2 * L - 1; ++k) T.one(M[k], M[k], k - L + 0.5);
  for (int k = 0; k <= 2 * L + 1; ++k) T.one(P[k], P[k], k - L - 0.5);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// Written out as Jz Jz + (J+ J- + J- J+)/2, which needs no complex y component. The particle pairs
// split into four sectors, M-M, M-P, P-M and P-P, and each gets both the z and the ladder
// products.
int CreateOperatorJsqrjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  SetUp(out, "J^2", NF, true, false);
  const Terms T{out};
  const int L = int(l);
  auto mzM = [&](int k) { return k - L + 0.5; };
  auto mzP = [&](int k) { return k - L - 0.5; };
  // Full raising elements, twice those of HalfRaisingMinus and HalfRaisingPlus; the half is
  // applied once in the weight of each ladder product.
  auto rM = [&](int k) { return std::sqrt(double((k + 1) * (2 * L - 1 - k))); };
  auto rP = [&](int k) { return std::sqrt(double((k + 1) * (2 * L + 1 - k))); };
  if (L > 0) {
    for (int k = 0; k <= 2 * L - 1; ++k)
      for (int q = 0; q <= 2 * L - 1; ++q) T.product(M[k], M[k], M[q], M[q], mzM(q) * mzM(k));
    for (int a = 0; a <= 2 * L - 2; ++a)
      for (int k = 0; k <= 2 * L - 2; ++k) {
        const double w = rM(a) * rM(k) / 2;
        // The first product is J+ J- and the second J- J+. Both are needed: for l = 0 in the P-P
        // sector they give 0.5 on one orbital each, which with 0.25 from Jz Jz makes j(j+1) =
        // 0.75.
        T.product(M[a + 1], M[a], M[k], M[k + 1], w);
        T.product(M[a], M[a + 1], M[k + 1], M[k], w);
      }
    for (int k = 0; k <= 2 * L - 1; ++k)
      for (int q = 0; q <= 2 * L + 1; ++q) T.product(M[k], M[k], P[q], P[q], mzP(q) * mzM(k));
    for (int k = 0; k <= 2 * L - 2; ++k)
      for (int q = 0; q <= 2 * L; ++q) {
        const double w = rM(k) * rP(q) / 2;
        T.product(M[k + 1], M[k], P[q], P[q + 1], w);
        T.product(M[k], M[k + 1], P[q + 1], P[q], w);
      }
    for (int i = 0; i <= 2 * L + 1; ++i)
      for (int k = 0; k <= 2 * L - 1; ++k) T.product(P[i], P[i], M[k], M[k], mzM(k) * mzP(i));
    for (int u = 0; u <= 2 * L; ++u)
      for (int k = 0; k <= 2 * L - 2; ++k) {
        const double w = rP(u) * rM(k) / 2;
        T.product(P[u + 1], P[u], M[k], M[k + 1], w);
        T.product(P[u], P[u + 1], M[k + 1], M[k], w);
      }
  }
  for (int j = 0; j <= 2 * L + 1; ++j)
    for (int k = 0; k <= 2 * L + 1; ++k) T.product(P[j], P[j], P[k], P[k], mzP(k) * mzP(j));
  for (int a = 0; a <= 2 * L; ++a)
    for (int k = 0; k <= 2 * L; ++k) {
      const double w = rP(a) * rP(k) / 2;
      T.product(P[a + 1], P[a], P[k], P[k + 1], w);
      T.product(P[a], P[a + 1], P[k + 1], P[k], w);
    }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// Diagonal in this basis, as l.s = (j(j+1) - l(l+1) - 3/4)/2. For l = 1 the two M orbitals get -1
// and the four P orbitals 0.5, so the sum over the shell is zero. Dividing by 2.0 keeps the half
// for odd values.
int CreateOperatorldotsjjz(uint32_t NF, uint32_t l, const uint16_t* M, const uint16_t* P, OperatorType* out) {
  SetUp(out, "l.s", NF, false, false);
  const Terms T{out};
  const int L = int(l);
  for (int k = 0; k <= 2 * L - 1; ++k) T.one(M[k], M[k], -(L + 1) / 2.0);
  for (int k = 0; k <= 2 * L + 1; ++k) T.one(P[k], P[k], L / 2.0);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}
