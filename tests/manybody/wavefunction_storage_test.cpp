// Paged storage, hash index, inserts, promotion and rehashing of wave functions.
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <utility>

#include "manybody/wavefunction/wavefunction.h"
#include "wavefunction_test_util.h"

using namespace wftest;

// Element numbers start at 1, so index 0 is free to mean "not found" and entry 0 holds zero
// values. Looking up an absent determinant thus leads to a coefficient of 0. Ten modes need two
// bytes, and the default table has 2^16 chain heads.
TEST(WaveFunctionStorage, InitGivesEmptyFunctionWithSentinel) {
  WaveFunctionType psi = Make(10, true);
  EXPECT_STREQ(psi.name, "Wave Function");
  EXPECT_EQ(psi.N, 0u);
  EXPECT_EQ(psi.NBlok, 1u);
  EXPECT_EQ(psi.NWord, 2u);
  EXPECT_EQ(psi.KeyList.size(), 65536u);
  EXPECT_EQ(psi.ValueRe[0][0], 0.0);
  EXPECT_EQ(psi.ValueIm[0][0], 0.0);
  EXPECT_EQ(WaveFunctionIndexDet(&psi, Det(10, {1, 2}).data()), 0u);
  WaveFunctionFree(&psi);
}

// The size is the mode count divided by 8 and rounded up, plus the second argument as whole bytes:
// 9 modes and 2 extra bytes give 2 + 2 = 4.
TEST(WaveFunctionStorage, DeterminantSizeRule) {
  EXPECT_EQ(WaveFunctionNWord(0, 0), 0u);
  EXPECT_EQ(WaveFunctionNWord(0, 3), 3u);
  EXPECT_EQ(WaveFunctionNWord(1, 0), 1u);
  EXPECT_EQ(WaveFunctionNWord(8, 0), 1u);
  EXPECT_EQ(WaveFunctionNWord(9, 2), 4u);
}

TEST(WaveFunctionStorage, RealFunctionHasNoImaginaryPages) {
  WaveFunctionType psi = Make(4, false);
  EXPECT_FALSE(psi.ValueIm);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, OversizedHashTableIsRefused) {
  WaveFunctionType psi;
  psi.NFermion = 4;
  psi.NBitsKey = 32;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionInit(&psi), 1);
  testing::internal::GetCapturedStdout();
  // A refused init leaves the sizes at zero, so the function does not look as if it had storage.
  EXPECT_EQ(psi.NBlok, 0u);
  EXPECT_EQ(psi.NWord, 0u);
}

TEST(WaveFunctionStorage, AddingToPresentDeterminantAccumulates) {
  WaveFunctionType psi = Make(6, false);
  auto d = Det(6, {0, 5});
  EXPECT_EQ(RealWaveFunctionAddElement(&psi, d.data(), 1.0), 0);
  EXPECT_EQ(RealWaveFunctionAddElement(&psi, d.data(), 2.0), 0);
  EXPECT_EQ(psi.N, 1u);
  EXPECT_EQ(Re(psi, d), 3.0);
  // A zero value still creates an element.
  auto e = Det(6, {1});
  EXPECT_EQ(RealWaveFunctionAddElement(&psi, e.data(), 0.0), 0);
  EXPECT_EQ(psi.N, 2u);
  // Elements are numbered in order of insertion, so this one is number 2. Its nonzero index marks
  // it as present even though its coefficient is 0.
  EXPECT_EQ(WaveFunctionIndexDet(&psi, e.data()), 2u);
  WaveFunctionFree(&psi);
}

// With a one-bit hash table every chain is long: appends go to the chain's end and every element
// is found again.
TEST(WaveFunctionStorage, ChainsWithTinyHashTable) {
  // One bit gives two chain heads for 300 elements, so at least one chain holds 150 or more and
  // lookups must follow the links and compare determinants.
  WaveFunctionType psi = Make(12, true, 1);
  for (uint64_t i = 0; i < 300; ++i) {
    auto d = DetFromIndex(12, i);
    ASSERT_EQ(ComplexWaveFunctionAddElement(&psi, d.data(), double(i), -double(i)), 0);
  }
  for (uint64_t i = 0; i < 300; ++i) {
    auto d = DetFromIndex(12, i);
    EXPECT_EQ(WaveFunctionIndexDet(&psi, d.data()), i + 1);
    EXPECT_EQ(Im(psi, d), -double(i));
  }
  WaveFunctionFree(&psi);
}

// A page holds 16384 entries and the sentinel takes one, so 16383 elements fill the first page.
// Element 16384 is then entry 0 of page 1: the page is the number divided by 16384, the slot the
// remainder.
TEST(WaveFunctionStorage, PageBoundary) {
  WaveFunctionType psi = Make(20, false);
  for (uint64_t i = 1; i <= 16383; ++i) ASSERT_EQ(RealWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), 1.0), 0);
  EXPECT_EQ(psi.NBlok, 1u);
  ASSERT_EQ(RealWaveFunctionAddElement(&psi, DetFromIndex(20, 16384).data(), 7.0), 0);
  EXPECT_EQ(psi.NBlok, 2u);
  EXPECT_EQ(psi.N, 16384u);
  EXPECT_EQ(psi.ValueRe[1][0], 7.0);
  EXPECT_EQ(WaveFunctionIndexDet(&psi, DetFromIndex(20, 16384).data()), 16384u);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, FailedGrowthLeavesFunctionAsBefore) {
  WaveFunctionType psi = Make(20, true);
  for (uint64_t i = 1; i <= 16383; ++i)
    ASSERT_EQ(ComplexWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), 1.0, 2.0), 0);
  // A complex function needs four new pages here: real values, imaginary values, links and
  // determinants. pages_ok is how many of them succeed before one fails, so each round stops at a
  // different page and the pages already obtained must be given back.
  for (long pages_ok : {0L, 1L, 2L, 3L}) {
    AllocationFailureGuard guard(pages_ok);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ComplexWaveFunctionAddElement(&psi, DetFromIndex(20, 16384).data(), 1.0, 2.0), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Step 4: the value pages (both report "4 Re"), 5: the link page, 6: the determinant page.
    const char* step[] = {"4 Re\n", "4 Re\n", "5\n", "6\n"};
    // rfind with position 0 tests whether the text starts with the prefix. The complex insert
    // reports under the name of the real one.
    ASSERT_EQ(out.rfind("alloc failed RealWaveFunctionAddElement ", 0), 0u) << out;
    EXPECT_EQ(out.substr(41), step[pages_ok]) << out;
    EXPECT_EQ(psi.N, 16383u);
    EXPECT_EQ(psi.NBlok, 1u);
    EXPECT_EQ(psi.ValueRe->size(), 1u);
    EXPECT_EQ(psi.ValueIm->size(), 1u);
    EXPECT_EQ(psi.Next->size(), 1u);
    EXPECT_EQ(psi.Determinant->size(), 1u);
    // The failed determinant must not be linked into its hash chain either, or a lookup would lead
    // to an element without storage.
    EXPECT_EQ(WaveFunctionIndexDet(&psi, DetFromIndex(20, 16384).data()), 0u);
  }
  // The same insert now succeeds, which shows that the four failures left the tables consistent
  // and usable.
  EXPECT_EQ(ComplexWaveFunctionAddElement(&psi, DetFromIndex(20, 16384).data(), 1.0, 2.0), 0);
  EXPECT_EQ(psi.N, 16384u);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, DispatchPromotesOnlyForImaginaryParts) {
  WaveFunctionType psi = Make(4, false);
  auto d = Det(4, {0});
  auto e = Det(4, {1});
  // An imaginary part this small counts as zero: the value is added as real and no imaginary pages
  // are made. The 1e-3 below is large enough to promote the function, and the element stored
  // before then reads an imaginary part of 0.
  EXPECT_EQ(WaveFunctionAddElement(&psi, d.data(), 2.0, 1e-310), 0);
  EXPECT_EQ(psi.QComplex, 0u);
  EXPECT_EQ(WaveFunctionAddElement(&psi, e.data(), 1.0, 1e-3), 0);
  EXPECT_EQ(psi.QComplex, 1u);
  EXPECT_EQ(Re(psi, d), 2.0);
  EXPECT_EQ(Im(psi, d), 0.0);
  EXPECT_EQ(Im(psi, e), 1e-3);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, ConserveBasisAddsOnlyToPresentDeterminants) {
  WaveFunctionType psi = Make(4, false);
  auto d = Det(4, {0});
  auto absent = Det(4, {3});
  RealWaveFunctionAddElement(&psi, d.data(), 1.0);
  RealWaveFunctionAddElementConserveBasis(&psi, d.data(), 1e-308);  // below the threshold
  // The absent determinant is skipped without an error, so the 5.0 is dropped and N stays 1.
  RealWaveFunctionAddElementConserveBasis(&psi, absent.data(), 5.0);
  EXPECT_EQ(Re(psi, d), 1.0);
  EXPECT_EQ(psi.N, 1u);
  // Many threads at once lose no addition.
#pragma omp parallel for
  for (int i = 0; i < 10000; ++i) RealWaveFunctionAddElementConserveBasis(&psi, d.data(), 1.0);
  EXPECT_EQ(Re(psi, d), 10001.0);
  // A complex add into a real function promotes it.
  EXPECT_EQ(WaveFunctionAddElementConserveBasis(&psi, d.data(), 0.0, 2.0), 0);
  EXPECT_EQ(psi.QComplex, 1u);
  EXPECT_EQ(Im(psi, d), 2.0);
  ComplexWaveFunctionAddElementConserveBasis(psi, d.data(), 1e-154, 1e-154);  // re^2 + im^2 below 2.2e-306
  EXPECT_EQ(Im(psi, d), 2.0);
  WaveFunctionFree(&psi);
}

// Per-thread buffers of 128 pairs flushed under the lock: every determinant arrives once with
// all its contributions, whatever the thread count.
TEST(WaveFunctionStorage, BufferedInsertFromManyThreads) {
  WaveFunctionType psi = Make(24, false);
  const unsigned nword = psi.NWord;
  const int total = 200000;
#pragma omp parallel
  {
    // Declared inside the parallel region, so each thread has its own buffer. Determinants lie
    // back to back, nword bytes apart, and pair k uses dets[k * nword] and values[k].
    std::vector<uint8_t> dets(128 * nword);
    std::vector<double> values(128);
    unsigned count = 0;
#pragma omp for
    for (int i = 0; i < total; ++i) {
      auto d = DetFromIndex(24, uint64_t(i % 50000));
      std::memcpy(&dets[count * nword], d.data(), nword);
      values[count++] = 1.0;
      if (count == 128) {
        // The flush takes count by address and sets it back to 0. Without that the next pair would
        // be written past the end of the buffers.
        EXPECT_EQ(RealWaveFunctionAddElementOMPMiniFlush(&psi, &count, dets.data(), values.data()), 0);
      }
    }
    // Each thread still holds a partly filled buffer when the loop ends. A share of 25000
    // iterations, for example, makes 195 full flushes and leaves 40 pairs, which would be lost
    // without this call.
    EXPECT_EQ(RealWaveFunctionAddElementOMPMiniFlush(&psi, &count, dets.data(), values.data()), 0);
  }
  EXPECT_EQ(psi.N, 50000u);
  // The 200000 iterations run through the 50000 determinants four times, adding 1.0 each time,
  // hence 4.0.
  for (int i = 0; i < 50000; i += 997) EXPECT_EQ(Re(psi, DetFromIndex(24, uint64_t(i))), 4.0);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, FailedFlushEmptiesBuffer) {
  WaveFunctionType psi = Make(20, false);
  // Fills the first page completely, so the first pair of the flush already needs a new page.
  for (uint64_t i = 1; i <= 16383; ++i) RealWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), 1.0);
  std::vector<uint8_t> dets;
  for (uint64_t i = 16384; i < 16387; ++i) {
    auto d = DetFromIndex(20, i);
    dets.insert(dets.end(), d.begin(), d.end());
  }
  std::vector<double> re = {1, 2, 3};
  unsigned count = 3;
  // Set up only after Make and the filling loop, since Make needs pages of its own. With 0 the
  // next page allocation fails.
  AllocationFailureGuard guard(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealWaveFunctionAddElementOMPMiniFlush(&psi, &count, dets.data(), re.data()), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("RealWaveFunctionAddElement failed in RealWaveFunctionAddElementOMPMiniFlush"), std::string::npos);
  // The buffer is emptied even though nothing was stored. The pairs are gone, so a caller learns
  // of the loss only from the return value.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(psi.N, 16383u);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, MakeComplexKeepsBasisAndAddsZeroImaginaryPages) {
  WaveFunctionType psi = Make(20, false);
  for (uint64_t i = 1; i <= 40000; ++i) RealWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), double(i));
  ASSERT_EQ(psi.NBlok, 3u);
  auto* keys = psi.KeyList.get();
  // Source and target are the same function, so the promotion works in place. The unchanged table
  // pointer below shows that the basis is kept and not rebuilt; only three imaginary pages are
  // added, one for each existing page.
  ASSERT_EQ(MakeComplexWaveFunctionFromReal(&psi, psi), 0);
  EXPECT_EQ(psi.QComplex, 1u);
  EXPECT_EQ(psi.ValueIm->size(), 3u);
  EXPECT_EQ(psi.KeyList.get(), keys);
  EXPECT_EQ(psi.N, 40000u);
  for (uint64_t i = 1; i <= 40000; i += 1111) {
    EXPECT_EQ(Re(psi, DetFromIndex(20, i)), double(i));
    EXPECT_EQ(Im(psi, DetFromIndex(20, i)), 0.0);
  }
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, FailedPromotionLeavesFunctionReal) {
  WaveFunctionType psi = Make(4, false);
  RealWaveFunctionAddElement(&psi, Det(4, {0}).data(), 1.0);
  AllocationFailureGuard guard(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionAddElement(&psi, Det(4, {1}).data(), 1.0, 1.0), 1);
  std::string out = testing::internal::GetCapturedStdout();
  // The inner function reports first and its caller second. The promotion comes before the insert,
  // so a failure leaves the new determinant out and N at 1.
  EXPECT_EQ(out,
            "could not allocate memory in MakeComplexWaveFunctionFromReal 0\n"
            "MakeComplexWaveFunctionFromReal failed in WaveFunctionAddElement\n");
  EXPECT_EQ(psi.QComplex, 0u);
  EXPECT_FALSE(psi.ValueIm);
  EXPECT_EQ(psi.N, 1u);
  WaveFunctionFree(&psi);
}

// Shared ownership: the basis lives while any handle holds it, and goes exactly once.
TEST(WaveFunctionStorage, CopyBasisSharesAndReleasesOnce) {
  WaveFunctionType a = MakeWith(4, false, {{Det(4, {0}), 1.0, 0}, {Det(4, {1}), 2.0, 0}});
  WaveFunctionType b;
  // b shares the determinants and hash table of a but has its own coefficients, all zero. That is
  // why the bases compare equal and the functions do not.
  ASSERT_EQ(WaveFunctionInitCopyBasis(&b, a), 0);
  EXPECT_EQ(QWaveFunctionSameBasis(&a, &b), 1);
  EXPECT_EQ(QWaveFunctionSame(&a, &b), 0);
  EXPECT_EQ(b.N, 2u);
  EXPECT_EQ(Re(b, Det(4, {1})), 0.0);
  // The plain pointer is kept only for comparison: it shows that b still holds the same table, not
  // a copy, after a is released.
  auto* det_table = a.Determinant.get();
  WaveFunctionFree(&a);
  // b still reads the shared basis after a is released.
  EXPECT_EQ(b.Determinant.get(), det_table);
  EXPECT_EQ(WaveFunctionIndexDet(&b, Det(4, {1}).data()), 2u);
  WaveFunctionFree(&b);
  EXPECT_FALSE(b.Determinant);
}

TEST(WaveFunctionStorage, ResetEmptiesInPlace) {
  WaveFunctionType psi = Make(20, true);
  for (uint64_t i = 1; i <= 20000; ++i) ComplexWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), 1.0, 1.0);
  // 20000 elements take two pages, and the reset goes back to one. The chain heads must be cleared
  // too, or lookups would still reach the old elements; numbering then starts again at 1.
  WaveFunctionReset(&psi);
  EXPECT_EQ(psi.N, 0u);
  EXPECT_EQ(psi.NBlok, 1u);
  EXPECT_EQ(psi.ValueRe->size(), 1u);
  EXPECT_EQ(WaveFunctionIndexDet(&psi, DetFromIndex(20, 5).data()), 0u);
  EXPECT_EQ(ComplexWaveFunctionAddElement(&psi, DetFromIndex(20, 5).data(), 1.0, 1.0), 0);
  EXPECT_EQ(WaveFunctionIndexDet(&psi, DetFromIndex(20, 5).data()), 1u);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, ResetKeylistDropsNegligibleAndRenumbers) {
  WaveFunctionType psi = Make(20, false, 4);
  for (uint64_t i = 1; i <= 20000; ++i) {
    // Negligible is judged by the square: 4e-154 squared is 1.6e-307, under the limit of 2.2e-307.
    // This hits every third element, 6666 of the 20000.
    const double v = i % 3 == 0 ? 4e-154 : double(i);  // 4e-154 is below sqrt(2.2e-307)
    RealWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), v);
  }
  // Goes from 4 to 18 hash bits while dropping elements. The 13334 that remain fit in one page, so
  // the second page has to go as well.
  ASSERT_EQ(WaveFunctionResetKeylist(&psi, 18), 0);
  EXPECT_EQ(psi.NBitsKey, 18u);
  EXPECT_EQ(psi.KeyList.size(), 1u << 18);
  EXPECT_EQ(psi.N, 20000u - 6666u);
  EXPECT_EQ(psi.NBlok, 1u);
  uint32_t expected = 0;
  for (uint64_t i = 1; i <= 20000; ++i) {
    const uint32_t e = WaveFunctionIndexDet(&psi, DetFromIndex(20, i).data());
    if (i % 3 == 0) {
      EXPECT_EQ(e, 0u);
    } else {
      EXPECT_EQ(e, ++expected);  // survivors keep their order
      EXPECT_EQ(WaveFunctionRe(psi, e), double(i));
    }
  }
  // All negligible: nothing left, one page.
  WaveFunctionType z = MakeWith(4, true, {{Det(4, {0}), 1e-160, 1e-160}});
  ASSERT_EQ(WaveFunctionResetKeylist(&z, 8), 0);
  EXPECT_EQ(z.N, 0u);
  EXPECT_EQ(z.NBlok, 1u);
  WaveFunctionFree(&z);
  WaveFunctionFree(&psi);
}

// Tables of heads past the huge-page size (asked for on huge pages before their first touch, and
// the largest faulted in by all threads) come zeroed, made and replaced, with one thread or several
// and sizes off the huge-page boundaries; a replacement is seen by every handle that shares the
// table.
TEST(WaveFunctionStorage, LargeHeadTablesAreZeroedAndShared) {
  auto allZero = [](const std::vector<uint32_t>& h) {
    for (uint32_t x : h)
      if (x != 0) return false;
    return true;
  };
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    // With four bytes per head the first pair grows from 8 to 12 MiB. The second shrinks from 20
    // to 16 MiB, both with a few extra entries so that the sizes are not round.
    for (const auto& [made, replaced] : {std::pair<size_t, size_t>{size_t(1) << 21, size_t(3) << 20},
                                         {(size_t(5) << 20) + 7, (size_t(1) << 22) + 1001}}) {
      WaveFunctionKeyList a;
      ASSERT_TRUE(a.MakeNew(made));
      ASSERT_EQ(a.size(), made);
      EXPECT_TRUE(allZero(*a.get()));
      // Scattered nonzero marks, so that a replacement which kept old contents would fail the zero
      // check.
      for (size_t h = 0; h < a.size(); h += 4099) a[h] = uint32_t(h + 1);
      WaveFunctionKeyList b = a;
      // The replacement goes through b, yet a must see the new table and size: the handles share
      // one table and not just its first contents.
      ASSERT_TRUE(b.Replace(replaced));
      EXPECT_EQ(a.get(), b.get());
      ASSERT_EQ(a.size(), replaced);
      EXPECT_TRUE(allZero(*a.get()));
    }
  }
  omp_set_num_threads(saved);
}

TEST(WaveFunctionStorage, ZeroByteDeterminantsMatchFirstOfChain) {
  WaveFunctionType psi = Make(0, false);
  EXPECT_EQ(psi.NWord, 0u);
  // With no modes a determinant has zero bytes, so any two compare equal and the second add lands
  // on the first element: 1 + 2 = 3. The variable only supplies a valid address.
  uint8_t dummy = 0;
  RealWaveFunctionAddElement(&psi, &dummy, 1.0);
  RealWaveFunctionAddElement(&psi, &dummy, 2.0);
  EXPECT_EQ(psi.N, 1u);
  EXPECT_EQ(RealWaveFunctionPrefactorDet(psi, &dummy), 3.0);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, SetNameKeepsTerminator) {
  WaveFunctionType psi = Make(2, false);
  std::string longname(300, 'x');
  WavefunctionSetName(&psi, longname.c_str());
  // The name is cut to 255 characters so that the terminator still fits; reading it back as a C
  // string relies on that.
  EXPECT_EQ(std::string(psi.name), std::string(255, 'x'));
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionStorage, PromotingAComplexFunctionKeepsItsImaginaryParts) {
  WaveFunctionType psi = MakeWith(4, true, {{Det(4, {0}), 1, 2}});
  // The function is already complex, so the call must succeed without replacing the imaginary
  // pages by zero ones.
  ASSERT_EQ(MakeComplexWaveFunctionFromReal(&psi, psi), 0);
  EXPECT_EQ(Im(psi, Det(4, {0})), 2.0);
  WaveFunctionFree(&psi);
}

// Runs of zero pages: a single page and short runs of small pages page by page, the others in one
// slab (a plain mapping below a huge page, a huge-page mapping above); every page zero and writable
// on its own, shrinking keeps the pages before the cut intact, and a refused allocation inside a
// run adds nothing.
TEST(WaveFunctionStorage, RunsOfZeroPages) {
  struct Case {
    size_t count;
    size_t entries;
  };
  for (const Case c : {Case{1, kWaveFunctionPageSize}, Case{2, kWaveFunctionPageSize}, Case{3, kWaveFunctionPageSize},
                       Case{20, 1000}, Case{40, kWaveFunctionPageSize}, Case{33, 1000000}}) {
    SCOPED_TRACE(c.count);
    WaveFunctionPageTable<double> t;
    // A small page comes first, so the run starts at index 1 and not at the start of the table.
    ASSERT_TRUE(t.AddPage(16, true));
    ASSERT_TRUE(t.AddZeroPages(c.count, c.entries));
    ASSERT_EQ(t.size(), c.count + 1);
    // First and last entries are checked for zero and then marked with the page number. They are
    // read again in a second loop, after all the writes, so pages that overlap would show up as
    // overwritten marks.
    for (size_t p = 1; p <= c.count; ++p) {
      EXPECT_EQ(t[p][0], 0.0);
      EXPECT_EQ(t[p][c.entries - 1], 0.0);
      t[p][0] = double(p);
      t[p][c.entries - 1] = -double(p);
    }
    for (size_t p = 1; p <= c.count; ++p) {
      EXPECT_EQ(t[p][0], double(p));
      EXPECT_EQ(t[p][c.entries - 1], -double(p));
    }
    // Puts the cut inside the run: for 40 pages, keep is 21, so the small page and pages 1 to 20
    // stay. For a single page only the small one is left.
    const size_t keep = c.count / 2 + 1;
    t.Shrink(keep);
    ASSERT_EQ(t.size(), keep);
    ASSERT_TRUE(t.AddPage(c.entries, true));
    // The index keep held a marked page before the cut, 21.0 in the case of 40 pages. The new page
    // there must read zero and not the old mark.
    EXPECT_EQ(t[keep][0], 0.0);
    for (size_t p = 1; p < keep; ++p) EXPECT_EQ(t[p][c.entries - 1], -double(p));
    t.Shrink(0);
    EXPECT_EQ(t.size(), 0u);
  }
  WaveFunctionPageTable<double> t;
  // Ten allocations succeed, too few for a run of 40. The table must end up empty, not with a
  // partial run.
  WaveFunctionFailPageAllocationsAfter(10);
  EXPECT_FALSE(t.AddZeroPages(40, kWaveFunctionPageSize));
  EXPECT_EQ(t.size(), 0u);
  WaveFunctionFailPageAllocationsAfter(1);
  EXPECT_FALSE(t.AddZeroPages(3, kWaveFunctionPageSize));
  EXPECT_EQ(t.size(), 0u);
  // A negative count switches the forced failures off. The setting is not tied to a scope here, so
  // without this line it would carry on into later allocations. The last call then shows that the
  // table still works after two failed runs.
  WaveFunctionFailPageAllocationsAfter(-1);
  EXPECT_TRUE(t.AddZeroPages(40, kWaveFunctionPageSize));
}
