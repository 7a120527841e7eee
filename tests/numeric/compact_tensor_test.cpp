// Rank-n tensors: element counts, copies, demotion to real, chopping and the exact text form.
#include "numeric/compact_tensor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// dims and variant get the same length as the rank, and all of these fields are set before
// InitCompactTensor, which derives the element count from them. EXPECT_EQ is used because the
// ASSERT macros cannot be used in a function that returns a value.
CompactTensorType Make(std::vector<uint32_t> dims, bool complex) {
  CompactTensorType T;
  T.rank = static_cast<uint32_t>(dims.size());
  T.dims = dims;
  T.variant.assign(dims.size(), 0);
  T.QComplex = complex ? 1 : 0;
  EXPECT_EQ(InitCompactTensor(&T), 0);
  return T;
}

// The text is copied into r before FreeDynamicString releases the buffer that s.text points to.
std::string Text(const CompactTensorType& T) {
  DynamicString s;
  EXPECT_EQ(CompactTensorToString(&T, &s), 0);
  std::string r = s.text;
  FreeDynamicString(&s);
  return r;
}

TEST(CompactTensor, ElementCounts) {
  // The total is the product of the dimensions: 1 for the empty product of rank 0, and 0 as soon
  // as one dimension is zero.
  struct Case {
    std::vector<uint32_t> dims;
    uint32_t total;
  } cases[] = {{{}, 1}, {{0}, 0}, {{3}, 3}, {{2, 3, 4}, 24}, {{5, 0, 7}, 0}};
  for (const Case& c : cases) {
    CompactTensorType T = Make(c.dims, true);
    EXPECT_EQ(T.total, c.total);
    // A complex element takes two doubles, so 24 elements need 48.
    EXPECT_EQ(T.data.size(), 2u * c.total);
    EXPECT_EQ(T.name, "Tensor");
  }
}

TEST(CompactTensor, ElementCountBeyond32BitsIsRefused) {
  // 65536^2 = 2^32 wraps to 0 in 32 bits.
  CompactTensorType T;
  // The fields are filled by hand because Make expects the initialisation to succeed.
  T.rank = 2;
  T.dims = {65536, 65536};
  T.variant = {0, 0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitCompactTensor(&T), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in InitCompactTensor"), std::string::npos);
  EXPECT_TRUE(T.data.empty());
  // dims shorter than the rank
  CompactTensorType U;
  U.rank = 3;
  U.dims = {2, 2};
  U.variant = {0, 0, 0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitCompactTensor(&U), 1);
  // The text is dropped on purpose; the call is still needed to end the capture.
  testing::internal::GetCapturedStdout();
}

TEST(CompactTensor, TextFormOfRealMatrix) {
  CompactTensorType T = Make({2, 2}, false);
  T.data = {1, 2, 3, 4};
  // Every row closes with a brace and a comma, the last one too. The outermost brace stays open
  // until the end of the trailer.
  EXPECT_EQ(Text(T),
            " {  {     1.00000000000000E+00,    2.00000000000000E+00 } ,\n"
            "    {     3.00000000000000E+00,    4.00000000000000E+00 } ,\n"
            "   rank = 2 ,\n   name = Tensor ,\n   dimension = { 2 , 2 } ,\n   variant = { false , false }\n }\n");
  // This overload hands over a buffer that the caller owns and must release with std::free, not
  // delete[]. Its text must equal that of the DynamicString form.
  char* raw = nullptr;
  EXPECT_EQ(CompactTensorToString(&T, &raw), 0);
  EXPECT_EQ(std::string(raw), Text(T));
  std::free(raw);
}

TEST(CompactTensor, TextFormEdgeCases) {
  // Complex signs: 1 - 2i, 1 + 0i, 0 + 3i; rank 1 opens once and the trailer closes.
  CompactTensorType C = Make({3}, true);
  C.variant = {1};
  C.data = {1, -2, 1, 0, 0, 3};
  // The sign of the imaginary part is written as the operator, so -2 appears as "- 2". A zero
  // imaginary part is left out altogether, while a zero real part is still printed.
  EXPECT_EQ(Text(C),
            " {     1.00000000000000E+00 -     2.00000000000000E+00 I,    1.00000000000000E+00,"
            "    0.00000000000000E+00 +     3.00000000000000E+00 I,\n   rank = 1 ,\n   name = Tensor ,\n"
            "   dimension = { 3 } ,\n   variant = { true }\n }\n");
  // Rank 0: one element, empty index lists.
  CompactTensorType S = Make({}, false);
  S.data = {5};
  EXPECT_EQ(Text(S),
            "    5.00000000000000E+00,\n   rank = 0 ,\n   name = Tensor ,\n   dimension = { } ,\n"
            "   variant = { }\n }\n");
  // A zero dimension: no elements at all.
  CompactTensorType Z = Make({2, 0}, false);
  EXPECT_EQ(Text(Z), ",\n   rank = 2 ,\n   name = Tensor ,\n   dimension = { 2 , 0 } ,\n   variant = { false , false }\n }\n");
  // Rank 3: the line break after each closed inner block, indented by the open depth.
  CompactTensorType R = Make({2, 1, 2}, false);
  R.data = {1, 2, 3, 4};
  // Only the element part is compared, up to the comma that starts the trailer. The middle
  // dimension is 1, so two blocks close together after each pair of values.
  const std::string t = Text(R);
  EXPECT_EQ(t.substr(0, t.find(",\n   rank")),
            " {  {  {     1.00000000000000E+00,    2.00000000000000E+00 }  } ,\n"
            "    {  {     3.00000000000000E+00,    4.00000000000000E+00 }  } ");
}

TEST(CompactTensor, CopyChopAndReal) {
  CompactTensorType T = Make({2, 2}, true);
  T.data = {1e-9, -2e-9, 0.5, 1e-3, -1e-3, 7, 0, 0};
  CompactTensorType D;
  ASSERT_EQ(CompactTensorCopy(&T, &D), 0);
  // Writing to the copy must leave T unchanged, which shows that the two share no element storage.
  D.data[0] = 42;
  EXPECT_EQ(T.data[0], 1e-9);
  EXPECT_EQ(D.total, 4u);
  EXPECT_EQ(D.dims, T.dims);

  CompactTensorType Z;
  ASSERT_EQ(CompactTensorCopy(&T, &Z), 0);
  // Threshold 0 removes nothing, as no absolute value is below it.
  CompactTensorChop(&Z, 0.0);
  EXPECT_EQ(Z.data, T.data);
  // Real and imaginary parts are chopped separately by absolute value: -1e-3 survives like 1e-3,
  // and 1e-9 and -2e-9 become 0. The tensor stays complex.
  CompactTensorChop(&T, 1e-3);  // a value equal to the threshold survives
  EXPECT_EQ(T.data, (std::vector<double>{0, 0, 0.5, 1e-3, -1e-3, 7, 0, 0}));
  EXPECT_EQ(T.QComplex, 1);

  // The imaginary parts are dropped whatever their size, the 7 included, and the real parts move
  // together, leaving four values out of eight.
  MakeCompactComplexTensorReal(&T);
  EXPECT_EQ(T.QComplex, 0);
  EXPECT_EQ(T.data, (std::vector<double>{0, 0.5, -1e-3, 0}));
}

TEST(CompactTensor, FreeRespectsScriptOwnership) {
  CompactTensorType T = Make({2}, false);
  T.QUserdata = 1;
  // With QUserdata set the call leaves the tensor alone, so the same T can be freed properly once
  // the flag is cleared.
  FreeCompactTensor(&T);
  EXPECT_EQ(T.total, 2u);
  T.QUserdata = 0;
  FreeCompactTensor(&T);
  EXPECT_EQ(T.total, 0u);
  EXPECT_TRUE(T.data.empty() && T.dims.empty() && T.variant.empty());
  // The struct itself is on the heap here and is released along with its contents, so H must not
  // be deleted or used afterwards.
  auto* H = new CompactTensorType(Make({3}, false));
  FreeCompactTensorIncludingPointer(H);
}

}  // namespace
