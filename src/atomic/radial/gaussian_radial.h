// Gaussian radial functions R(r) = r^l sum_j a_j exp(-w_j r^2), the radial parts of contracted
// Gaussian basis functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GaussianRadial {
 public:
  GaussianRadial() = default;
  GaussianRadial(const GaussianRadial&) = default;
  GaussianRadial& operator=(const GaussianRadial&) = default;
  GaussianRadial(GaussianRadial&&) = default;
  GaussianRadial& operator=(GaussianRadial&& other) noexcept;
  ~GaussianRadial() = default;

  // Adds to the first primitive of exactly this width, else appends the pair.
  void addGaussian(double amplitude, double width);
  // {amplitude, width}; another length prints a message and throws std::runtime_error.
  void addGaussian(std::vector<double> const& primitive);
  // {amplitudes[i], widths[i]}; i beyond the primitives prints a message and throws.
  std::vector<double> getGaussian(unsigned i) const;
  // R at every point.
  std::vector<double> operator()(std::vector<double> const& r) const;
  double operator()(double r) const;

  uint32_t l = 0;
  std::vector<double> amplitudes;
  std::vector<double> widths;
};

// r_p R(r_p) at every point.
std::vector<double> GaussianRadialToInterpolationYValsTimesR(GaussianRadial const& f, std::vector<double> const& r);

// Prints the message of a Gaussian radial function's own error and throws it.
[[noreturn]] void GaussianRadialFail(const std::string& message);
