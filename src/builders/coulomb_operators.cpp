// Coulomb operators of ls and kappa shells from Slater integrals.
#include "builders/coulomb_operators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "manybody/operator/ladder.h"
#include "numeric/special/wigner.h"

namespace {

// Angular products at most this are not inserted.
constexpr double kAngularZero = 2.220446049250313e-16;
// Final chop of the accumulated terms (absolute, independent of the size of the integrals).
constexpr double kCoulombChop = 2.220446049250313e-14;

// Runs first in every builder because it initialises the record; anything added to O earlier would
// be lost.
void SetUpCoulombOperator(unsigned NF, OperatorType* O) {
  InitNamedOperator(O, "Coulomb Operator");
  O->NFermion = NF;
  // Eight modes share a word, rounded up: NF = 10 gives (9 >> 3) + 1 = 2. The min matters only for
  // NF = 0, where NF - 1 wraps to a huge unsigned value and the result has to be 0.
  O->NWord = std::min(((NF - 1) >> 3) + 1, NF);
  InitOperatorFixedLength(O, 2, 8);
  InitOperatorFixedLength(O, 4, 8);
}

// a+(c1) a+(c2) a(a3) a(a4), handed over in application order.
void InsertPair(OperatorType* O, uint16_t c1, uint16_t c2, uint16_t a3, uint16_t a4, double value) {
  // The operator product acts from right to left, so a(a4) comes first in the array and a+(c1)
  // last. The creation bit is what tells a creator from an annihilator of the same mode.
  const uint16_t s[4] = {a4, a3, static_cast<uint16_t>(c2 | kCreationBit), static_cast<uint16_t>(c1 | kCreationBit)};
  RealOperatorAddLaderNormalOrder(O, s, 4, value, QDetNotOrderedFcFaBcBa);
}

// c^k(l m; l' m'), taken as 0 without evaluation when k < |m - m'|.
double SlaterC(int k, int l, int m, int lp, int mp) {
  // A change of m larger than k cannot be carried by a multipole of rank k, so the loops may ask
  // for any m and m' without testing this themselves.
  if (k < std::abs(m - mp)) return 0.0;
  return SlaterCoefficientC(k, l, m, lp, mp);
}

// Holds pointers only; the lists belong to the caller and must live until the builder returns. l
// is signed because the loops run m from -l and the builders take differences of two l.
struct LsShell {
  int l;
  const uint16_t* dn;
  const uint16_t* up;
  // Spin 0 is up (the second list of the pair), 1 down.
  uint16_t mode(int m, int spin) const { return spin == 0 ? up[m + l] : dn[m + l]; }
};

// f c^k(l1 m1; l3 m3) c^k(l4 m4; l2 m2) X^k a+(1 m1 s') a+(2 m2 s) a(3 m3 s') a(4 m4 s) for
// k = kFirst, kFirst + 2, ..., kLast; X[q] belongs to the q-th k.
void AddLsPart(OperatorType* O, const LsShell& P1, const LsShell& P2, const LsShell& P3, const LsShell& P4, double f,
               int kFirst, int kLast, const double* X) {
  // X is read relative to kFirst: for a G table with l = 1 and l = 2 the loop starts at k = 1 and
  // X[0] is G1. If kLast is below kFirst nothing is added and X is not read.
  for (int k = kFirst, q = 0; k <= kLast; k += 2, ++q) {
    for (int m1 = -P1.l; m1 <= P1.l; ++m1)
      for (int m2 = -P2.l; m2 <= P2.l; ++m2) {
        const int M = m1 + m2;
        // The total m is conserved, so m3 fixes m4. The limits keep m4 inside shell 4: with l3 =
        // 1, l4 = 2 and M = 3 only m3 = 1 is left, giving m4 = 2. Without them mode() would index
        // outside the list.
        for (int m3 = std::max(-P3.l, M - P4.l); m3 <= std::min(P3.l, M + P4.l); ++m3) {
          const int m4 = M - m3;
          const double p = f * SlaterC(k, P1.l, m1, P3.l, m3) * SlaterC(k, P4.l, m4, P2.l, m2);
          // The threshold looks at the angular part before the integral is multiplied in, so the
          // size of X does not decide which terms are kept. Written as a negated >, it would also
          // skip a NaN.
          if (!(std::fabs(p) > kAngularZero)) continue;
          const double v = p * X[q];
          // The interaction does not touch spin: 1 and 3 share sp, 2 and 4 share s, so each
          // orbital combination gives four terms.
          for (int sp = 0; sp < 2; ++sp)
            for (int s = 0; s < 2; ++s)
              InsertPair(O, P1.mode(m1, sp), P2.mode(m2, s), P3.mode(m3, sp), P4.mode(m4, s), v);
        }
      }
  }
}

// In C++ -3 % 2 is -1; the shift brings the result back to 0 or 1, which the sign rule needs
// because m + m' can be negative.
int Parity(int x) { return ((x % 2) + 2) % 2; }

// d^k between (l, 2j, 2m) and (l', 2j', 2m'), the orbital momenta given explicitly (the old
// one-shell form takes the small-component momentum in their place).
double CoefficientJJ(int k, int l, int tj, int tm, int lp, int tjp, int tmp) {
  // tm and tmp are both odd, so their sum is even and the halving is exact.
  const double sign = Parity(l + lp + 1 + (tm + tmp) / 2) == 0 ? 1.0 : -1.0;
  const double root = std::sqrt(static_cast<double>((tj + 1) * (tjp + 1)));
  // Spin component -1/2 first: orbital m + 1/2; then +1/2: orbital m - 1/2.
  const double down =
      ThreeJSymbolHalf(2 * l, tm + 1, 1, -1, tj, -tm) * ThreeJSymbolHalf(2 * lp, tmp + 1, 1, -1, tjp, -tmp);
  // The orbital m can fall outside the shell: l = 0 with tm = 1 would need m = 1. The 3j symbol
  // vanishes there, so the zero test also keeps such an m from reaching SlaterC.
  const double a = down == 0.0 ? 0.0 : down * SlaterC(k, l, (tm + 1) / 2, lp, (tmp + 1) / 2);
  const double up =
      ThreeJSymbolHalf(2 * l, tm - 1, 1, 1, tj, -tm) * ThreeJSymbolHalf(2 * lp, tmp - 1, 1, 1, tjp, -tmp);
  const double b = up == 0.0 ? 0.0 : up * SlaterC(k, l, (tm - 1) / 2, lp, (tmp - 1) / 2);
  return sign * root * (a + b);
}

// l and tj are separate fields because the same list can be used with a different orbital
// momentum. Positions run over m = -j .. j: with tj = 3, tm = -3, -1, 1, 3 map to 0, 1, 2, 3.
struct KappaShell {
  int l;   // orbital momentum used in the coefficients
  int tj;  // 2j
  const uint16_t* index;
  uint16_t mode(int tm) const { return index[(tj + tm) / 2]; }
};

KappaShell Shell(int kappa, const uint16_t* index) { return KappaShell{KappaL(kappa), KappaTwoJ(kappa), index}; }

// f d^k(1 m1; 3 m3) d^k(4 m4; 2 m2) X a+(1 m1) a+(2 m2) a(3 m3) a(4 m4) for one k.
void AddJjTerms(OperatorType* O, const KappaShell& P1, const KappaShell& P2, const KappaShell& P3,
                const KappaShell& P4, double f, int k, double X) {
  for (int tm1 = -P1.tj; tm1 <= P1.tj; tm1 += 2)
    for (int tm2 = -P2.tj; tm2 <= P2.tj; tm2 += 2) {
      const int tM = tm1 + tm2;
      // The same restriction as in AddLsPart, in doubled units. tM is even and tj odd, so
      // whichever bound wins is odd, and steps of 2 stay on valid half-integer m.
      for (int tm3 = std::max(-P3.tj, tM - P4.tj); tm3 <= std::min(P3.tj, tM + P4.tj); tm3 += 2) {
        const int tm4 = tM - tm3;
        const double v = f * CoefficientJJ(k, P1.l, P1.tj, tm1, P3.l, P3.tj, tm3) *
                         CoefficientJJ(k, P4.l, P4.tj, tm4, P2.l, P2.tj, tm2);
        // X is left out of this test and multiplied in only on insertion. Unlike AddLsPart this
        // function handles a single k, because the kappa builders skip some k and have to pair the
        // integrals themselves.
        if (!(std::fabs(v) > kAngularZero)) continue;
        InsertPair(O, P1.mode(tm1), P2.mode(tm2), P3.mode(tm3), P4.mode(tm4), v * X);
      }
    }
}

}  // namespace

double CoulombCoefficientJJ(int k, int kappa, int twoM, int kappa2, int twoM2) {
  return CoefficientJJ(k, KappaL(kappa), KappaTwoJ(kappa), twoM, KappaL(kappa2), KappaTwoJ(kappa2), twoM2);
}

// ---- ls shells -------------------------------------------------------------------------------------

int CreateOperatorCoulombSingleShell(unsigned NF, unsigned l, const uint16_t* listDn, const uint16_t* listUp,
                                     const double* F, OperatorType* O) {
  SetUpCoulombOperator(NF, O);
  const LsShell s{int(l), listDn, listUp};
  // The physical order is 1/2 a+(1) a+(2) a(4) a(3). InsertPair takes a(3) a(4) instead, and
  // swapping two annihilators changes the sign, hence -0.5.
  AddLsPart(O, s, s, s, s, -0.5, 0, 2 * int(l), F);
  OperatorRemoveSmallValues(O, kCoulombChop);
  return 0;
}

int CreateOperatorCoulombTwoShellsConstantOccupation(unsigned NF, unsigned lA, unsigned lB, const uint16_t* listDnA,
                                                     const uint16_t* listUpA, const uint16_t* listDnB,
                                                     const uint16_t* listUpB, const double* F, const double* G,
                                                     OperatorType* O) {
  SetUpCoulombOperator(NF, O);
  const LsShell A{int(lA), listDnA, listUpA}, B{int(lB), listDnB, listUpB};
  // The direct part returns each electron to its own shell and the next line exchanges them. Only
  // the order A, B is summed; the order B, A would give the same terms again, so the factor is -1
  // instead of -0.5.
  AddLsPart(O, A, B, A, B, -1.0, 0, 2 * std::min(A.l, B.l), F);
  AddLsPart(O, A, B, B, A, -1.0, std::abs(A.l - B.l), A.l + B.l, G);
  OperatorRemoveSmallValues(O, kCoulombChop);
  return 0;
}

int CreateOperatorCoulombFourShells(unsigned NF, unsigned lA, unsigned lB, unsigned lC, unsigned lD,
                                    const uint16_t* listDnA, const uint16_t* listUpA, const uint16_t* listDnB,
                                    const uint16_t* listUpB, const uint16_t* listDnC, const uint16_t* listUpC,
                                    const uint16_t* listDnD, const uint16_t* listUpD, const double* R,
                                    OperatorType* O) {
  SetUpCoulombOperator(NF, O);
  const LsShell A{int(lA), listDnA, listUpA}, B{int(lB), listDnB, listUpB}, C{int(lC), listDnC, listUpC},
      D{int(lD), listDnD, listUpD};
  const int kmin = std::max(std::abs(A.l - C.l), std::abs(B.l - D.l));
  const int kmax = std::min(A.l + C.l, B.l + D.l);
  // Only this one ordering is added. Neither the swapped pair (B, A from D, C) nor the Hermitian
  // conjugate is included, so a caller who needs them has to add them with further calls.
  AddLsPart(O, A, B, C, D, -0.5, kmin, kmax, R);
  OperatorRemoveSmallValues(O, kCoulombChop);
  return 0;
}

// ---- kappa shells ------------------------------------------------------------------------------------

int CreateOperatorCoulombFourRelativisticShells(unsigned NF, int kappa1, int kappa2, int kappa3, int kappa4,
                                                const uint16_t* index1, const uint16_t* index2,
                                                const uint16_t* index3, const uint16_t* index4, const double* R,
                                                OperatorType* O) {
  SetUpCoulombOperator(NF, O);
  const KappaShell P1 = Shell(kappa1, index1), P2 = Shell(kappa2, index2), P3 = Shell(kappa3, index3),
                   P4 = Shell(kappa4, index4);
  const int kmin = std::max(std::abs(P1.l - P3.l), std::abs(P2.l - P4.l));
  const int kmax = std::min(P1.l + P3.l, P2.l + P4.l);
  const int lower = std::max(std::abs(P1.tj - P3.tj), std::abs(P2.tj - P4.tj));
  const int upper = std::min(P1.tj + P3.tj, P2.tj + P4.tj);
  int q = 0;
  for (int k = kmin; k <= kmax; k += 2) {
    // The l rule can allow a k that the j rule forbids, and q must not advance for it. Four shells
    // of kappa = 1 have l = 1 and 2j = 1: the loop visits k = 0 and 2, but 2k = 4 exceeds upper =
    // 2, so only R[0] is read.
    if (2 * k < lower || 2 * k > upper) continue;
    AddJjTerms(O, P1, P2, P3, P4, -0.5, k, R[q++]);
  }
  OperatorRemoveSmallValues(O, kCoulombChop);
  return 0;
}

int CreateOperatorCoulombSingleRelativisticShell(unsigned NF, int kappa, const uint16_t* index, const double* F,
                                                 OperatorType* O) {
  SetUpCoulombOperator(NF, O);
  const KappaShell s = Shell(kappa, index);
  // tj is odd, so the last k is tj - 1: for kappa = -2, tj = 3 and the loop reads F[0] and F[1]
  // for k = 0 and 2.
  for (int k = 0; k <= s.tj - 1; k += 2) AddJjTerms(O, s, s, s, s, -0.5, k, F[k / 2]);
  OperatorRemoveSmallValues(O, kCoulombChop);
  return 0;
}

int CreateOperatorCoulombTwoRelativisticShellsConstantOccupation(unsigned NF, int kappaA, int kappaB,
                                                                 const uint16_t* indexA, const uint16_t* indexB,
                                                                 const double* F, const double* G, OperatorType* O) {
  SetUpCoulombOperator(NF, O);
  const KappaShell A = Shell(kappaA, indexA), B = Shell(kappaB, indexB);
  for (int k = 0; k <= std::min(A.tj, B.tj); k += 2) AddJjTerms(O, A, B, A, B, -1.0, k, F[k / 2]);
  int q = 0;
  for (int k = std::abs(A.l - B.l); k <= (A.tj + B.tj) / 2; k += 2) {
    // Starting from |lA - lB| fixes the parity of k, but that start can lie below |jA - jB|. For
    // kappa = 1 and -2 both l are 1, so k = 0 is skipped because |1 - 3|/2 = 1, and G[0] belongs
    // to k = 2.
    if (k < std::abs(A.tj - B.tj) / 2) continue;
    AddJjTerms(O, A, B, B, A, -1.0, k, G[q++]);
  }
  OperatorRemoveSmallValues(O, kCoulombChop);
  return 0;
}

int CreateOperatorCoulombSingleRelativisticShellOld(unsigned NF, int kappa, const uint16_t* index, const double* FLL,
                                                    const double* FSS, const double* FLS, OperatorType* O) {
  SetUpCoulombOperator(NF, O);
  const int tj = KappaTwoJ(kappa);
  const int l = KappaL(kappa);
  // The two orbital momenta of one j add up to 2j: kappa = -2 has l = 1 and lt = 2, kappa = 1 has
  // l = 1 and lt = 0. Both components share the same modes; only l in the coefficients differs.
  const int lt = tj - l;
  const KappaShell large{l, tj, index}, small{lt, tj, index};
  for (int k = 0; k <= 2 * l; k += 2) AddJjTerms(O, large, large, large, large, -0.5, k, FLL[k / 2]);
  for (int k = 0; k <= 2 * lt; k += 2) AddJjTerms(O, small, small, small, small, -0.5, k, FSS[k / 2]);
  // The pair (m1, m3) with the large and (m4, m2) with the small component, both orders at once.
  for (int k = 0; k <= 2 * std::min(l, lt); k += 2) AddJjTerms(O, large, small, large, small, -1.0, k, FLS[k / 2]);
  OperatorRemoveSmallValues(O, kCoulombChop);
  return 0;
}
