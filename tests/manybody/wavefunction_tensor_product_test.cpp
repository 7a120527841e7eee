// Tensor products: modes of the first factor first, products of the coefficients (no
// conjugation), element order, settings of the result, the bit concatenation against the
// determinant texts, empty factors and refused bosons.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_tensor_product.h"
#include "wavefunction_test_util.h"

namespace {

// Builds small wave functions from occupation texts and coefficients, multiplies them with
// WaveFunctionTensorProduct, and reads the result back in its stored order. Product element e
// belongs to element (e-1)/b.N+1 of the first factor and (e-1)%b.N+1 of the second, so the second
// factor runs fastest; all numbering starts at 1. The tests cover hand-made cases, random factors,
// a product large enough to enlarge the index, and calls that must fail. Each successful result
// owns storage and is freed before the same variable receives another one.
struct Element {
  std::string det;
  double re, im;
};

// Adds the elements in list order, which fixes their numbers 1, 2, ... and so the expected order
// of the product. For a real function the im part of each element is ignored.
WaveFunctionType FromElements(unsigned nf, bool complex, const std::vector<Element>& elements, unsigned nbits = 16) {
  WaveFunctionType psi = wftest::Make(nf, complex, nbits);
  for (const Element& e : elements) {
    const std::vector<uint8_t> d = StringToDet(nf, 0, e.det.c_str());
    if (complex)
      ComplexWaveFunctionAddElement(&psi, d.data(), e.re, e.im);
    else
      RealWaveFunctionAddElement(&psi, d.data(), e.re);
  }
  return psi;
}

// Inverse of FromElements: turns the stored elements back into texts, in number order. The
// imaginary part is read only from a complex function and reported as 0 for a real one, so both
// kinds compare with the same table.
std::vector<Element> Elements(const WaveFunctionType& psi) {
  std::vector<Element> out;
  // Elements are numbered from 1 to N inclusive; an empty function gives an empty list.
  for (uint32_t e = 1; e <= psi.N; ++e)
    out.push_back({DetToString(psi.NFermion, 0, WaveFunctionDet(psi, e)), WaveFunctionRe(psi, e),
                   psi.QComplex ? WaveFunctionIm(psi, e) : 0.0});
  return out;
}

TEST(WaveFunctionTensorProduct, JoinsDeterminantsAndMultipliesCoefficients) {
  struct Case {
    const char* what;
    unsigned nf1;
    bool c1;
    std::vector<Element> first;
    unsigned nf2;
    bool c2;
    std::vector<Element> second;
    // The result is complex as soon as one factor is, even when it has no elements, as in "empty
    // first".
    bool complex;
    std::vector<Element> product;
  };
  // The first two rows reach the same text 101 from different splits, so the join must respect
  // each factor's mode count. In "complex x complex", (1+i)(1-i) = 2; conjugating either factor
  // would give -2i or 2i instead.
  const Case cases[] = {
      {"10 x 1", 2, false, {{"10", 1, 0}}, 1, false, {{"1", 1, 0}}, false, {{"101", 1, 0}}},
      {"1 x 01", 1, false, {{"1", 1, 0}}, 2, false, {{"01", 1, 0}}, false, {{"101", 1, 0}}},
      {"01 x 1", 2, false, {{"01", 1, 0}}, 1, false, {{"1", 1, 0}}, false, {{"011", 1, 0}}},
      {"real x complex", 1, false, {{"1", 2, 0}}, 1, true, {{"0", 0, 1}}, true, {{"10", 0, 2}}},
      {"complex x real", 1, true, {{"1", 0, 3}}, 1, false, {{"1", -2, 0}}, true, {{"11", 0, -6}}},
      {"complex x complex", 1, true, {{"1", 1, 1}}, 1, true, {{"1", 1, -1}}, true, {{"11", 2, 0}}},
      {"order of 3 x 2",
       2,
       false,
       {{"10", 1, 0}, {"01", 2, 0}, {"11", 3, 0}},
       1,
       false,
       {{"0", 5, 0}, {"1", 7, 0}},
       false,
       {{"100", 5, 0}, {"101", 7, 0}, {"010", 10, 0}, {"011", 14, 0}, {"110", 15, 0}, {"111", 21, 0}}},
      {"empty first", 3, false, {}, 2, true, {{"11", 1, 1}}, true, {}},
      {"empty second", 3, false, {{"111", 1, 0}}, 2, false, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveFunctionType a = FromElements(c.nf1, c.c1, c.first, 16);
    // The key widths differ on purpose, 16 and 18 bits, so that the check for 18 below shows the
    // larger one being taken, here from the second factor.
    WaveFunctionType b = FromElements(c.nf2, c.c2, c.second, 18);
    WaveFunctionType r;
    ASSERT_EQ(WaveFunctionTensorProduct(a, b, &r), 0);
    EXPECT_EQ(r.NFermion, c.nf1 + c.nf2);
    EXPECT_EQ(r.NBoson, 0u);
    EXPECT_EQ(r.QComplex, c.complex ? 1u : 0u);
    EXPECT_EQ(r.NBitsKey, 18u);
    EXPECT_STREQ(r.name, "Wave Function");
    const std::vector<Element> got = Elements(r);
    ASSERT_EQ(got.size(), c.product.size());
    // Exact comparison is possible because the coefficients are small integers, whose products
    // have no rounding.
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].det, c.product[k].det) << k;
      EXPECT_EQ(got[k].re, c.product[k].re) << k;
      EXPECT_EQ(got[k].im, c.product[k].im) << k;
    }
    WaveFunctionFree(&a);
    WaveFunctionFree(&b);
    WaveFunctionFree(&r);
  }
}

TEST(WaveFunctionTensorProduct, BytesEqualTheJoinedTexts) {
  // Factors of 5 and 13 modes (crossing byte boundaries in the product), random determinants:
  // every product determinant is StringToDet of the two texts one after the other, and the norm
  // of the product is the product of the norms.
  std::mt19937 rng(3);
  // With 5 + 13 modes the second factor starts inside the first byte and must be shifted by 5
  // bits; 8 + 8 joins at a byte boundary; 13 + 3 starts in the middle of the second byte and fills
  // it exactly.
  for (auto [nf1, nf2] : {std::pair{5u, 13u}, std::pair{8u, 8u}, std::pair{13u, 3u}}) {
    WaveFunctionType a = wftest::Make(nf1, false);
    WaveFunctionType b = wftest::Make(nf2, true);
    for (int k = 0; k < 20; ++k) {
      // Draws can repeat: 3 modes have only 8 determinants for 20 draws. The checks therefore use
      // a.N and b.N and never assume 20 elements.
      RealWaveFunctionAddElement(&a, wftest::DetFromIndex(nf1, rng() % (1u << nf1)).data(), double(k) - 9.5);
      ComplexWaveFunctionAddElement(&b, wftest::DetFromIndex(nf2, rng() % (1u << nf2)).data(), 0.5, double(k));
    }
    WaveFunctionType r;
    ASSERT_EQ(WaveFunctionTensorProduct(a, b, &r), 0);
    ASSERT_EQ(r.N, a.N * b.N);
    for (uint32_t e = 1; e <= r.N; ++e) {
      const uint32_t i = (e - 1) / b.N + 1, j = (e - 1) % b.N + 1;
      const std::string text = DetToString(nf1, 0, WaveFunctionDet(a, i)) + DetToString(nf2, 0, WaveFunctionDet(b, j));
      const std::vector<uint8_t> d = StringToDet(nf1 + nf2, 0, text.c_str());
      ASSERT_TRUE(std::equal(d.begin(), d.end(), WaveFunctionDet(r, e))) << e;
    }
    double na, nb, nr;
    WaveFunctionCalculateNormSqr(a, &na);
    WaveFunctionCalculateNormSqr(b, &nb);
    WaveFunctionCalculateNormSqr(r, &nr);
    // The tolerance scales with the expected norm, since the sums of many rounded squares differ
    // in the last digits.
    EXPECT_NEAR(nr, na * nb, 1e-12 * na * nb);
    WaveFunctionFree(&a);
    WaveFunctionFree(&b);
    WaveFunctionFree(&r);
  }
}

TEST(WaveFunctionTensorProduct, IndexGrowsWithTheProduct) {
  // 2^10 x 2^10 determinants on the inputs' 2^16 heads walked chains of 16 per lookup; the product
  // gets about a head per determinant, and still every element in order with its exact product.
  WaveFunctionType a = wftest::Make(10, false), b = wftest::Make(10, false);
  // Indices below 1024 give distinct determinants over 10 modes, so each factor has 1024 elements.
  // The second is filled in reverse, so its element numbers do not follow the determinant index.
  for (uint64_t i = 0; i < 1024; ++i) {
    RealWaveFunctionAddElement(&a, wftest::DetFromIndex(10, i).data(), double(i) + 0.5);
    RealWaveFunctionAddElement(&b, wftest::DetFromIndex(10, 1023 - i).data(), 1.0 / (double(i) + 3.0));
  }
  WaveFunctionType r;
  ASSERT_EQ(WaveFunctionTensorProduct(a, b, &r), 0);
  ASSERT_EQ(r.N, 1u << 20);
  EXPECT_EQ(r.NBitsKey, 20u);
  uint32_t occupied = 0;
  // A head of 0 marks an empty chain, which is possible because element numbers start at 1.
  for (uint64_t h = 0; h < (uint64_t(1) << r.NBitsKey); ++h) occupied += r.KeyList[h] != 0;
  // An evenly scattered key leaves about 1/e of the 2^20 heads empty, which gives about 1.58
  // determinants per occupied chain; 2.0 leaves room above that.
  EXPECT_LT(double(r.N) / occupied, 2.0);  // determinants per occupied chain
  for (uint32_t e = 1; e <= r.N; ++e) {
    const uint32_t i = (e - 1) / b.N + 1, j = (e - 1) % b.N + 1;
    // Looking up a stored determinant must return its own number, which checks the rebuilt index
    // together with the element order.
    ASSERT_EQ(WaveFunctionIndexDet(&r, WaveFunctionDet(r, e)), e);
    ASSERT_EQ(WaveFunctionRe(r, e), WaveFunctionRe(a, i) * WaveFunctionRe(b, j)) << e;
  }
  WaveFunctionFree(&r);

  // The inputs' larger index stays when the product needs no more.
  WaveFunctionType s = wftest::Make(3, false, 3), t = wftest::Make(2, false, 2);
  RealWaveFunctionAddElement(&s, wftest::DetFromIndex(3, 5).data(), 2.0);
  RealWaveFunctionAddElement(&t, wftest::DetFromIndex(2, 1).data(), 3.0);
  ASSERT_EQ(WaveFunctionTensorProduct(s, t, &r), 0);
  EXPECT_EQ(r.NBitsKey, 3u);
  WaveFunctionFree(&r);
  // 1024 x 1 determinants fit well within the 2^16 heads of the first factor, so its width stays.
  ASSERT_EQ(WaveFunctionTensorProduct(a, s, &r), 0);
  EXPECT_EQ(r.NBitsKey, 16u);
  WaveFunctionFree(&r);
  WaveFunctionFree(&s);
  WaveFunctionFree(&t);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
}

TEST(WaveFunctionTensorProduct, RefusesBosonsAndReportsExhaustedMemory) {
  WaveFunctionType a = wftest::Make(2, false, 8, 1);
  WaveFunctionType b = FromElements(1, false, {{"1", 1, 0}});
  WaveFunctionType r;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionTensorProduct(a, b, &r), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in WaveFunctionTensorProduct: the functions must not hold boson modes\n");
  WaveFunctionFree(&a);

  // 200 x 100 products need a second page, which is refused: the result is released.
  WaveFunctionType big1 = wftest::Make(8, false), big2 = wftest::Make(7, false);
  // 200 of the 256 determinants of 8 modes and 100 of the 128 of 7 modes, all distinct, so the
  // product has exactly 20000 elements.
  for (uint64_t i = 0; i < 200; ++i) RealWaveFunctionAddElement(&big1, wftest::DetFromIndex(8, i).data(), 1.0);
  for (uint64_t i = 0; i < 100; ++i) RealWaveFunctionAddElement(&big2, wftest::DetFromIndex(7, i).data(), 1.0);
  {
    // The inputs are filled before the guard exists, so their pages do not count towards its
    // limit. Its destructor restores the allocator at the closing brace, which lets the repeated
    // product below succeed.
    wftest::AllocationFailureGuard guard(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WaveFunctionTensorProduct(big1, big2, &r), 1);
    testing::internal::GetCapturedStdout();
  }
  // After the failure r holds no index and no elements, so it can be passed to the next call
  // without being freed first.
  EXPECT_FALSE(r.KeyList);
  EXPECT_EQ(r.N, 0u);
  ASSERT_EQ(WaveFunctionTensorProduct(big1, big2, &r), 0);
  EXPECT_EQ(r.N, 20000u);
  WaveFunctionFree(&r);
  WaveFunctionFree(&big1);
  WaveFunctionFree(&big2);
  WaveFunctionFree(&b);
}

}  // namespace
