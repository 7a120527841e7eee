// Gaussian radial functions.
#include "atomic/radial/gaussian_radial.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

// Holds and evaluates a sum of Gaussians, with amplitudes and widths as two parallel lists matched
// by position. Scalar, list and r-weighted evaluation share one sum over the primitives, and
// addGaussian keeps the lists in step. Errors go through GaussianRadialFail, which prints and
// flushes the message before throwing, so the text appears even if the exception is swallowed.
void GaussianRadialFail(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  throw std::runtime_error(message);
}

// Empties the source's lists explicitly, so a moved-from object has no primitives; its l stays.
GaussianRadial& GaussianRadial::operator=(GaussianRadial&& other) noexcept {
  l = other.l;
  amplitudes = std::move(other.amplitudes);
  widths = std::move(other.widths);
  other.amplitudes.clear();
  other.widths.clear();
  return *this;
}

void GaussianRadial::addGaussian(double amplitude, double width) {
  // Equal widths share one exponential, so amplitudes 2 and 3 merge to 5. An amplitude that sums
  // to 0 keeps its place in the list.
  for (size_t j = 0; j < widths.size(); ++j) {
    if (widths[j] == width) {
      amplitudes[j] += amplitude;
      return;
    }
  }
  amplitudes.push_back(amplitude);
  widths.push_back(width);
}

void GaussianRadial::addGaussian(std::vector<double> const& primitive) {
  if (primitive.size() != 2)
    GaussianRadialFail(
        "Error in GaussianRadial: New primitive Gaussian needs to be entered as a vector of length 2, with entries "
        "amplitude and width.");
  addGaussian(primitive[0], primitive[1]);
}

std::vector<double> GaussianRadial::getGaussian(unsigned i) const {
  if (i >= amplitudes.size())
    GaussianRadialFail("Error in GaussianRadial: Index " + std::to_string(i) +
                       " lies outside the range of Gaussian functions (" + std::to_string(amplitudes.size()) + ").");
  return {amplitudes[i], widths[i]};
}

namespace {
inline double GaussianSum(const GaussianRadial& f, double r) {
  double s = 0.0;
  // The lists are public and may differ in length; only complete pairs are summed.
  const size_t n = std::min(f.amplitudes.size(), f.widths.size());
  for (size_t j = 0; j < n; ++j) s += f.amplitudes[j] * std::exp(-(f.widths[j]) * r * r);
  return s;
}
}  // namespace

double GaussianRadial::operator()(double r) const { return std::pow(r, l) * GaussianSum(*this, r); }

std::vector<double> GaussianRadial::operator()(std::vector<double> const& r) const {
  std::vector<double> out(r.size());
  for (size_t p = 0; p < r.size(); ++p) out[p] = (*this)(r[p]);
  return out;
}

std::vector<double> GaussianRadialToInterpolationYValsTimesR(GaussianRadial const& f, std::vector<double> const& r) {
  std::vector<double> out(r.size());
  for (size_t p = 0; p < r.size(); ++p) out[p] = std::pow(r[p], f.l) * r[p] * GaussianSum(f, r[p]);
  return out;
}
