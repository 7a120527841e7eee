// The ORCA reader works line by line and never looks back; every position in a line is checked
// before it is used (std::string::substr and at() throw std::out_of_range past the end).
#include "molecular/orca_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include <unistd.h>

#include "atomic/orbitals/atoms_from_names.h"
#include "atomic/orbitals/orbital_names.h"
#include "host/c_numeric_locale.h"
#include "host/small_helpers.h"
#include "host/string_helpers.h"
#include "host/written_files.h"

namespace {

constexpr const char* kOrcaLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char* kOrcaDigits = "0123456789";
constexpr const char* kOrcaDigitsEtc = "+-0123456789";
constexpr double kHartreeToEV = 27.211391239;
constexpr size_t kOrcaLabelEnd = 12;
constexpr double kSqrtFourPi = 3.5449077018110318;

// The standard text-to-integer conversion (leading blanks, optional sign, digits up to the first
// other character, 0 without digits), saturating instead of overflowing.
long long OrcaTextToInteger(const std::string& text) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r' ||
                             text[p] == '\f' || text[p] == '\v'))
    ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  long long value = 0;
  constexpr long long kLimit = 1LL << 62;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
    if (value < kLimit) value = value * 10 + (text[p] - '0');
  return negative ? -value : value;
}

// The first word of a line that does not read whole as a finite number, or an empty text.
std::string OrcaFirstNonNumber(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != 0 || !std::isfinite(x)) return word;
  }
  return {};
}

// ORCA writes blanks and Unix line ends. A copy that passed through other tools may carry a
// carriage return before each line end, or tabs where an editor packed runs of blanks to 8-column
// stops: the line is brought back to blanks, so that the fixed columns of labels and headers hold
// and a blank line stays blank (a "\r" left in it was read as a row without numbers).
void OrcaRestoreBlanks(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find('\t') == std::string::npos) return;
  std::string expanded;
  expanded.reserve(line.size() + 16);
  for (char c : line) {
    if (c == '\t')
      expanded.append(8 - expanded.size() % 8, ' ');
    else
      expanded += c;
  }
  line.swap(expanded);
}

std::string OrcaPositionFault(const char* what) { return std::string("FileReadOrca: ") + what; }

size_t OrcaRequirePosition(size_t p, const char* what) {
  if (p == std::string::npos) throw std::out_of_range(OrcaPositionFault(what));
  return p;
}

CompactMatrixType OrcaNewSquareMatrix(uint32_t n) {
  CompactMatrixType M;
  M.Ni = n;
  M.Nj = n;
  if (InitCompactMatrix(&M) != 0) throw std::bad_alloc();
  M.QUserdata = 1;
  return M;
}

struct OrcaNameKey {
  unsigned atom = 0;
  std::string element;
  unsigned n = 0;
  int count = 0;
  int m = 0;
};

OrcaNameKey OrcaSplitName(const std::string& name) {
  OrcaNameKey key;
  std::string shell;
  deconstructOrbname(name, key.atom, key.element, key.n, shell, key.m);
  key.count = orbToMultiplicity(shell);
  return key;
}

}  // namespace

bool isOrcaLineIgnored(const std::string& line) {
  if (line.empty()) return true;
  static const char* const kMarkers[] = {"# Basis set for element", "NewGTO", "CARTESIAN COORDINATES", "MASS",
                                         "OVERLAP MATRIX", "MOLECULAR ORBITALS", "---"};
  for (const char* marker : kMarkers)
    if (line.find(marker) != std::string::npos) return true;
  return line[0] == '*';
}

std::vector<double> stringToDoubleVec(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> values;
  double x = 0.0;
  while (in >> x) values.push_back(x);
  return values;
}

int stringToLz(const std::string& text) {
  if (text.empty() || text == "z" || text == "z2") return 0;
  if (text == "y" || text == "yz") return -1;
  if (text == "x" || text == "xz") return 1;
  if (text == "xy") return -2;
  if (text == "x2y2") return 2;
  const long long v = OrcaTextToInteger(text);
  return static_cast<int>(std::clamp<long long>(v, -1000000, 1000000));
}

std::string normalizedOrcaOrbname(const std::string& label) {
  const size_t p1 = OrcaRequirePosition(label.find_first_of(kOrcaDigits), "orbital label without atom number");
  const size_t p2 = OrcaRequirePosition(label.find_first_not_of(kOrcaDigits, p1), "orbital label without element");
  const long long atom = OrcaTextToInteger(label.substr(0, p2));
  const size_t p3 = OrcaRequirePosition(label.find(' ', p2), "orbital label without shell");
  const std::string element = label.substr(p2, p3 - p2);
  const size_t p4 = OrcaRequirePosition(label.find_first_of(kOrcaDigits, p3 - 1), "orbital label without shell");
  const size_t p5 = label.find_first_not_of(kOrcaDigits, p4);
  const long long n = OrcaTextToInteger(label.substr(p3, p5 == std::string::npos ? std::string::npos : p5 - p3));
  std::string shell;
  std::string component;
  if (p5 != std::string::npos) {
    shell = label.substr(p5, 1);
    component = label.substr(p5 + 1);
    const size_t blank = component.find(' ');
    if (blank != std::string::npos) component.resize(blank);
  }
  const int atomNumber = static_cast<int>(std::clamp<long long>(atom, 0, 1000000000));
  const int principal = static_cast<int>(std::clamp<long long>(n, -1000000000, 1000000000));
  return constructOrbname(atomNumber, element, principal, shell, stringToLz(component));
}

double OrcaGaussianNormfactor(double alpha, int l) {
  double N = std::pow(2.0 * alpha / M_PI, 0.75) * kSqrtFourPi * std::pow(4.0 * alpha, 0.5 * l);
  if (l > 0) {
    unsigned long long doubleFactorial = 1;
    for (long long k = 2LL * l - 1; k > 1; k -= 2) doubleFactorial *= static_cast<unsigned long long>(k);
    N /= std::sqrt(static_cast<double>(doubleFactorial) * (2.0 * l + 1.0));
  }
  return N;
}

double OrcaPhaseConventionFactor(const std::string& name) {
  const size_t p = name.find_last_not_of(kOrcaDigitsEtc);
  if (p == std::string::npos) return 1.0;
  const std::string suffix = name.substr(p);
  if (suffix == "f-3" || suffix == "f3") return -1.0;
  if (suffix == "g-4" || suffix == "g-3" || suffix == "g3" || suffix == "g4") return -1.0 / std::sqrt(3.0);
  if (suffix == "g-2" || suffix == "g-1" || suffix == "g0" || suffix == "g1" || suffix == "g2")
    return 1.0 / std::sqrt(3.0);
  return 1.0;
}

bool atomicStateSorterlnz(const std::string& a, const std::string& b) {
  const OrcaNameKey x = OrcaSplitName(a), y = OrcaSplitName(b);
  if (x.atom != y.atom) return x.atom < y.atom;
  if (x.element != y.element) return x.element < y.element;
  if (x.count != y.count) return x.count < y.count;
  if (x.n != y.n) return x.n < y.n;
  return x.m < y.m;
}

bool atomicStateSorternlz(const std::string& a, const std::string& b) {
  const OrcaNameKey x = OrcaSplitName(a), y = OrcaSplitName(b);
  if (x.atom != y.atom) return x.atom < y.atom;
  if (x.element != y.element) return x.element < y.element;
  if (x.n != y.n) return x.n < y.n;
  if (x.count != y.count) return x.count < y.count;
  return x.m < y.m;
}

void ChangeOrcaOverlapMatrixPhases(OrcaObject& record) {
  const uint32_t N = record.NBasis;
  std::vector<double> f(N);
  for (uint32_t i = 0; i < N; ++i) f[i] = OrcaPhaseConventionFactor(record.BasisOrbitalNames.at(i));
  for (uint32_t i = 0; i < N; ++i)
    for (uint32_t j = 0; j < N; ++j) record.OverlapMatrix.Re(i, j) *= f[i] * f[j];
}

void SortOrcaBasis(OrcaObject& record) {
  const uint32_t N = record.NBasis;
  std::vector<std::string> sorted = record.BasisOrbitalNames;
  std::sort(sorted.begin(), sorted.end(), atomicStateSorterlnz);
  const std::vector<int> p = permutationVector(record.BasisOrbitalNames, sorted);
  if (p.size() != N) throw std::out_of_range(OrcaPositionFault("basis names and dimension differ"));
  // Column i of the new orbital matrix is the old column p(i) (M P^T), and element (i, j) of the
  // new overlap the old (p(i), p(j)) (P S P^T): a permutation, so moved directly.
  CompactMatrixType M = OrcaNewSquareMatrix(N);
  CompactMatrixType S = OrcaNewSquareMatrix(N);
  M.QUserdata = record.MolecularOrbitalMatrix.QUserdata;
  S.QUserdata = record.OverlapMatrix.QUserdata;
  for (uint32_t k = 0; k < N; ++k)
    for (uint32_t i = 0; i < N; ++i) {
      M.Re(k, i) = record.MolecularOrbitalMatrix.Re(k, static_cast<size_t>(p[i]));
      S.Re(k, i) = record.OverlapMatrix.Re(static_cast<size_t>(p[k]), static_cast<size_t>(p[i]));
    }
  record.MolecularOrbitalMatrix = std::move(M);
  record.OverlapMatrix = std::move(S);
  record.BasisOrbitalNames = std::move(sorted);
}

void OrcaSetFermiEnergy(OrcaObject& record, double EF) {
  const std::vector<double>& occ = record.EigenOccupations;
  size_t k = 0;
  while (k < occ.size() && occ[k] > 0.0) ++k;
  if (k == 0 || k == occ.size()) {
    std::cout << "Warning: Could not set Fermi Energy!" << std::endl;
    return;
  }
  std::vector<double>& E = record.EigenEnergies;
  const double shift = EF - E.at(k) + (E.at(k) - E.at(k - 1)) * 0.5;
  for (double& e : E) e += shift;
}

OrcaObject FileReadOrca(const std::string& path) {
  // ORCA prints '.' whatever the locale; after a script's os.setlocale of a decimal comma the
  // check for words that are no number took every "1.0000000000" for one.
  const korvan::CNumericLocale point;
  korvan::SendScriptWritesTo(path.c_str());
  // Checked before the open: a pipe would hold the open until some writer came.
  if (!IsRegularFile(path.c_str()) && access(path.c_str(), F_OK) == 0)
    throw OrcaFormatError("Error in FileReadOrca: " + path + " is not a regular file (an Orca output is read from a file)");
  std::ifstream file(path);
  if (!file.is_open()) throw FileOpenException(path);
  // The file prints the N x N overlap matrix, at least one character per element.
  // A stream without a size (a pipe) is bounded by the element count alone.
  file.seekg(0, std::ios::end);
  long long fileSize = static_cast<long long>(file.tellg());
  file.clear();
  file.seekg(0, std::ios::beg);
  file.clear();
  if (fileSize < 0) fileSize = std::numeric_limits<long long>::max();

  OrcaObject record;
  uint32_t& N = record.NBasis;
  bool coordinates = false, basisSet = false, overlap = false, orbitals = false;
  bool overlapSeen = false, orbitalsSeen = false;
  std::string element;
  char shellLetter = 'x';
  long long shellCount = 0;
  GaussianRadial radial;
  long long overlapOffset = 0, orbitalOffset = 0;
  size_t orbitalWidth = 0;  // orbitals in the current column block: the count of its energies
  long long r = -3;
  std::vector<std::vector<double>> positions;

  auto needDimension = [&](const char* block) {
    if (N == 0)
      throw OrcaFormatError("Error in FileReadOrca: the Orca output file " + path + " prints its " + block +
                            " before any \"Basis Dimension\".");
  };

  std::string line;
  for (;;) {
    const TextLineRead got = ReadBoundedLine(file, line);
    if (got == TextLineRead::End) break;
    if (got == TextLineRead::TooLong)
      throw OrcaFormatError("Error in FileReadOrca: the Orca output file " + path + " has a line longer than " +
                            std::to_string(kMaxTextLineLength) + " characters (not an Orca output)");
    OrcaRestoreBlanks(line);
    // 1. Basis dimension
    if (line.find("Basis Dimension") != std::string::npos) {
      const size_t blank = line.rfind(' ');
      const std::string text = blank == std::string::npos ? line : line.substr(blank + 1);
      const long long n = OrcaTextToInteger(text);
      // 46340^2 is the largest element count below 2^31.
      if (n <= 0 || n > 46340 || n * n > fileSize)
        throw OrcaFormatError("Error in FileReadOrca: the Orca output file " + path + " gives the basis dimension \"" +
                              text + "\", which is no number of basis functions whose overlap matrix it could hold.");
      N = static_cast<uint32_t>(n);
    }
    // 2. Coordinates
    if (line.find("CARTESIAN COORDINATES (A.U.)") != std::string::npos) coordinates = true;
    if (coordinates) {
      if (line.find("INTERNAL COORDINATES") != std::string::npos) {
        coordinates = false;
      } else if (!isOrcaLineIgnored(line)) {
        std::string clean = line;
        clean.erase(std::remove(clean.begin(), clean.end(), '*'), clean.end());
        const size_t first = OrcaRequirePosition(clean.find_first_of(kOrcaLetters), "coordinate line without element");
        const size_t after = OrcaRequirePosition(clean.find_first_not_of(kOrcaLetters, first),
                                                 "coordinate line ends with its element");
        const std::vector<double> v = stringToDoubleVec(clean.substr(after));
        if (v.size() >= 3) positions.push_back({v[v.size() - 3], v[v.size() - 2], v[v.size() - 1]});
      }
    }
    // 3. Basis sets
    if (line.find("# Basis set for element :") != std::string::npos) {
      basisSet = true;
      const size_t colon = line.rfind(':');
      const size_t start = OrcaRequirePosition(line.find_first_not_of(" \t", colon + 1), "basis-set line without element");
      const size_t end = line.find_first_not_of(kOrcaLetters, start);
      element = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      shellLetter = 'x';
      shellCount = 0;
    }
    if (basisSet && !isOrcaLineIgnored(line)) {
      if (line.find_first_of(kOrcaLetters) == std::string::npos) {
        const std::vector<double> v = stringToDoubleVec(line);
        if (v.size() >= 3) radial.addGaussian(OrcaGaussianNormfactor(v[1], static_cast<int>(radial.l)) * v[2], v[1]);
      } else {
        if (shellCount > 0)
          record.RadialFunctions.emplace(element + "_" + std::to_string(shellCount) + shellLetter, radial);
        if (line.find("end") != std::string::npos) {
          basisSet = false;
        } else {
          const char letter = static_cast<char>(
              std::tolower(static_cast<unsigned char>(line.at(line.find_first_of(kOrcaLetters)))));
          if (letter == shellLetter) {
            ++shellCount;
          } else {
            shellCount = 1;
            shellLetter = letter;
          }
          radial = GaussianRadial();
          radial.l = letter == 'p' ? 1 : letter == 'd' ? 2 : letter == 'f' ? 3 : letter == 'g' ? 4 : letter == 'h' ? 5 : 0;
        }
      }
    }
    // 4. Overlap matrix
    if (line.find("OVERLAP MATRIX") != std::string::npos) {
      needDimension("overlap matrix");
      record.OverlapMatrix = OrcaNewSquareMatrix(N);
      overlap = true;
      overlapSeen = true;
      overlapOffset = 0;
    }
    if (overlap) {
      if (line.size() >= 10 && line.compare(0, 10, "          ") == 0) {
        const size_t start = OrcaRequirePosition(line.find_first_not_of(' '), "blank line in the overlap matrix");
        const size_t end = line.find(' ', start);
        overlapOffset = OrcaTextToInteger(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
      } else if (!isOrcaLineIgnored(line)) {
        // A row is its index and its numbers; a word that is none (nan, a cut number) would end the
        // row early and leave the rest of the matrix unread.
        const std::string bad = OrcaFirstNonNumber(line);
        if (!bad.empty())
          throw OrcaFormatError("Error in FileReadOrca: the Orca output file " + path + " has the entry \"" + bad +
                                "\" in its overlap matrix, which is not a finite number.");
        const std::vector<double> v = stringToDoubleVec(line);
        if (v.empty()) throw std::out_of_range(OrcaPositionFault("overlap line without row index"));
        const long long row = std::isfinite(v[0]) && std::fabs(v[0]) < 1e15 ? static_cast<long long>(v[0]) : -1;
        for (size_t k = 1; k < v.size(); ++k) {
          const long long column = overlapOffset + static_cast<long long>(k) - 1;
          if (row >= 0 && row < N && column >= 0 && column < N)
            record.OverlapMatrix.Re(static_cast<size_t>(row), static_cast<size_t>(column)) = v[k];
        }
        if (row == static_cast<long long>(N) - 1 && v.size() > 1 &&
            overlapOffset + static_cast<long long>(v.size()) - 2 == static_cast<long long>(N) - 1)
          overlap = false;
      }
    }
    // 5. Molecular orbitals
    if (line.find("MOLECULAR ORBITALS") != std::string::npos) {
      needDimension("molecular orbitals");
      record.MolecularOrbitalMatrix = OrcaNewSquareMatrix(N);
      // A later print replaces the earlier one whole: energies and occupations with the matrix.
      record.EigenEnergies.clear();
      record.EigenOccupations.clear();
      orbitals = true;
      orbitalsSeen = true;
      r = -3;
    }
    if (orbitals && !isOrcaLineIgnored(line)) {
      if (r == -3) {
        std::istringstream in(line);
        long long offset = 0;
        if (!(in >> offset)) offset = 0;
        orbitalOffset = offset;
      } else if (r == -2) {
        const std::vector<double> energies = stringToDoubleVec(line);
        orbitalWidth = energies.size();
        for (double e : energies) record.EigenEnergies.push_back(e * kHartreeToEV);
      } else if (r == -1) {
        for (double o : stringToDoubleVec(line)) record.EigenOccupations.push_back(o);
      } else {
        const size_t p = OrcaRequirePosition(line.find(' ', kOrcaLabelEnd), "orbital line without coefficients");
        if (record.BasisOrbitalNames.size() < N) record.BasisOrbitalNames.push_back(normalizedOrcaOrbname(line.substr(0, p)));
        const double factor = OrcaPhaseConventionFactor(record.BasisOrbitalNames.at(static_cast<size_t>(r)));
        // Every orbital of the block has its coefficient on the line: a word that is no number or
        // a line cut short (an output whose run was stopped) would leave coefficients at zero. A
        // line without its line end is the end of a file cut off, perhaps inside its last number.
        if (file.eof())
          throw OrcaFormatError("Error in FileReadOrca: the Orca output file " + path +
                                " ends inside its molecular orbitals.");
        const std::string numbers = line.substr(p);
        const std::string bad = OrcaFirstNonNumber(numbers);
        if (!bad.empty())
          throw OrcaFormatError("Error in FileReadOrca: the Orca output file " + path + " has the entry \"" + bad +
                                "\" in its molecular orbitals, which is not a finite number.");
        const std::vector<double> v = stringToDoubleVec(numbers);
        if (v.size() != orbitalWidth)
          throw OrcaFormatError("Error in FileReadOrca: the Orca output file " + path + " gives " +
                                std::to_string(v.size()) + " coefficients for basis function " + std::to_string(r) +
                                " in a column block of " + std::to_string(orbitalWidth) + " molecular orbitals.");
        for (size_t k = 0; k < v.size(); ++k) {
          const long long orbital = orbitalOffset + static_cast<long long>(k);
          if (orbital >= 0 && orbital < N)
            record.MolecularOrbitalMatrix.Re(static_cast<size_t>(orbital), static_cast<size_t>(r)) = factor * v[k];
        }
      }
      if (r == static_cast<long long>(N) - 1) {
        if (record.EigenEnergies.size() == N)
          orbitals = false;
        else
          r = -3;
      } else {
        ++r;
      }
    }
  }
  if (file.bad()) throw std::ios_base::failure("FileReadOrca: reading failed");

  auto refuse = [&](const std::string& what) {
    throw OrcaFormatError("Error in FileReadOrca: the Orca output file " + path + " " + what);
  };
  if (N == 0) refuse("holds no \"Basis Dimension\".");
  if (!overlapSeen) refuse("holds no \"OVERLAP MATRIX\".");
  if (!orbitalsSeen) refuse("holds no \"MOLECULAR ORBITALS\".");
  if (overlap) refuse("ends inside its overlap matrix.");
  if (orbitals || record.BasisOrbitalNames.size() != N || record.EigenOccupations.size() != N)
    refuse("ends inside its molecular orbitals.");

  // The basis order is a permutation only when every name is printed once.
  std::vector<std::string> names = record.BasisOrbitalNames;
  std::sort(names.begin(), names.end());
  const auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice != names.end()) refuse("names the basis function " + *twice + " twice.");

  ChangeOrcaOverlapMatrixPhases(record);
  SortOrcaBasis(record);
  record.Atoms = OrbsToAtoms(record.BasisOrbitalNames, false);
  for (size_t i = 0; i < record.Atoms.size() && i < positions.size(); ++i)
    for (int c = 0; c < 3; ++c) record.Atoms[i].Position[c] = positions[i][static_cast<size_t>(c)];
  OrcaSetFermiEnergy(record, 0.0);
  return record;
}
