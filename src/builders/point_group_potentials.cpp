// Crystal-field potentials of point groups as harmonic expansions: the level energies (and the
// couplings between levels of equal symmetry) of a shell become the coefficients A_kq.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "builders/crystal_field.h"

namespace {

// Turns a point-group name, an angular momentum L and a few level parameters into a list of (k, q,
// A_kq) terms. Build picks a table by group and L, and the table writes its terms through
// ExpansionWriter, which forms linear combinations of the parameters and notes the highest one
// with a nonzero coefficient. Run serves two callers: one wants the expansion, the other only the
// number of parameters, found by running the same table on zeros. PotentialGroupHint stands apart
// and turns an unusable group name into advice.
constexpr int kMaxParameters = 6;

// Collects the terms; records the highest parameter a table reads.
class ExpansionWriter {
 public:
  // Both pointers are borrowed and must outlive the writer; p must hold as many values as the
  // longest coefficient list, at most kMaxParameters.
  ExpansionWriter(const double* p, HarmonicsExpansion* out) : p_(p), out_(out) {}

  // A real term sum_i c_i p_i.
  void Real(int k, int q, std::initializer_list<double> c) { Emit(k, q, Combine(c), 0.0); }
  // A complex term with real and imaginary linear combinations; `re` may be given as a value.
  void Emit(int k, int q, double re, double im) {
    // The four arrays grow in step, one entry per term. Real terms store an Im of 0 too, so the
    // indices still agree when another term is complex.
    out_->k.push_back(k);
    out_->q.push_back(q);
    out_->Re.push_back(re);
    out_->Im.push_back(im);
    ++out_->N;
  }
  double Combine(std::initializer_list<double> c) {
    double sum = 0.0;
    int i = 0;
    for (double x : c) {
      // A zero is a placeholder and does not count: {0, a, -a} raises used_ to 3. A list may stop
      // early; the parameters after its end add nothing. The test looks at coefficients and not at
      // p, so the count is right even for all-zero parameters.
      if (x != 0.0) used_ = std::max(used_, i + 1);
      sum += x * p_[i++];
    }
    return sum;
  }
  int used() const { return used_; }

 private:
  const double* p_;
  HarmonicsExpansion* out_;
  // Every table reads the first parameter, so 1 is the least count, which leaves 0 free to mean
  // failure.
  int used_ = 1;
};

// Build returns a failure before it writes any term, so only Built comes with an expansion.
// DependsOnSettings means the result changes with the choice of axes and a name such as D3hx must
// be given.
enum class Outcome { Built, NotYetImplemented, UnknownGroup, UnknownMomentum, DependsOnSettings };

// The groups that have tables, in the order a list of them reads best.
constexpr const char* kTabulatedGroups[] = {"C1",   "Ci",   "R3",   "C4v",  "D4h",  "D2h", "D3hx",
                                            "D3hy", "D3h",  "D3d",  "D3dA", "D3dB", "D3dC", "D3dD",
                                            "D3dE", "T",    "Th",   "Td",   "O",    "Oh"};

// Groups known by name whose potentials have no tables yet.
constexpr const char* kUntabulatedGroups[] = {"Cs",  "C2",  "C3",  "C4",  "C5",  "C6",  "C2v", "C3v", "C5v", "C6v",
                                              "C2h", "C3h", "C4h", "C5h", "C6h", "D2",  "D3",  "D4",  "D5",  "D6",
                                              "D5h", "D6h", "D2d", "D4d", "D5d", "D6d", "I",   "Ih"};

bool Untabulated(const std::string& group) {
  for (const char* name : kUntabulatedGroups)
    if (group == name) return true;
  return false;
}

std::string Lower(const std::string& s) {
  std::string t = s;
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// Edits (insert, delete, replace) from a to b.
size_t EditDistance(const std::string& a, const std::string& b) {
  // One row is enough: before round i, row[j] is the distance from the first i - 1 characters of a
  // to the first j of b. For "oh" and "th" it goes 0 1 2, then 1 1 2, then 2 2 1, and the last
  // entry, 1, is the result.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The next column needs this old value as its diagonal neighbour, so it is saved before
      // row[j] is overwritten.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// The k = 0 row is the mean energy weighted by degeneracy, so its coefficients sum to 1; in the
// other rows the coefficients of the level energies sum to 0, so equal levels leave only A_00.
// Energies 3 and 0 give A_00 = 1 and A_20 = 5. The tables below keep both sums, a quick check
// after an edit.
void C4vL1(ExpansionWriter& w) {
  w.Real(0, 0, {1.0 / 3, 2.0 / 3});
  w.Real(2, 0, {5.0 / 3, -5.0 / 3});
}

// minusFirst changes only the order in which q = -4 and q = 4 are stored; their values are equal.
void C4vL2(ExpansionWriter& w, bool minusFirst) {
  const double a = 1.2549900398011133;
  w.Real(0, 0, {0.2, 0.2, 0.2, 0.4});
  w.Real(2, 0, {1, -1, -1, 1});
  w.Real(4, 0, {9.0 / 5, 3.0 / 10, 3.0 / 10, -12.0 / 5});
  w.Real(4, minusFirst ? -4 : 4, {0, a, -a});
  w.Real(4, minusFirst ? 4 : -4, {0, a, -a});
}

// The sixth parameter has no weight in the k = 0 row and stands outside the sums to 0, because it
// is a coupling and not a level energy.
void C4vL3(ExpansionWriter& w) {
  const std::initializer_list<double> c44 = {0, 0.8964214570007952, -0.8964214570007952, 1.344632185501193,
                                             -1.344632185501193, 0.6943650748294137};
  const std::initializer_list<double> c64 = {0, 1.042318843458455, -1.042318843458455, -1.302898554323069,
                                             1.302898554323069, -0.6728139203587953};
  w.Real(0, 0, {1.0 / 7, 1.0 / 7, 1.0 / 7, 2.0 / 7, 2.0 / 7});
  w.Real(2, 0, {5.0 / 7, 0, 0, -5.0 / 7, 0, 2.7664166758624407});
  w.Real(4, 0, {9.0 / 7, -1.5, -1.5, 27.0 / 28, 0.75, -0.8299250027587323});
  w.Real(4, 4, c44);
  w.Real(4, -4, c44);
  w.Real(6, 0, {13.0 / 7, 39.0 / 70, 39.0 / 70, -65.0 / 56, -507.0 / 280, -2.5174391750348213});
  w.Real(6, 4, c64);
  w.Real(6, -4, c64);
}

// The expansion of C4vL3 with the second and third parameters exchanged: the q = 0 rows weigh
// those two alike, so only the q = 4 and q = -4 rows differ. The terms are also stored in another
// order, q = 0 first.
void D4hL3(ExpansionWriter& w) {
  const std::initializer_list<double> c44 = {0, -0.8964214570007952, 0.8964214570007952, 1.3446321855011927,
                                             -1.3446321855011927, 0.6943650748294136};
  const std::initializer_list<double> c64 = {0, -1.0423188434584552, 1.0423188434584552, -1.302898554323069,
                                             1.302898554323069, -0.6728139203587954};
  w.Real(0, 0, {1.0 / 7, 1.0 / 7, 1.0 / 7, 2.0 / 7, 2.0 / 7});
  w.Real(2, 0, {5.0 / 7, 0, 0, -5.0 / 7, 0, 2.7664166758624407});
  w.Real(4, 0, {9.0 / 7, -1.5, -1.5, 27.0 / 28, 0.75, -0.8299250027587323});
  w.Real(6, 0, {13.0 / 7, 39.0 / 70, 39.0 / 70, -65.0 / 56, -507.0 / 280, -2.5174391750348213});
  w.Real(4, 4, c44);
  w.Real(4, -4, c44);
  w.Real(6, 4, c64);
  w.Real(6, -4, c64);
}

void D2hL1(ExpansionWriter& w) {
  const double b = 1.0206207261596576;
  w.Real(0, 0, {1.0 / 3, 1.0 / 3, 1.0 / 3});
  w.Real(2, 0, {5.0 / 3, -5.0 / 6, -5.0 / 6});
  w.Real(2, 2, {0, -b, b});
  w.Real(2, -2, {0, -b, b});
}

// Here the coupling is the third of six parameters, hence the 0 in that place of the k = 0 row.
void D2hL2(ExpansionWriter& w) {
  const std::initializer_list<double> c22 = {0, 0, -1.4142135623730951, 0, 0.6123724356957945, -0.6123724356957945};
  const std::initializer_list<double> c42 = {0, 0, 1.6431676725154982, 0, 0.9486832980505138, -0.9486832980505138};
  const double a = 1.2549900398011133;
  w.Real(0, 0, {0.2, 0.2, 0, 0.2, 0.2, 0.2});
  w.Real(2, 0, {-1, 1, 0, -1, 0.5, 0.5});
  w.Real(4, 0, {3.0 / 10, 9.0 / 5, 0, 3.0 / 10, -6.0 / 5, -6.0 / 5});
  w.Real(2, 2, c22);
  w.Real(2, -2, c22);
  w.Real(4, 2, c42);
  w.Real(4, -2, c42);
  w.Real(4, 4, {a, 0, 0, -a});
  w.Real(4, -4, {a, 0, 0, -a});
}

// Any L other than 1 takes the d-shell rows; Build calls this with 1 or 2 only.
void D3hxL12(ExpansionWriter& w, unsigned L) {
  if (L == 1) {
    w.Real(0, 0, {2.0 / 3, 1.0 / 3});
    w.Real(2, 0, {-5.0 / 3, 5.0 / 3});
  } else {
    w.Real(0, 0, {0.2, 0.4, 0.4});
    w.Real(2, 0, {1, -2, 1});
    w.Real(4, 0, {9.0 / 5, 3.0 / 5, -12.0 / 5});
  }
}

void D3hL3(ExpansionWriter& w, bool yAxis) {
  // Changing the axis flips the sign of the q = 6 and q = -6 terms, which equals exchanging the
  // first two levels, since the q = 0 rows weigh those alike.
  const double c = yAxis ? -1.4113063856887045 : 1.4113063856887045;
  w.Real(0, 0, {1.0 / 7, 1.0 / 7, 2.0 / 7, 1.0 / 7, 2.0 / 7});
  w.Real(2, 0, {-25.0 / 28, -25.0 / 28, 15.0 / 14, 5.0 / 7});
  w.Real(4, 0, {9.0 / 14, 9.0 / 14, 3.0 / 7, 9.0 / 7, -3});
  w.Real(6, 0, {-13.0 / 140, -13.0 / 140, -39.0 / 14, 13.0 / 7, 39.0 / 35});
  w.Real(6, 6, {c, -c});
  w.Real(6, -6, {c, -c});
}

// The five trigonal settings of a d shell; `variant` is the letter A .. E.
void D3dL2(ExpansionWriter& w, char variant, HarmonicsExpansion* out) {
  w.Real(0, 0, {0.2, 0.4, 0.4});
  w.Real(2, 0, {1, -1, 0, -2.8284271247461903});
  w.Real(4, 0, {9.0 / 5, -2.0 / 5, -7.0 / 5, 2.8284271247461903});
  // Y is sqrt(2) times X, so the size of A_43 is the same in all five settings and the letter only
  // chooses its phase. The fourth parameter is the coupling.
  const double X = w.Combine({0, 1.1832159566199232, -1.1832159566199232, -0.8366600265340756});
  const double Y = w.Combine({0, 1.6733200530681511, -1.6733200530681511, -1.1832159566199232});
  switch (variant) {
    case 'A':
      // Without this flag Run would drop the imaginary parts.
      out->QComplex = 1;
      // For odd q a real potential needs A_k,-q = -conj(A_kq): A_43 = -X - iX gives X - iX at q =
      // -3. Each case keeps this rule, so change both terms of a pair together.
      w.Emit(4, -3, X, -X);
      w.Emit(4, 3, -X, -X);
      break;
    case 'B':
      out->QComplex = 1;
      w.Emit(4, -3, 0.0, -Y);
      w.Emit(4, 3, -0.0, -Y);
      break;
    case 'C':
      out->QComplex = 1;
      w.Emit(4, -3, 0.0, Y);
      w.Emit(4, 3, -0.0, Y);
      break;
    case 'D':
      w.Emit(4, -3, Y, 0.0);
      w.Emit(4, 3, -Y, 0.0);
      break;
    default:
      w.Emit(4, -3, -Y, 0.0);
      w.Emit(4, 3, Y, 0.0);
      break;
  }
}

// All k = 4 terms follow the difference of the two levels. Levels 0.6 and -0.4 give A_00 = 0.24 -
// 0.24 = 0 and A_40 = 2.1.
void CubicL2(ExpansionWriter& w) {
  const double a = 1.2549900398011133;
  w.Real(0, 0, {0.4, 0.6});
  w.Real(4, 0, {2.1, -2.1});
  w.Real(4, -4, {a, -a});
  w.Real(4, 4, {a, -a});
}

void TetrahedralL3(ExpansionWriter& w, bool withP3) {
  const std::initializer_list<double> c44 = {-0.8964214570007951, 1.3446321855011927, -0.44821072850039756};
  const std::initializer_list<double> c64 = {-1.042318843458455, -1.3028985543230687, 2.3452173977815236};
  w.Real(0, 0, {1.0 / 7, 3.0 / 7, 3.0 / 7});
  w.Real(4, 0, {-1.5, 9.0 / 4, -3.0 / 4});
  w.Real(4, -4, c44);
  w.Real(4, 4, c44);
  w.Real(6, 0, {39.0 / 70, 39.0 / 56, -351.0 / 280});
  w.Real(6, -4, c64);
  w.Real(6, 4, c64);
  // T and Th allow a fourth parameter, which brings in q = 2 and q = 6 with their negatives; the
  // other cubic groups read three.
  if (!withP3) return;
  w.Real(6, -2, {0, 0, 0, 4.053668973023962});
  w.Real(6, 2, {0, 0, 0, 4.053668973023962});
  w.Real(6, 6, {0, 0, 0, -2.7329830640842667});
  w.Real(6, -6, {0, 0, 0, -2.7329830640842667});
}

// group is a copy because the loop may rewrite it: where the setting makes no difference at this
// L, the name is replaced by D3hx or D3d and looked up again. The new name returns in the next
// pass, so there are at most two.
Outcome Build(std::string group, unsigned L, ExpansionWriter& w, HarmonicsExpansion* out) {
  for (;;) {
    if (OneOf(group, {"C1", "Ci", "R3"})) {
      w.Real(0, 0, {1});
      return Outcome::Built;
    }
    if (Untabulated(group)) return Outcome::NotYetImplemented;
    if (OneOf(group, {"C4v", "D4h"})) {
      const bool d4h = group == "D4h";
      if (L == 0)
        w.Real(0, 0, {1});
      else if (L == 1)
        C4vL1(w);
      else if (L == 2)
        C4vL2(w, d4h);
      else if (L == 3)
        d4h ? D4hL3(w) : C4vL3(w);
      else
        return Outcome::UnknownMomentum;
      return Outcome::Built;
    }
    if (group == "D2h") {
      if (L == 0)
        w.Real(0, 0, {1});
      else if (L == 1)
        D2hL1(w);
      else if (L == 2)
        D2hL2(w);
      else
        return Outcome::UnknownMomentum;
      return Outcome::Built;
    }
    if (OneOf(group, {"D3hx", "D3hy", "D3h"})) {
      if (L > 3) return Outcome::UnknownMomentum;
      if (L == 3) {
        // The x and y settings differ in sign at L = 3, so the bare name is refused here, while
        // lower L shares the D3hx tables.
        if (group == "D3h") return Outcome::DependsOnSettings;
        D3hL3(w, group == "D3hy");
        return Outcome::Built;
      }
      if (group != "D3hx") {
        group = "D3hx";
        continue;
      }
      if (L == 0)
        w.Real(0, 0, {1});
      else
        D3hxL12(w, L);
      return Outcome::Built;
    }
    if (group == "D3d") {
      if (L == 0)
        w.Real(0, 0, {1});
      else if (L == 1)
        C4vL1(w);
      else if (L == 2)
        return Outcome::DependsOnSettings;
      else
        return Outcome::UnknownMomentum;
      return Outcome::Built;
    }
    if (OneOf(group, {"D3dA", "D3dB", "D3dC", "D3dD", "D3dE"})) {
      if (L <= 1) {
        group = "D3d";
        continue;
      }
      if (L != 2) return Outcome::UnknownMomentum;
      D3dL2(w, group[3], out);
      return Outcome::Built;
    }
    if (OneOf(group, {"T", "Th", "Td", "O", "Oh"})) {
      if (L <= 1)
        w.Real(0, 0, {1});
      else if (L == 2)
        CubicL2(w);
      else if (L == 3)
        TetrahedralL3(w, group == "T" || group == "Th");
      else
        return Outcome::UnknownMomentum;
      return Outcome::Built;
    }
    return Outcome::UnknownGroup;
  }
}

// Runs the tables; prints the message of a failure unless quiet. *needed: parameters read.
int Run(const char* group, unsigned L, const double* parameters, unsigned count, HarmonicsExpansion* out,
        bool quiet, unsigned* needed) {
  // Missing parameters count as 0 and those past the sixth are ignored. With count 0 the pointer
  // is not read and may be null.
  double p[kMaxParameters] = {0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < count && i < kMaxParameters; ++i) p[i] = parameters[i];
  // The tables fill this local object, so *out stays untouched when there is a failure.
  HarmonicsExpansion e;
  ExpansionWriter w(p, &e);
  const Outcome outcome = Build(group, L, w, &e);
  *needed = outcome == Outcome::Built ? unsigned(w.used()) : 0u;
  if (outcome != Outcome::Built) {
    if (quiet) return 1;
    switch (outcome) {
      case Outcome::NotYetImplemented:
        std::printf("Potential for %s not yet implemented\n", group);
        break;
      case Outcome::UnknownGroup:
        std::printf("Potential for point group %s not implemented\n", group);
        break;
      case Outcome::UnknownMomentum:
        std::printf("Potential for point group %s and angular momentum %i not implemented\n", group, int(L));
        break;
      // Only DependsOnSettings is left; Build returns it for D3h at L = 3 and D3d at L = 2, hence
      // the two messages.
      default:
        if (std::strcmp(group, "D3h") == 0)
          std::printf("Potential for point group %s and angular momentum %i depends on settings, use D3hx or D3hy "
                      "for C2//x or C2//y\n",
                      group, int(L));
        else
          std::printf("Potential for point group %s and angular momentum %i depends on settings, use D3dA (C3//001, "
                      "C2//1-10 C4//111), B (C3//001, C2//100 C4//0t-1), C (C3//001, C2//100 C4//0t1), D "
                      "(C3//001, C2//010 C4//t0-1), E (C3//001, C2//010 C4//t01) or D3dF (C3//111, C2//1-10 "
                      "C4//100)\n",
                      group, int(L));
        break;
    }
    std::fflush(stdout);
    return 1;
  }
  // Real expansions carry no imaginary parts.
  if (e.QComplex == 0) e.Im.clear();
  *out = std::move(e);
  return 0;
}

}  // namespace

int PotentialExpandedOnC(const char* group, unsigned L, const double* parameters, unsigned count,
                         HarmonicsExpansion* out) {
  unsigned needed = 0;
  return Run(group, L, parameters, count, out, false, &needed);
}

unsigned PotentialParameterCount(const char* group, unsigned L) {
  HarmonicsExpansion scratch;
  unsigned needed = 0;
  // A null parameter list is fine with count 0. Success gives at least 1, so 0 says there is no
  // table for this group and L.
  if (Run(group, L, nullptr, 0, &scratch, true, &needed) != 0) return 0;
  return needed;
}

std::string PotentialGroupHint(const char* group) {
  const std::string name = group;
  std::string list;
  const size_t count = sizeof kTabulatedGroups / sizeof kTabulatedGroups[0];
  for (size_t i = 0; i < count; ++i) {
    // A tabulated name needs no advice, and the empty string says so.
    if (name == kTabulatedGroups[i]) return std::string();
    list += i == 0 ? "" : (i + 1 == count ? " and " : ", ");
    list += kTabulatedGroups[i];
  }
  if (Untabulated(name)) return name + " has no tables yet; potentials are tabulated for " + list;
  // The same name in another case first, else the closest within two edits.
  std::string nearest;
  // One more than the largest distance accepted. The test is strict, so the first of equally near
  // names wins; "d4H" gives 0 for D4h.
  size_t best = 3;
  for (const char* known : kTabulatedGroups) {
    const size_t d = Lower(name) == Lower(known) ? 0 : EditDistance(Lower(name), Lower(known));
    if (d < best) {
      best = d;
      nearest = known;
    }
  }
  std::string hint = "point-group names are case-sensitive";
  if (!nearest.empty()) hint += " (did you mean \"" + nearest + "\"?)";
  hint += "; potentials are tabulated for " + list;
  return hint;
}
