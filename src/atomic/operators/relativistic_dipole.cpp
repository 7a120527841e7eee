// Relativistic dipole operator: Clebsch-Gordan couplings of the spin components and Gaunt
// coefficients of the orbital parts, large and small components alike.
#include "atomic/operators/relativistic_dipole.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "atomic/radial/multipole_integrals.h"
#include "numeric/special/wigner.h"

namespace {

// CG(l, ml, ms; j, m) with ml, ms, m doubled (twoML, twoMS, twoM) and j doubled.
double DipoleClebschGordan(int l, int twoML, int twoMS, int twoJ, int twoM) {
  // At the edges of a multiplet one spin term needs an ml that does not exist. For l = 0, j = 1/2,
  // m = 1/2 the spin-down term asks for twoML = 2, which exceeds 2l = 0 and gives zero.
  if (std::abs(twoML) > 2 * l || std::abs(twoM) > twoJ) return 0.0;
  // The phase is (-1)^(l - 1/2 + m). twoM is odd, so the sum is even and its remainder by 4 is 0
  // or +-2, also when negative: l = 1, twoM = -1 gives 0 and +1, while l = 0, twoM = -1 gives -2
  // and -1.
  const double sign = ((2 * l + twoM - 1) % 4 == 0) ? 1.0 : -1.0;
  return sign * std::sqrt(twoJ + 1.0) * ThreeJSymbolHalf(2 * l, twoML, 1, twoMS, twoJ, -twoM);
}

// Y^q(l, ml; l', ml') (integer ml).
double DipoleGaunt(int q, int l, int ml, int lp, int mlp) {
  if (std::abs(ml) > l || std::abs(mlp) > lp) return 0.0;
  // The phase (-1)^ml comes from the conjugated first harmonic, which is why ml enters the second
  // 3j symbol below with its sign reversed.
  const double sign = (std::abs(ml) % 2 == 0) ? 1.0 : -1.0;
  // The 3j symbol with zero projections vanishes unless l and lp differ by one. The other one
  // needs ml = q + mlp, so q = 1 and mlp = 0 couple only to ml = 1.
  return sign * std::sqrt(3.0 * (2 * l + 1) * (2 * lp + 1) / 12.566370614359172) *
         ThreeJSymbolHalf(2 * l, 0, 2, 0, 2 * lp, 0) * ThreeJSymbolHalf(2 * l, -2 * ml, 2, 2 * q, 2 * lp, 2 * mlp);
}

// Turns the spherical components q = -1, 0, 1 into a real Cartesian combination without its
// prefactor, which DipoleMatrixElement applies. Any mu other than 1 or 2 ends in the q = 0 branch,
// so the range of mu has to be checked before this point.
double DipoleAngular(unsigned mu, int l, int ml, int lp, int mlp) {
  if (mu == 1) return DipoleGaunt(-1, l, ml, lp, mlp) - DipoleGaunt(1, l, ml, lp, mlp);
  if (mu == 2) return DipoleGaunt(-1, l, ml, lp, mlp) + DipoleGaunt(1, l, ml, lp, mlp);
  return DipoleGaunt(0, l, ml, lp, mlp);
}

// S(la, lb): spin-up term first; ml = m -+ 1/2 (doubled m odd, so (2m -+ 1)/2 exact).
double DipoleSpinSum(unsigned mu, int la, int lb, int twoJA, int twoJB, int twoMA, int twoMB) {
  // The angular part does not act on spin, so spin-up pairs only with spin-up and spin-down only
  // with spin-down; there are no cross terms.
  const double up = DipoleClebschGordan(la, twoMA - 1, 1, twoJA, twoMA) *
                    DipoleClebschGordan(lb, twoMB - 1, 1, twoJB, twoMB) *
                    DipoleAngular(mu, la, (twoMA - 1) / 2, lb, (twoMB - 1) / 2);
  const double down = DipoleClebschGordan(la, twoMA + 1, -1, twoJA, twoMA) *
                      DipoleClebschGordan(lb, twoMB + 1, -1, twoJB, twoMB) *
                      DipoleAngular(mu, la, (twoMA + 1) / 2, lb, (twoMB + 1) / 2);
  return up + down;
}

// Orbital momentum of the large component: kappa = -1 gives 0, while kappa = 1 and kappa = -2 both
// give 1.
int DipoleLargeL(int kappa) { return kappa > 0 ? kappa : -kappa - 1; }
// The small component has the l that the large one has for -kappa: kappa = -1 gives 1, kappa = 1
// gives 0.
int DipoleSmallL(int kappa) { return kappa > 0 ? kappa - 1 : -kappa; }

// Adds d a+(p) a(q) to O by way of a temporary one-term operator, which is freed before returning.
void DipoleAddPair(OperatorType* O, unsigned NF, unsigned p, unsigned q, double d) {
  OperatorType T;
  char name[256];
  std::snprintf(name, sizeof name, "Number operator a^{+}_(%i) a_(%i)", int(p), int(q));
  InitNamedOperator(&T, name);
  T.NFermion = NF;
  // T takes the mode count and word count of O, so that both operators describe the same set of
  // modes.
  T.NWord = O->NWord;
  InitOperatorFixedLength(&T, 2, 8);
  // The bit 0x8000 marks a creation operator, so mode numbers must stay below it. The annihilator
  // of q comes first in the array and the creator of p second.
  const uint16_t s[2] = {static_cast<uint16_t>(q), static_cast<uint16_t>(p | 0x8000u)};
  RealOperatorAddLader(&T, s, 2, 1.0);
  OperatorAdd(O, T, d, 0.0);
  FreeOperator(&T);
}

}  // namespace

double DipoleMatrixElement(double dE, double IG, double IF, unsigned mu, int kappaA, int kappaB, int twoMA, int twoMB) {
  if (mu == 0) {
    std::printf("Case 0 not yet implemented");
    std::fflush(stdout);
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (mu > 3) {
    std::printf(
        "Are you kidding me?\n mu is a covariant index, so it should take values between zero and three, but you gave "
        "me %d.\n What do you expect me to do with that?\n I could invent some extra dimensions...\nActually that would "
        "be fun to do.\n",
        int(mu));
    std::fflush(stdout);
    return std::numeric_limits<double>::quiet_NaN();
  }
  // The z factor is sqrt(2) times the one shared by x and y, because x and y each combine two
  // spherical components and z uses one.
  const double c = mu == 3 ? 2.046653415892977 : 1.4472025091165353;
  // j follows from kappa as |kappa| - 1/2, doubled here to stay an integer: kappa = -2 gives 3,
  // that is j = 3/2.
  const int twoJA = 2 * std::abs(kappaA) - 1, twoJB = 2 * std::abs(kappaB) - 1;
  // Large and small parts share j and m and differ only in l, so the same spin sum serves both.
  const double large = DipoleSpinSum(mu, DipoleLargeL(kappaA), DipoleLargeL(kappaB), twoJA, twoJB, twoMA, twoMB);
  const double small = DipoleSpinSum(mu, DipoleSmallL(kappaA), DipoleSmallL(kappaB), twoJA, twoJB, twoMA, twoMB);
  return c * dE * (IG * large + IF * small);
}

void CreateRelativisticDipoleOperator(OperatorType* O, std::vector<Interpolation::InterpolatingFunction*> G,
                                      std::vector<Interpolation::InterpolatingFunction*> F,
                                      std::vector<double> energies, unsigned mu,
                                      std::vector<std::vector<unsigned>> indices, std::vector<int> kappas,
                                      unsigned NF) {
  InitNamedOperator(O, "Dipole operator");
  O->NFermion = NF;
  // One byte holds eight modes, rounded up: NF = 8 needs one, NF = 9 needs two.
  O->NWord = NF == 0 ? 0 : (NF + 7) / 8;
  InitOperatorFixedLength(O, 2, 8);
  // The shortest list sets the number of orbitals, so lists of unequal length never lead to a read
  // past an end.
  const size_t n = std::min({G.size(), F.size(), energies.size(), indices.size(), kappas.size()});
  // Each unordered pair is visited once; the second DipoleAddPair call below supplies the reverse
  // order. A pair a = b would carry an energy difference of zero.
  for (size_t a = 0; a < n; ++a)
    for (size_t b = a + 1; b < n; ++b) {
      // The radial integrals depend only on the two orbitals, so they are computed outside the
      // loops over sub-states.
      const double IG = Quad::GetMultipoleIntegral(*G[a], *G[b], 1, 3);
      const double IF = Quad::GetMultipoleIntegral(*F[a], *F[b], 1, 3);
      const double dE = energies[a] - energies[b];
      const int twoJA = 2 * std::abs(kappas[a]) - 1, twoJB = 2 * std::abs(kappas[b]) - 1;
      for (size_t s = 0; s < indices[a].size(); ++s)
        for (size_t t = 0; t < indices[b].size(); ++t) {
          // The position in the list fixes m: for kappa = -2 the four entries get twoM = -3, -1,
          // 1, 3. Reordering a mode list would therefore assign its modes to the wrong sub-states.
          const int twoMA = -twoJA + 2 * static_cast<int>(s), twoMB = -twoJB + 2 * static_cast<int>(t);
          const double d = DipoleMatrixElement(dE, IG, IF, mu, kappas[a], kappas[b], twoMA, twoMB);
          const unsigned p = indices[a][s], q = indices[b][t];
          DipoleAddPair(O, NF, p, q, d);
          DipoleAddPair(O, NF, q, p, -d);
        }
    }
}
