// Readers and writers of shell and orbital names, and the shell-list conversions between
// non-relativistic shells and jj-coupled subshells.
#include "atomic/orbitals/orbital_names.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <unordered_map>

// Position z holds the element with Z = z + 1, so the order of the entries is data. The extern
// declaration in the header gives this const array external linkage.
const std::array<const char*, 112> PeriodicTable = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",
    "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge",
    "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd",
    "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
    "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg",
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm",
    "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn"};

int AtomicNumberOfSymbol(const std::string& symbol) {
  for (size_t z = 0; z < PeriodicTable.size(); ++z)
    if (symbol == PeriodicTable[z]) return static_cast<int>(z) + 1;
  return 0;
}

namespace {

bool OrbIsBlank(char c) { return c == ' ' || c == '\t'; }

// The atol rule on a piece of text: leading blanks, optional sign, decimal digits.
// Out-of-range values are clamped to the range of long, then of int by the callers.
long OrbAtol(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// Where long is wider than int, a plain cast would wrap: 4294967297 would turn into 1.
int OrbClampToInt(long x) {
  if (x > INT_MAX) return INT_MAX;
  if (x < INT_MIN) return INT_MIN;
  return static_cast<int>(x);
}

}  // namespace

// ---- readers of one name

int nonRelAngularMomentumZNumbersWithSpin(const std::string& name) {
  // The last character alone decides, in either case, so "d", "3d" and "1_Fe_3D" all give 2(2l +
  // 1) = 10. The letter a is no shell letter here, which leaves names such as "14a" to
  // artificialOrbitalMultiplicity.
  if (name.empty()) return -1;
  char c = name.back();
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  switch (c) {
    case 's': return 2;
    case 'p': return 6;
    case 'd': return 10;
    case 'f': return 14;
    case 'g': return 18;
    case 'h': return 22;
    case 'i': return 26;
    case 'j': return 30;
    case 'k': return 34;
    case 'l': return 38;
    case 'm': return 42;
    case 'n': return 46;
    case 'o': return 50;
    default: return -1;
  }
}

// Reads the name backwards: blanks, the 2 of the denominator, slashes and blanks, then one digit
// as the numerator 2j. It returns 2j + 1, so "3d5/2" gives 6. The slash is optional, and "3d52"
// reads the same. On success position is the index of the numerator, here 2, which lets kappa
// split off the "3d" before it; when the name runs out it is 0.
int relAngularMomentumZNumbers(const std::string& name, int* position) {
  long p = static_cast<long>(name.size()) - 1;
  auto report = [&](long at, int result) {
    if (position != nullptr) *position = static_cast<int>(at < 0 ? 0 : at);
    return result;
  };
  while (p >= 0 && OrbIsBlank(name[p])) --p;
  if (p < 0 || name[p] != '2') return report(p, -1);
  --p;
  while (p >= 0 && (name[p] == '/' || OrbIsBlank(name[p]))) --p;
  if (p < 0) return report(p, -1);
  switch (name[p]) {
    case '1': return report(p, 2);
    case '3': return report(p, 4);
    case '5': return report(p, 6);
    case '7': return report(p, 8);
    case '9': return report(p, 10);
    default: return report(p, -1);
  }
}

int relAngularMomentumZNumbers(const std::string& name) { return relAngularMomentumZNumbers(name, nullptr); }

bool isRelOrbital(const std::string& name) { return relAngularMomentumZNumbers(name) > 0; }

// Takes the number between the last underscore, or the start of the name, and the final a:
// "Fe_14a" gives 14. A missing or unreadable number gives 0, and -1 means that the name does not
// end in a. A negative number is returned as such, so callers test for >= 0.
int artificialOrbitalMultiplicity(const std::string& name) {
  if (name.empty() || name.back() != 'a') return -1;
  const size_t underscore = name.rfind('_');
  const size_t from = underscore == std::string::npos ? 0 : underscore + 1;
  const size_t to = name.size() - 1;
  if (from >= to) return 0;
  return OrbClampToInt(OrbAtol(name.substr(from, to - from)));
}

// Tries the artificial form first, then the shell letter, then the j form. Spin halves the letter
// count only: "3d" is 10 or 5, while "14a" stays 14 and "3d5/2" stays 6 whatever withSpin says.
int orbToMultiplicity(const std::string& name, bool withSpin) {
  if (!name.empty() && name.back() == 'a') {
    const int count = artificialOrbitalMultiplicity(name);
    if (count >= 0) return count;
  }
  int count = nonRelAngularMomentumZNumbersWithSpin(name);
  if (count >= 0) return withSpin ? count : count / 2;
  count = relAngularMomentumZNumbers(name);
  if (count >= 0) return count;
  std::cout << "\nCould not interpret orbital \"" << name
            << "\" as either relativistic or non-relativistic atomic orbital, returning " << -1 << std::endl;
  return -1;
}

int orbToMultiplicity(const std::string& name) { return orbToMultiplicity(name, true); }

// Compares g = 2j + 1 with t / 2 = 2l + 1. A larger g means j = l + 1/2 and kappa = -(l + 1);
// otherwise j = l - 1/2 and kappa = l. For d the bound is 5: d5/2 has g = 6 and gives -3, d3/2 has
// g = 4 and gives 2. No valid orbital has kappa 0, so 0 can mark an unreadable name.
int kappa(const std::string& name) {
  int position = 0;
  const int g = relAngularMomentumZNumbers(name, &position);
  if (g < 0) {
    std::cout << "\nWarning: Key \"" << name
              << "\" could not be interpreted as a relativistic orbital, kappa is set to 0.\n";
    return 0;
  }
  // The shell letter must stand directly before the numerator, since the prefix is judged by its
  // last character.
  const std::string prefix = name.substr(0, static_cast<size_t>(position));
  const int t = nonRelAngularMomentumZNumbersWithSpin(prefix);
  if (t == -1) {
    std::cout << "\nWarning: Remainder of key \"" << prefix
              << "\" could not be interpreted as a non-relativistic orbital, kappa is set to 0.\n";
    return 0;
  }
  return g > t / 2 ? -(g / 2) : g / 2;
}

// Splits 2_Ni_3d-1 into atom 2, element Ni, n = 3, shell "d" and m = -1. Parts that are absent
// become 0 or an empty string, without a message.
void deconstructOrbname(const std::string& name, unsigned& atom, std::string& element, unsigned& n,
                        std::string& shell, int& m) {
  const size_t p1 = name.find('_');
  const size_t p2 = p1 == std::string::npos ? std::string::npos : name.find('_', p1 + 1);
  const std::string head = p1 == std::string::npos ? name : name.substr(0, p1);
  atom = static_cast<unsigned>(OrbAtol(head));
  // With fewer than two underscores the head serves as the element too: "Ni_3d" gives element Ni
  // and atom 0, because the head does not start with a number.
  if (p2 != std::string::npos)
    element = name.substr(p1 + 1, p2 - p1 - 1);
  else
    element = head;
  const size_t last = name.rfind('_');
  size_t q = last == std::string::npos ? 0 : last + 1;
  n = 0;
  if (q < name.size()) {
    // One character is read for n, so n stays within 0 to 9. If it is no digit, the position is
    // not advanced and the same character is taken as the shell letter.
    n = static_cast<unsigned>(OrbAtol(name.substr(q, 1)));
    if (n != 0) ++q;
  }
  shell = q < name.size() ? name.substr(q, 1) : std::string();
  m = q + 1 < name.size() ? OrbClampToInt(OrbAtol(name.substr(q + 1))) : 0;
}

// ---- readers of lists

std::vector<int> kappas(const std::vector<std::string>& names) {
  std::vector<int> result;
  result.reserve(names.size());
  // An unreadable name adds a 0, which keeps the result aligned with the input.
  for (const std::string& name : names) result.push_back(kappa(name));
  return result;
}

// Unlike kappa, this accepts a bare letter and then assumes j = l + 1/2: "2p" and "2p3/2" give -2,
// "2p1/2" gives 1. A name without any of the letters keeps the initial 0.
std::vector<int> NamesToKappa(const std::vector<std::string>& names) {
  std::vector<int> result(names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // The first matching letter counts, so nothing before the shell, such as an element symbol,
    // may contain one of these letters.
    const size_t p = name.find_first_of("spdfg");
    if (p == std::string::npos) {
      std::puts("Error: No valid name for an orbital");
      continue;
    }
    const char letter = name[p];
    const bool last = p + 1 == name.size();
    // One character is enough, because the numerator of j = l - 1/2 differs from that of j = l +
    // 1/2 in its first digit.
    const char next = last ? '\0' : name[p + 1];
    switch (letter) {
      case 's': result[i] = -1; break;
      case 'p': result[i] = (!last && next == '1') ? 1 : -2; break;
      case 'd': result[i] = (!last && next == '3') ? 2 : -3; break;
      case 'f': result[i] = (!last && next == '5') ? 3 : -4; break;
      default: result[i] = (!last && next == '7') ? 4 : -5; break;
    }
  }
  return result;
}

// Names that cannot be read count as non-relativistic here; an empty list gives false.
bool hasNonRelOrb(std::vector<std::string> names) {
  for (const std::string& name : names)
    if (relAngularMomentumZNumbers(name) <= 0) return true;
  return false;
}

// Orders by |kappa| and puts the negative value first, which gives s1/2, p1/2, p3/2, d3/2, d5/2.
// Each comparison reads both names anew, so unreadable ones print their warning again and again;
// orbsSortedByKappa avoids this by computing the keys once.
bool sorterByKappa(std::string a, std::string b) {
  const int ka = kappa(a), kb = kappa(b);
  if (std::abs(ka) != std::abs(kb)) return std::abs(ka) < std::abs(kb);
  return ka < kb;
}

// ---- writers

int ShellNameToL(char letter) {
  switch (letter) {
    case 's': case 'S': return 0;
    case 'p': case 'P': return 1;
    case 'd': case 'D': return 2;
    case 'f': case 'F': return 3;
    case 'g': case 'G': return 4;
    case 'h': case 'H': return 5;
    case 'i': case 'I': return 6;
    case 'k': case 'K': return 7;
    default: return -1;
  }
}

char LToShellName(int l) {
  switch (l) {
    case 0: return 's';
    case 1: return 'p';
    case 2: return 'd';
    case 3: return 'f';
    default: return 'x';
  }
}

// Inverts the count 2l + 1, doubled with spin: 10 with spin gives q = 5 and "d". An even q, an odd
// count with spin or an l above 5 has no letter here and becomes an artificial name, as 8 with
// spin becomes "8a", which orbToMultiplicity reads back as 8.
std::string multiplicityToNonRelOrb(int count, bool withSpin) {
  if (count < 0) return "Error";
  static const char kLetters[] = "spdfgh";
  const int unit = withSpin ? 2 : 1;
  if (count % unit == 0) {
    const int q = count / unit;  // 2l + 1
    if (q % 2 == 1 && (q - 1) / 2 <= 5) return std::string(1, kLetters[(q - 1) / 2]);
  }
  return std::to_string(count) + "a";
}

std::string multiplicityToNonRelOrb(int count) { return multiplicityToNonRelOrb(count, true); }

// The index is i = l + j - 1/2, so d5/2 is 2 + 5/2 - 1/2 = 4. This is also the order in which
// sorterByKappa puts these subshells.
std::string LPlusJToShellName(int i) {
  static const char* const kNames[] = {"s1/2", "p1/2", "p3/2", "d3/2", "d5/2", "f5/2", "f7/2", "g7/2", "g9/2"};
  if (i < 0 || i > 8) return "??";
  return kNames[i];
}

namespace {
// A new 16-byte malloc buffer holding text, cut to 15 characters and zero-terminated.
char* OrbNameBuffer(const std::string& text) {
  constexpr size_t kSize = 16;
  char* buffer = static_cast<char*>(std::malloc(kSize));
  // A failed allocation reaches the caller as a null *out, while the return value of the two
  // writers below stays 0.
  if (buffer == nullptr) return nullptr;
  std::snprintf(buffer, kSize, "%s", text.c_str());
  return buffer;
}
}  // namespace

// Here b numbers the half-integer projections as (2b - 1) / 2: b = 0 is -1/2, b = 1 is +1/2, b = 2
// is +3/2. With i = 4 and b = 2 the text is "d5/2+3/2".
int LPlusJAndJzToOrbitalName(int i, int b, char** out) {
  std::string text = LPlusJToShellName(i);
  if (b > 0) text += "+";
  text += std::to_string(2LL * b - 1) + "/2";
  *out = OrbNameBuffer(text);
  return 0;
}

int LMToOrbitalName(int l, int m, char** out) {
  static const char* const kNames[16] = {"s",
                                         "p_y",
                                         "p_z",
                                         "p_x",
                                         "d_{xy}",
                                         "d_{yz}",
                                         "d_{3z^2-r^2}",
                                         "d_{xz}",
                                         "d_{x^2-y^2}",
                                         "f_{y^3-3x^2y}",
                                         "f_{xyz}",
                                         "f_{5z^2y-yr^2}",
                                         "f_{5z^3-3zr^2}",
                                         "f_{5z^2x-xr^2}",
                                         "f_{x^2z-y^2z}",
                                         "f_{x^3-3xy^2}"};
  // The table lists m = -l to l for l = 0 to 3, so a shell starts at l * l and m = 0 sits at l(l +
  // 1): l = 2, m = 0 gives 6. Only the final index is tested, hence |m| <= l is up to the caller;
  // l = 1 with m = 2 would land on the d entry 4.
  const long long index = static_cast<long long>(l) * (static_cast<long long>(l) + 1) + m;
  *out = OrbNameBuffer(index >= 0 && index < 16 ? kNames[index] : "??");
  return 0;
}

// A negative atom leaves out the atom prefix, which is how the overloads without an atom pass -1.
// The m follows the shell without a separator, and only a negative one shows a sign: 1_Fe_3d-2,
// 1_Fe_3d2. deconstructOrbname can take such names apart as long as n has a single digit.
std::string constructOrbname(int atom, const std::string& element, int n, const std::string& shell, int m,
                             bool withM) {
  std::ostringstream text;
  if (atom >= 0) text << atom << "_";
  text << element << "_" << n << shell;
  if (withM) text << m;
  return text.str();
}
std::string constructOrbname(const std::string& element, int n, const std::string& shell) {
  return constructOrbname(-1, element, n, shell, 0, false);
}
std::string constructOrbname(const std::string& element, int n, const std::string& shell, int m) {
  return constructOrbname(-1, element, n, shell, m, true);
}
std::string constructOrbname(int atom, const std::string& element, int n, const std::string& shell) {
  return constructOrbname(atom, element, n, shell, 0, false);
}
std::string constructOrbname(int atom, const std::string& element, int n, const std::string& shell, int m) {
  return constructOrbname(atom, element, n, shell, m, true);
}

// ---- lists of shells

std::vector<std::string> nonRelToRelOrbs(const std::vector<std::string>& names) {
  std::vector<std::string> result;
  for (const std::string& name : names) {
    if (isRelOrbital(name)) {
      result.push_back(name);
      continue;
    }
    // Spin is included in F, so F / 2 = 2l + 1 is the numerator of j = l + 1/2 and F / 2 - 2 that
    // of j = l - 1/2. "3d" has F = 10 and becomes 3d5/2, then 3d3/2, larger j first. An s shell
    // has no second partner.
    const int F = orbToMultiplicity(name);
    if (F == 2) {
      result.push_back(name + "1/2");
      continue;
    }
    result.push_back(name + std::to_string(F / 2) + "/2");
    result.push_back(name + std::to_string(F / 2 - 2) + "/2");
  }
  return result;
}

// Walks backwards as relAngularMomentumZNumbers does and drops the numerator and all after it:
// "3d5/2" becomes "3d". Call it for names that isRelOrbital accepts, as the callers here do; a
// plain "3d" would lose its letter and return as "3".
std::string cutRelPart(const std::string& name) {
  long p = static_cast<long>(name.size()) - 1;
  while (p >= 0 && OrbIsBlank(name[p])) --p;
  if (p < 0) return std::string();
  if (name[p] != '2') return name.substr(0, static_cast<size_t>(p));
  long q = p - 1;
  while (q >= 0 && (name[q] == '/' || OrbIsBlank(name[q]))) --q;
  if (q < 0) return std::string();
  return name.substr(0, static_cast<size_t>(q));
}

// Brings both names to the bare shell and compares the text exactly, so 3d3/2, 3d5/2 and 3d all
// belong together, but 3d and 3D do not.
bool QOrbsBelongTogether(std::string a, std::string b) {
  if (isRelOrbital(a)) a = cutRelPart(a);
  if (isRelOrbital(b)) b = cutRelPart(b);
  return a == b;
}

std::vector<std::string> relToNonRelOrbs(const std::vector<std::string>& names) {
  std::vector<std::string> result;
  size_t i = 0;
  while (i < names.size()) {
    const std::string& name = names[i];
    if (!isRelOrbital(name)) {
      result.push_back(name);
      ++i;
      continue;
    }
    // Kappa -1 is s1/2, the one subshell without a j partner, so it is converted alone.
    if (kappa(name) == -1) {
      result.push_back(cutRelPart(name));
      ++i;
      continue;
    }
    // Partners must be neighbours, in either order; groupedRelOrbitals can bring them together
    // beforehand. A missing partner discards the whole result, so callers must tell an empty list
    // for a non-empty input from success.
    if (i + 1 >= names.size() || !QOrbsBelongTogether(name, names[i + 1])) {
      std::cout << "Error: Need a pair of relativistic orbitals to convert them to a non-relativistic one, unless "
                   "l=0."
                << std::endl;
      return {};
    }
    result.push_back(cutRelPart(name));
    i += 2;
  }
  return result;
}

std::vector<std::string> groupedRelOrbitals(const std::vector<std::string>& names) {
  // Two names belong together when their shells agree once the j part is cut off, so the partner
  // of a name is the next one of the same shell: found through one pass from the end, since a scan
  // of the rest of the list for every name took minutes on long lists.
  std::vector<size_t> nextOfShell(names.size(), names.size());
  {
    std::unordered_map<std::string, size_t> latest;
    // Going down from the end, latest holds the nearest later index of each shell. Testing before
    // the decrement lets the unsigned counter stop after index 0 and skips an empty list. Entries
    // left at names.size() have no later partner.
    for (size_t i = names.size(); i-- > 0;) {
      const std::string shell = isRelOrbital(names[i]) ? cutRelPart(names[i]) : names[i];
      auto [slot, fresh] = latest.try_emplace(shell, i);
      if (!fresh) {
        nextOfShell[i] = slot->second;
        slot->second = i;
      }
    }
  }
  std::vector<std::string> result;
  std::vector<char> used(names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    // An index is the next one of at most one earlier name, so a partner cannot be claimed twice.
    // Of three names of one shell the first two form a pair and the third starts anew.
    if (used[i] != 0) continue;
    result.push_back(names[i]);
    if (!isRelOrbital(names[i]) || kappa(names[i]) == -1) continue;
    const size_t k = nextOfShell[i];
    if (k == names.size()) continue;
    result.push_back(names[k]);
    used[k] = 1;
    const int ci = orbToMultiplicity(names[i]);
    const int ck = orbToMultiplicity(names[k]);
    // Puts the smaller count, and so the smaller j, first: {2p3/2, 3d5/2, 2p1/2} becomes {2p1/2,
    // 2p3/2, 3d5/2}.
    if (ck < ci) std::swap(result[result.size() - 1], result[result.size() - 2]);
  }
  return result;
}

// True when a shell occurs in one form in a and in the other form in b, such as 3d against 3d5/2.
// The search for x ends at an identical name in b, so entries after that are not compared.
bool QChangeFromRelToNonRel(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& x : a) {
    const bool xr = isRelOrbital(x);
    for (const std::string& y : b) {
      if (x == y) break;
      if (QOrbsBelongTogether(x, y) && xr != isRelOrbital(y)) return true;
    }
  }
  return false;
}

// One non-relativistic name sends the list through nonRelToRelOrbs, which keeps the jj-coupled
// names, so the result can be longer than the input: {3d, 2p} becomes {2p1/2, 2p3/2, 3d3/2,
// 3d5/2}.
std::vector<std::string> orbsSortedByKappa(std::vector<std::string> names) {
  if (hasNonRelOrb(names)) names = nonRelToRelOrbs(names);
  // Each kappa once, in list order: a name that is no orbital says so once, not at every comparison
  // of the sort (which made long lists print for minutes). The sort sees the same comparisons as
  // one through sorterByKappa, so the order of equal kappas is the same.
  struct Keyed {
    int kappa;
    std::string name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    const int k = kappa(name);
    keyed.push_back({k, std::move(name)});
  }
  // This must stay the same ordering as sorterByKappa. std::sort is not stable, so names of equal
  // kappa, such as 2p1/2 and 3p1/2, need not keep their input order.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (std::abs(a.kappa) != std::abs(b.kappa)) return std::abs(a.kappa) < std::abs(b.kappa);
    return a.kappa < b.kappa;
  });
  // The strings were moved out of names above; both lists have the same length, so each slot is
  // filled again.
  for (size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].name);
  return names;
}
