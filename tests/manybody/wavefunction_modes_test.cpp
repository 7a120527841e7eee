// Inserting and removing fermion modes: determinants re-encoded around the position, coefficients
// unchanged, merged on removal; bosons behind the grown or shrunk fermion bytes; round trips; the
// refused positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_modes.h"
#include "wavefunction_test_util.h"

namespace {

// "text:value" per element in element order.
std::string Listing(const WaveFunctionType& psi) {
  // Elements are numbered from 1 to N inclusive. Each entry ends in a space, the last one too, so
  // the expected strings below do as well.
  std::string s;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    char v[64];
    if (psi.QComplex)
      std::snprintf(v, sizeof v, ":%g%+gi ", WaveFunctionRe(psi, e), WaveFunctionIm(psi, e));
    else
      std::snprintf(v, sizeof v, ":%g ", WaveFunctionRe(psi, e));
    s += DetToString(psi.NFermion, psi.NBoson, WaveFunctionDet(psi, e)) + v;
  }
  return s;
}

// Builds a real function by adding the terms in the given order, which is also the order Listing
// shows; the caller frees the result.
WaveFunctionType FromTexts(unsigned nf, unsigned nb, const std::vector<std::pair<std::string, double>>& terms) {
  WaveFunctionType psi = wftest::Make(nf, false, 10, nb);
  for (const auto& t : terms) RealWaveFunctionAddElement(&psi, StringToDet(nf, nb, t.first.c_str()).data(), t.second);
  return psi;
}

TEST(WaveFunctionAddFermion, InsertsAnEmptyOrOccupiedMode) {
  WaveFunctionType psi = FromTexts(2, 0, {{"11", 2.0}});
  struct Case {
    unsigned position, occupied;
    const char* expected;
  };
  // The position is the number of modes in front of the new one, so 2 appends to a two-mode
  // determinant. With "11", an empty mode at 1 splits the pair into "101", while an occupied one
  // at 1 or at 2 gives "111" both times.
  for (const Case& c : {Case{1, 0, "101:2 "}, Case{1, 1, "111:2 "}, Case{2, 1, "111:2 "}, Case{0, 0, "011:2 "},
                        Case{2, 0, "110:2 "}}) {
    WaveFunctionType out;
    ASSERT_EQ(WaveFunctionAddFermion(psi, &out, c.position, c.occupied), 0);
    EXPECT_EQ(out.NFermion, 3u);
    EXPECT_STREQ(out.name, "Wave Function");
    EXPECT_EQ(Listing(out), c.expected) << c.position << " " << c.occupied;
    WaveFunctionFree(&out);
  }
  testing::internal::CaptureStdout();
  WaveFunctionType out;
  EXPECT_EQ(WaveFunctionAddFermion(psi, &out, 3, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in WaveFunctionAddFermion: position 3 outside 0 .. 2\n");
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionAddFermion, GrowsTheDeterminantWithBosonsBehind) {
  // 8 fermion modes and 2 bosons: 3 bytes become 4; complex coefficients are kept.
  WaveFunctionType psi = wftest::Make(8, true, 10, 2);
  ComplexWaveFunctionAddElement(&psi, StringToDet(8, 2, "10000001 03FF").data(), 0.5, -1.5);
  ComplexWaveFunctionAddElement(&psi, StringToDet(8, 2, "01111110 0001").data(), 2.0, 0.0);
  WaveFunctionType out;
  // Eight modes fill one byte exactly, so the ninth opens a second one and both boson bytes move
  // back by one.
  ASSERT_EQ(WaveFunctionAddFermion(psi, &out, 8, 1), 0);
  EXPECT_EQ(out.NWord, 4u);
  EXPECT_EQ(out.NBoson, 2u);
  EXPECT_EQ(out.QComplex, 1u);
  EXPECT_EQ(Listing(out), "100000011 03FF:0.5-1.5i 011111101 0001:2+0i ");
  const uint8_t* d = WaveFunctionDet(out, 1);
  // The first mode is the highest bit: 10000001 is 0x81, and the new ninth mode stands alone at
  // the top of the next byte as 0x80.
  EXPECT_EQ(d[0], 0x81);
  EXPECT_EQ(d[1], 0x80);
  EXPECT_EQ(d[2], 0x03);
  EXPECT_EQ(d[3], 0xFF);
  // Removing the inserted mode gives psi back, bytes and all.
  WaveFunctionType back;
  ASSERT_EQ(WaveFunctionRemoveFermion(out, &back, 8), 0);
  EXPECT_EQ(back.NWord, 3u);
  EXPECT_EQ(Listing(back), Listing(psi));
  WaveFunctionFree(&psi);
  WaveFunctionFree(&out);
  WaveFunctionFree(&back);
}

TEST(WaveFunctionRemoveFermion, DropsTheModeAndMergesDeterminants) {
  WaveFunctionType psi = FromTexts(2, 0, {{"10", 0.6}, {"11", 0.8}});
  WaveFunctionType out;
  // Without mode 1 both determinants become "1" and their coefficients are added with no
  // renormalisation, 0.6 + 0.8 = 1.4. Without mode 0, below, they stay different and nothing
  // merges.
  ASSERT_EQ(WaveFunctionRemoveFermion(psi, &out, 1), 0);
  EXPECT_EQ(out.NFermion, 1u);
  EXPECT_EQ(Listing(out), "1:1.4 ");
  WaveFunctionFree(&out);
  ASSERT_EQ(WaveFunctionRemoveFermion(psi, &out, 0), 0);
  EXPECT_EQ(Listing(out), "0:0.6 1:0.8 ");
  WaveFunctionFree(&out);

  // Every position of a 10-mode function: insert then remove is the identity.
  WaveFunctionType wide = FromTexts(10, 1, {{"1010010011 07", 0.25}, {"0101101100 00", -1.0}, {"1111111111 FE", 3.0}});
  // Ten and eleven modes both take two bytes, so here bits move across the byte border while the
  // length stays the same. The new mode has the same value in every determinant, so removing it
  // cannot make two of them equal.
  for (unsigned p = 0; p <= 10; ++p)
    for (unsigned occupied : {0u, 1u}) {
      WaveFunctionType grown, shrunk;
      ASSERT_EQ(WaveFunctionAddFermion(wide, &grown, p, occupied), 0);
      ASSERT_EQ(WaveFunctionRemoveFermion(grown, &shrunk, p), 0);
      EXPECT_EQ(Listing(shrunk), Listing(wide)) << p;
      WaveFunctionFree(&grown);
      WaveFunctionFree(&shrunk);
    }

  WaveFunctionType none = wftest::Make(0, false, 4, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionRemoveFermion(psi, &out, 2), 1);
  EXPECT_EQ(WaveFunctionRemoveFermion(none, &out, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in WaveFunctionRemoveFermion: position 2 outside 0 .. 1\n"
            "Error in WaveFunctionRemoveFermion: the function has no fermion mode to remove\n");
  WaveFunctionFree(&none);
  WaveFunctionFree(&wide);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionAddFermion, FailedInsertIsReported) {
  // Enough elements for a second page, whose allocation is refused.
  WaveFunctionType psi = wftest::Make(16, false, 12);
  // psi is filled before the guard exists, so that the refusal hits the pages of out and not its
  // own.
  for (uint64_t i = 0; i < 20000; ++i) RealWaveFunctionAddElement(&psi, wftest::DetFromIndex(16, i).data(), 1.0);
  WaveFunctionType out;
  {
    wftest::AllocationFailureGuard guard(4);  // the four first pages of out
    testing::internal::CaptureStdout();
    EXPECT_EQ(WaveFunctionAddFermion(psi, &out, 3, 1), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("RealWaveFunctionAddElement failed in WaveFunctionAddFermion"),
              std::string::npos);
  }
  // Element numbers start at 1, so a first page holds one element less than its size. The failed
  // call leaves these elements in out, which the test must therefore free.
  EXPECT_EQ(out.N, kWaveFunctionPageSize - 1);
  WaveFunctionFree(&out);
  WaveFunctionFree(&psi);
}

}  // namespace
