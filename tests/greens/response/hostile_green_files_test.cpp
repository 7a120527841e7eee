// Hostile input for the Green's-function records: a full device behind their writers, a device
// read as a chain file, and sums of response functions whose operands cannot be converted.
#include <gtest/gtest.h>

#include <string>

#include "../block/block_pole_fixtures.h"
#include "greens/block/block_green_printers.h"
#include "greens/chains/chain_files.h"
#include "greens/chains/green_records.h"
#include "greens/response/response_function.h"

TEST(HostileGreenFiles, WritersReportAFullDevice) {
  BlockListOfPoles L = RealList(1, {1.0}, {{2.0}});
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintBlockListOfPoles(L, "/dev/full", "w"), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Writing to /dev/full failed."), std::string::npos);
}

TEST(HostileGreenFiles, ChainFilesAreNotReadFromADevice) {
  ListOfPoles P;
  testing::internal::CaptureStdout();
  EXPECT_NE(FileReadPlainListOfPoles(&P, "/dev/zero"), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("/dev/zero is not a regular file."), std::string::npos);
}

// A handle without a record converts to nothing: the sum and the difference say so instead of
// returning an empty function as the result.
TEST(HostileGreenFiles, SumsOfUnconvertibleOperandsFail) {
  ResponsefunctionType bad;
  for (bool subtract : {false, true}) {
    ResponsefunctionType R;
    testing::internal::CaptureStdout();
    const int status = subtract ? ResponseFunctionSubtract(&bad, &bad, &R) : ResponseFunctionAdd(&bad, &bad, &R);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << (subtract ? "A - B" : "A + B");
    FreeResponsefunction(&R);
  }
}
