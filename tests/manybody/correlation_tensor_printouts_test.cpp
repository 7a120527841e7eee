// Correlation-tensor printouts: for the single determinant |1100> the tensor over modes {0, 1} is
// <C_i C_j A_k A_l> = +1 for (i,j,k,l) = (0,1,1,0) and (1,0,0,1), -1 for (0,1,0,1) and (1,0,1,0)
// (antisymmetry in each pair), 0 otherwise; the text lists i fastest, then j, k, l.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "manybody/density/correlation_tensor_printouts.h"
#include "manybody/wavefunction/wavefunction_printouts.h"
#include "wavefunction_test_util.h"

namespace {

// Prints into a growing memory stream. The buffer and its size are only certain after fclose, and
// the buffer belongs to the caller, so the text is copied before it is freed.
std::string TensorText(WaveFunctionType psi, unsigned n, const unsigned short* modes, int* status) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  *status = StreamPrintWaveFunctionPartialCorrelationTensor(psi, f, n, modes);
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// The imaginary part is fixed at zero, which holds for the real function used here.
std::string Line(int i, int j, int k, int l, double re) {
  char text[128];
  std::snprintf(text, sizeof text, "< C%3i C%3i A%3i A%3i > = %22.15E + I %22.15E\n", i, j, k, l, re, 0.0);
  return text;
}

TEST(CorrelationTensorPrintout, SingleDeterminantGivesTheAntisymmetricPairTensor) {
  WaveFunctionType psi = wftest::MakeWith(4, false, {{wftest::Det(4, {0, 1}), 1.0, 0.0}});
  const unsigned short modes[] = {0, 1};
  // Starts at a value that is neither success nor refusal, so a status left unset cannot pass.
  int status = -1;
  const std::string text = TensorText(psi, 2, modes, &status);
  EXPECT_EQ(status, 0);
  std::string expected = "Correlation function for 2 Fermions\n";
  for (int l = 0; l < 2; ++l)
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          double v = 0.0;
          // With two modes, i != j and k != l leave just two pairings: i == l with j == k gives
          // +1, and i == k with j == l gives -1.
          if (i != j && k != l) v = (i == l) ? 1.0 : -1.0;
          expected += Line(i, j, k, l, v);
        }
  // The printout closes with an empty line.
  expected += "\n";
  EXPECT_EQ(text, expected);
  WaveFunctionFree(&psi);
}

TEST(CorrelationTensorPrintout, RefusedModesOpenModesAndFiles) {
  WaveFunctionType psi = wftest::MakeWith(4, false, {{wftest::Det(4, {0, 1}), 1.0, 0.0}});
  const unsigned short bad[] = {0, 7};
  int status = 0;
  TensorText(psi, 2, bad, &status);
  EXPECT_EQ(status, 1);  // a mode beyond the function's modes
  const unsigned short modes[] = {0, 1};
  // Mode "r" gives no stream that can be written, whether or not the file exists.
  EXPECT_EQ(FilePrintWaveFunctionPartialCorrelationTensor(psi, "/tmp/unused", "r", 2, modes), 1);
  EXPECT_EQ(FilePrintWaveFunctionPartialCorrelationTensor(psi, "/nonexistent-dir/tensor.dat", "w", 2, modes), 1);
  // On Linux /dev/full opens normally but fails writes for lack of space. Buffered output may meet
  // that error only when it is flushed, so an unchecked flush or close would report success.
  EXPECT_EQ(FilePrintWaveFunctionPartialCorrelationTensor(psi, "/dev/full", "w", 2, modes), 1);  // failed write
  EXPECT_EQ(FilePrintWaveFunctionDensity(psi, "/dev/full", "w"), 1);
  EXPECT_EQ(FilePrintWaveFunctionReadableTruncated(psi, 0.0, "/dev/full", "w"), 1);
  WaveFunctionFree(&psi);
}

}  // namespace
