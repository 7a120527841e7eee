// The expectation-value table: built once from the kernels' Hermitian values, then printed.
#include "manybody/expectation/expectation_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/dynamic_string.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

// Builds a table of numbers with one row per wave function and one column per quantity, then
// prints it in padded columns. The constructor works column by column: energy, operators, extra
// lists, then widths. Whole rows are sorted only after the last column, so a function's numbers
// move together. Operator columns hold Hermitian expectation values, while a width is the norm of
// what remains of H psi after E psi is subtracted. Printing only reads the finished rows, and
// header and lines should get the same width to share their column spacing.
std::string blankFill(int count) { return std::string(count >= 1 ? size_t(count) : size_t(1), ' '); }

bool matrixSorterByFirstValue(std::vector<double> a, std::vector<double> b) { return a[0] < b[0]; }

std::vector<double> expectationValuesSingleOperator(const std::vector<WaveFunctionType>& psis, const OperatorType& O,
                                                    double zero) {
  std::vector<double> values(psis.size(), 0.0);
  if (!isOperatorAlmostHermitian(O, zero))
    std::printf("Warning: ExpectationValues called with non-Hermetian Operator%s. The results will probably be rubbish.\n",
                O.name);
  for (size_t j = 0; j < psis.size(); ++j) {
    // Nothing divides by <psi|psi>, so the value is a true average only for a normalised function.
    const double x = PsiHermitianOperatorPsi(O, psis[j]);
    // With zero = 1e-6, 3e-7 becomes 0; with zero = 0 every value passes unchanged, and a NaN
    // stays visible because the comparison is false.
    values[j] = zero > std::fabs(x) ? 0.0 : x;
  }
  return values;
}

std::vector<double> sigmaValues(const std::vector<WaveFunctionType>& psis, const OperatorType& H,
                                std::vector<double> energies) {
  std::vector<double> widths(psis.size(), 0.0);
  if (!isOperatorAlmostHermitian(H, 0.0))
    std::printf("Warning: ExpectationValues called with non-Hermetian Hamiltonian. The results will probably be rubbish.\n");
  for (size_t j = 0; j < psis.size(); ++j) {
    // |(H - E) psi| from the image itself: sqrt(<H H> - E^2) cancels to the rounding of E^2, about
    // 1e-8 |E| for an exact eigenstate. E is <psi|H|psi> as computed, not the table's rounded value.
    const double e = PsiHermitianOperatorPsi(H, psis[j]);
    WaveFunctionType image;
    // OperatorPsi keeps to H's own restriction when it carries one.
    if (OperatorPsi(H, psis[j], &image) == 0) {
      // The union basis matters: determinants of psi that H psi lacks must still contribute their
      // -E psi part to the norm.
      if (WaveFunctionAddAnyMultipliedUnionBasis(&image, psis[j], -e) == 0) {
        double re = 0.0, im = 0.0;
        WaveFunctionDotProductSameBasis(image, image, &re, &im);
        // The squared norm is clamped at 0 before the root; 0.04 gives a width of 0.2.
        widths[j] = std::sqrt(std::max(re, 0.0));
        WaveFunctionFree(&image);
        continue;
      }
      WaveFunctionFree(&image);
    }
    // Without the memory for the image: the squared form.
    double q = 0.0;
    // A restricted H needs the projector between its two applications, to match the restricted
    // image above.
    if (H.Restrictions.N != 0) PsiHermitianOperatorSqrPsiRestricted(H, psis[j], &q, H.Restrictions);
    else PsiHermitianOperatorSqrPsi(H, psis[j], &q);
    const double given = j < energies.size() ? energies[j] : e;
    // For E = -2 and <H H> = 4.09 this gives sqrt(0.09) = 0.3; fabs keeps the root real when
    // rounding makes the difference change sign.
    widths[j] = std::sqrt(std::fabs(given * given - q));
  }
  return widths;
}

std::vector<double> sigmaValues(const std::vector<WaveFunctionType>& psis, const OperatorType& H) {
  // Threshold 0 passes the energies on uncut. Both calls test H, so a non-Hermitian one warns
  // twice.
  return sigmaValues(psis, H, expectationValuesSingleOperator(psis, H, 0.0));
}

ExpectationValues::ExpectationValues(const std::vector<WaveFunctionType>& psis, OperatorType H,
                                     const std::vector<OperatorType>& ops,
                                     const std::map<std::string, std::vector<double>>& extraColumns,
                                     bool hasHamiltonianIn, double zero, bool sortByEnergy, bool printSigma)
    : hasHamiltonian(hasHamiltonianIn) {
  rows.assign(psis.size(), {});
  std::vector<double> energies;
  if (hasHamiltonian) {
    // The energy must stay the first column, since the sort below compares cell 0.
    columnNames.push_back("E");
    energies = expectationValuesSingleOperator(psis, H, zero);
    for (size_t j = 0; j < rows.size(); ++j) rows[j].push_back(energies[j]);
  }
  for (const OperatorType& O : ops) {
    columnNames.push_back(O.name);
    const std::vector<double> values = expectationValuesSingleOperator(psis, O, zero);
    for (size_t j = 0; j < rows.size(); ++j) rows[j].push_back(values[j]);
  }
  // The map iterates by key, so these columns appear in name order.
  for (const auto& [name, list] : extraColumns) {
    columnNames.push_back(name);
    if (list.size() != psis.size())
      std::printf("Warning: Size %zu of List with name %s is not equal to %zu, the number of Wavefunctions.\n",
                  list.size(), name.c_str(), psis.size());
    // Numbers beyond the last row are dropped: the table has one row per function.
    for (size_t j = 0; j < list.size() && j < rows.size(); ++j) rows[j].push_back(list[j]);
  }
  if (hasHamiltonian && printSigma) {
    columnNames.push_back("std-dev");
    // Must run before the sort, while energies[j] and rows[j] still belong to psis[j].
    const std::vector<double> widths = sigmaValues(psis, H, energies);
    for (size_t j = 0; j < rows.size(); ++j) rows[j].push_back(widths[j]);
  }
  // Equal energies, including those cut to 0, keep the order of psis.
  if (hasHamiltonian && sortByEnergy)
    std::stable_sort(rows.begin(), rows.end(), [](const std::vector<double>& a, const std::vector<double>& b) {
      return matrixSorterByFirstValue(a, b);
    });
}

namespace {
// Pads a cell of `len` printed characters to `width` (one blank when it is already as wide).
void Pad(size_t len, int width) {
  // Width 10 and length 7 give 3 blanks.
  const int blanks = width - int(len);
  std::fputs(blanks >= 1 ? blankFill(blanks).c_str() : " ", stdout);
}
}  // namespace

void ExpectationValues::printHeader(int width) const {
  std::printf("\n%s ", blankFill(width).c_str());
  for (const std::string& title : columnNames) {
    // Width 10 keeps at most 9 characters, leaving one blank before the next title.
    const std::string cut = width >= 1 && int(title.size()) > width - 1 ? title.substr(0, size_t(width - 1)) : title;
    std::fputs(cut.c_str(), stdout);
    Pad(cut.size(), width);
  }
  std::printf("\n");
}

void ExpectationValues::printLine(unsigned row, unsigned width) const {
  if (row >= rows.size()) return;
  // Numbers count from 1 in the table's final order, so after sorting they no longer give the
  // position in psis.
  const std::string number = numberToStringMaxWidth(double(row + 1), int(width));
  std::fputs(number.c_str(), stdout);
  Pad(number.size(), int(width));
  for (double value : rows[row]) {
    const std::string text = numberToStringMaxWidth(value, int(width) - 1);
    std::fputs(text.c_str(), stdout);
    Pad(text.size(), int(width));
  }
  std::printf("\n");
}
