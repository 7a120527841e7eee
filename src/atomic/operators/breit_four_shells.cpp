// Angular part of the Breit interaction of four relativistic shells.
#include "atomic/operators/breit_four_shells.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "manybody/operator/ladder.h"
#include "numeric/special/wigner.h"

namespace {

// Expands one four-shell Breit term into two-body ladder products on the modes of four index
// lists. For each multipole order k it takes a radial value from E or D by the parity of l1 + l3 +
// k, multiplies it by the reduced coefficients of shell pairs 1, 3 and 2, 4 and by two 3j symbols,
// and adds a term for each allowed set of m values. BreitOrderCounts repeats the same k range and
// parity test so that callers can size E and D, so the two must change together. Angular momenta
// are held doubled, which keeps half-integers exact.
int BreitL(int kappa) { return kappa > 0 ? kappa : -kappa - 1; }
// Equals BreitL(-kappa), the l of the small component: kappa -1 gives 1 and kappa 2 also gives 1.
int BreitLBar(int kappa) { return kappa > 0 ? kappa - 1 : -kappa; }

// Reduced coefficient of shells a, b for order k; 0 for an odd parity number p.
double BreitReduced(int kappaA, int kappaB, int k, int p) {
  if (p % 2 != 0) return 0.0;
  const int tja = 2 * std::abs(kappaA) - 1, tjb = 2 * std::abs(kappaB) - 1;
  // Since |kappa| = j + 1/2, this is (-1)^(j + 1/2): kappa -1 gives -1 and kappa -2 gives +1.
  const double sign = (std::abs(kappaA) % 2 == 0) ? 1.0 : -1.0;
  return sign * std::sqrt((tja + 1.0) * (tjb + 1.0)) * ThreeJSymbolHalf(tja, -1, tjb, 1, 2 * k, 0);
}

}  // namespace

void BreitOrderCounts(int kappa1, int kappa2, int kappa3, int kappa4, unsigned& even, unsigned& odd) {
  const int tj1 = 2 * std::abs(kappa1) - 1, tj2 = 2 * std::abs(kappa2) - 1, tj3 = 2 * std::abs(kappa3) - 1,
            tj4 = 2 * std::abs(kappa4) - 1;
  // The triangle rule must hold for both pairs. Kappas -1, -2, -2, -1 have doubled j of 1, 3, 3,
  // 1, so k runs from 2/2 = 1 to 4/2 = 2; with l1 + l3 = 1 that is one even and one odd order.
  const int kmin = std::max(std::abs(tj1 - tj3), std::abs(tj2 - tj4)) / 2;
  const int kmax = std::min(tj1 + tj3, tj2 + tj4) / 2;
  even = odd = 0;
  for (int k = kmin; k <= kmax; ++k) ((BreitL(kappa1) + BreitL(kappa3) + k) % 2 == 0 ? even : odd)++;
}

int CreateOperatorBreitFourShells(unsigned NF, int kappa1, int kappa2, int kappa3, int kappa4, const uint16_t* list1,
                                  const uint16_t* list2, const uint16_t* list3, const uint16_t* list4, const double* E,
                                  const double* D, OperatorType* O) {
  InitNamedOperator(O, "Breit Operator");
  O->NFermion = NF;
  O->NWord = NF == 0 ? 0 : (NF + 7) / 8;
  InitOperatorFixedLength(O, 2, 8);
  InitOperatorFixedLength(O, 4, 8);
  const int tj1 = 2 * std::abs(kappa1) - 1, tj2 = 2 * std::abs(kappa2) - 1, tj3 = 2 * std::abs(kappa3) - 1,
            tj4 = 2 * std::abs(kappa4) - 1;
  const int l1 = BreitL(kappa1), l2 = BreitL(kappa2), l3 = BreitL(kappa3), l4 = BreitL(kappa4);
  const int kmin = std::max(std::abs(tj1 - tj3), std::abs(tj2 - tj4)) / 2;
  const int kmax = std::min(tj1 + tj3, tj2 + tj4) / 2;
  size_t nextE = 0, nextD = 0;
  for (int k = kmin; k <= kmax; ++k) {
    double X, e1, e2;
    if ((l1 + l3 + k) % 2 == 0) {
      // The position advances even if the order is skipped below for P = 0, which keeps later
      // orders aligned with their values.
      X = E[nextE++];
      e1 = BreitReduced(kappa1, kappa3, k, l1 + l3 + k);
      e2 = BreitReduced(kappa2, kappa4, k, l2 + l4 + k);
    } else {
      X = D[nextD++];
      // The barred l differs from l by one, so the parity number is even exactly where l1 + l3 + k
      // is odd. If l2 + l4 has the other parity than l1 + l3, e2 is 0 and the order drops out.
      e1 = BreitReduced(kappa1, kappa3, k, BreitLBar(kappa1) + l3 + k);
      e2 = BreitReduced(kappa2, kappa4, k, BreitLBar(kappa2) + l4 + k);
    }
    const double P = -0.5 * e1 * e2;
    if (P == 0.0) continue;
    for (int tm1 = -tj1; tm1 <= tj1; tm1 += 2)
      for (int tm2 = -tj2; tm2 <= tj2; tm2 += 2) {
        const int tM = tm1 + tm2;
        // The bounds keep tm4 = tM - tm3 within -tj4 to tj4. With tM = 2, tj3 = 3 and tj4 = 1, tm3
        // takes 1 and 3, giving tm4 = 1 and -1.
        for (int tm3 = std::max(-tj3, tM - tj4); tm3 <= std::min(tj3, tM + tj4); tm3 += 2) {
          const int tm4 = tM - tm3, tq = tm1 - tm3;
          const int phase = (tj1 + tj2 + 2 * k - tm1 - tm2 - tq) / 2;
          const double A = P * ThreeJSymbolHalf(tj1, -tm1, 2 * k, tq, tj3, tm3) *
                           ThreeJSymbolHalf(tj2, -tm2, 2 * k, -tq, tj4, tm4) * ((phase % 2 == 0) ? 1.0 : -1.0);
          if (std::fabs(A) <= 2.220446049250313e-16) continue;
          // (tj + tm) / 2 counts modes from m = -j upwards: for tj = 3, tm of -3, -1, 1, 3 gives
          // 0, 1, 2, 3.
          const uint16_t s[4] = {list4[(tj4 + tm4) / 2], list3[(tj3 + tm3) / 2],
                                 static_cast<uint16_t>(list2[(tj2 + tm2) / 2] | kCreationBit),
                                 static_cast<uint16_t>(list1[(tj1 + tm1) / 2] | kCreationBit)};
          RealOperatorAddLaderNormalOrder(O, s, 4, A * X, QDetNotOrderedFcFaBcBa);
        }
      }
  }
  // Different orders k can add to the same ladder product and cancel, so small remainders are
  // removed once all orders are in.
  OperatorRemoveSmallValues(O, 2.220446049250313e-14);
  return 0;
}
