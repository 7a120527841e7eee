// The response-function handle: conversions between every pair of representations (scalar and
// block), ownership by the case of the tag, queries, chop, scaling, sums and equality.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../block/block_pole_fixtures.h"
#include "../chains/green_fixtures.h"
#include "greens/block/block_chains.h"
#include "greens/chains/green_conversions.h"
#include "greens/response/response_function.h"
#include "greens/chains/two_chain_bath.h"

namespace {

// The one grid that test handles carry. ResponseExpectConverted compares each copied grid with it
// element by element, and the ownership test counts its 3 points.
const std::vector<double> kResponseGrid = {-1.0, 0.0, 2.5};

// Wraps a record in a handle. `R` must be the record type that belongs to `tag`, scalar or block,
// since the same letter serves both: 'L' goes with ListOfPoles as well as with BlockListOfPoles.
// The record comes in by value, so callers may pass a local such as `star` and the move below
// takes only from the parameter.
template <class R>
ResponsefunctionType ResponseHandleOf(char tag, R record, const char* name, double mu, bool grid = false) {
  ResponsefunctionType H;
  R* r = ResponsefunctionHold<R>(&H, tag);
  *r = std::move(record);
  // Name and mu come after the move because the assignment replaces the whole record, including
  // these two fields.
  SetGreensName(r->name, name);
  r->mu = mu;
  if (grid) ResponsefunctionSetGrid(&H, kResponseGrid.data(), uint32_t(kResponseGrid.size()));
  return H;
}

// The weights add up to 2.4 and the constant is 0.35. With the mu of 0.2 used below, two poles lie
// under mu and two above it, so a split into occupied and empty parts has something on both sides.
ListOfPoles ResponseSamplePoles() { return MakePoles({-2.0, -0.5, 0.3, 1.4}, {0.4, 0.9, 0.6, 0.5}, 0.35); }

// Scalar sources of every kind, each with a constant and a total weight other than 1.
std::vector<ResponsefunctionType> ResponseScalarSources() {
  std::vector<ResponsefunctionType> s;
  s.push_back(ResponseHandleOf('T', SampleChain(), "chain", 0.2, true));
  // The total weight is the square of the first coupling, 1.2 * 1.2 = 1.44. This source has a
  // lowercase tag and no grid, so the list covers handles of both tag cases, with and without a
  // grid.
  s.push_back(ResponseHandleOf('t', MakeChain({0.1, -0.5, 0.8}, {1.2, 0.6}), "short chain", 0.2));
  AndersonMatrixType star;
  TriDiagonalMatrixToAndersonMatrix(SampleChain(), &star);
  s.push_back(ResponseHandleOf('A', star, "star", 0.2, true));
  s.push_back(ResponseHandleOf('L', ResponseSamplePoles(), "poles", 0.2));
  BADoubleTriDiagonalMatrixType nat;
  // The 0.2 that splits the poles here has to match the mu given to the handle on the next line.
  ListOfPolesToBADoubleTridiagonalMatrix(ResponseSamplePoles(), &nat, 4, 4, 0.2, 0.0);
  s.push_back(ResponseHandleOf('n', nat, "natural", 0.2, true));
  return s;
}

// Record<R>() gives null unless the handle holds exactly that type, so trying the eight types in
// turn finds the one present without looking at the tag.
const char* ResponseRecordName(const ResponsefunctionType& G) {
  if (auto* r = G.Record<TriDiagonalMatrixType>()) return r->name;
  if (auto* r = G.Record<AndersonMatrixType>()) return r->name;
  if (auto* r = G.Record<ListOfPoles>()) return r->name;
  if (auto* r = G.Record<BADoubleTriDiagonalMatrixType>()) return r->name;
  if (auto* r = G.Record<BlockTriDiagonalMatrixType>()) return r->name;
  if (auto* r = G.Record<BlockAndersonMatrixType>()) return r->name;
  if (auto* r = G.Record<BlockListOfPoles>()) return r->name;
  if (auto* r = G.Record<BlockNaturalImpurityOrbitalMatrixType>()) return r->name;
  return "";
}

// The NAN for a handle with no known record compares unequal even to itself, so an EXPECT_EQ on
// two such results still fails.
double ResponseRecordMu(const ResponsefunctionType& G) {
  if (auto* r = G.Record<TriDiagonalMatrixType>()) return r->mu;
  if (auto* r = G.Record<AndersonMatrixType>()) return r->mu;
  if (auto* r = G.Record<ListOfPoles>()) return r->mu;
  if (auto* r = G.Record<BADoubleTriDiagonalMatrixType>()) return r->mu;
  if (auto* r = G.Record<BlockTriDiagonalMatrixType>()) return r->mu;
  if (auto* r = G.Record<BlockAndersonMatrixType>()) return r->mu;
  if (auto* r = G.Record<BlockListOfPoles>()) return r->mu;
  if (auto* r = G.Record<BlockNaturalImpurityOrbitalMatrixType>()) return r->mu;
  return NAN;
}

// Largest difference of the two functions over the probe energies (block: element by element).
double ResponseMaxDifference(const ResponsefunctionType& A, const ResponsefunctionType& B) {
  double d = 0.0;
  for (auto [w, g] : ProbePoints()) {
    CompactMatrixType GA, GB;
    EXPECT_EQ(EvaluateResponsefunction(&A, &GA, w, g), 0);
    EXPECT_EQ(EvaluateResponsefunction(&B, &GB, w, g), 0);
    // Infinity fails whatever tolerance the caller uses, and returning here keeps the element
    // loop, which counts by GA, from reading beyond a smaller GB.
    if (GA.Ni != GB.Ni) return INFINITY;
    for (size_t k = 0; k < GA.ElementCount(); ++k) d = std::max(d, Cabs(GA.ComplexData()[k] - GB.ComplexData()[k]));
  }
  return d;
}

// Values in a fixed order, probe by probe and then element by element, so that two calls on one
// handle can be compared index by index.
std::vector<Complex16> ResponseValues(const ResponsefunctionType& A) {
  std::vector<Complex16> v;
  for (auto [w, g] : ProbePoints()) {
    CompactMatrixType G;
    EvaluateResponsefunction(&A, &G, w, g);
    for (size_t k = 0; k < G.ElementCount(); ++k) v.push_back(G.ComplexData()[k]);
  }
  return v;
}

// Converts `src` and checks everything that must survive: values within `tol`, block flag, name,
// mu and grid. It also checks that the result shares no storage with the source, by comparing
// pointers and then by freeing the result and evaluating the source again. A failed ASSERT leaves
// only this helper, so the caller's loop goes on to the next pair.
void ResponseExpectConverted(const ResponsefunctionType& src, char target, double tol) {
  SCOPED_TRACE(std::string(ResponseRecordName(src)) + " to " + target);
  const std::vector<Complex16> before = ResponseValues(src);
  ResponsefunctionType dst;
  ASSERT_EQ(ConvertResponsefunction(&src, &dst, target, 0.0, 1e-12), 0);
  EXPECT_EQ(dst.type, target);
  EXPECT_EQ(dst.QBlock, src.QBlock);
  EXPECT_LT(ResponseMaxDifference(src, dst), tol);
  EXPECT_STREQ(ResponseRecordName(dst), ResponseRecordName(src));
  // Exact equality: mu has to be carried over, not recomputed from the converted record.
  EXPECT_EQ(ResponseRecordMu(dst), ResponseRecordMu(src));
  ASSERT_EQ(dst.NSuggestedGrid, src.NSuggestedGrid);
  if (src.NSuggestedGrid) {
    // The grid must be a copy of its own. A shared pointer would be released together with an
    // uppercase `dst` and leave the source dangling.
    EXPECT_NE(dst.SuggestedGrid, src.SuggestedGrid);
    EXPECT_EQ(std::vector<double>(dst.SuggestedGrid, dst.SuggestedGrid + dst.NSuggestedGrid), kResponseGrid);
  } else {
    EXPECT_EQ(dst.SuggestedGrid, nullptr);
  }
  EXPECT_NE(dst.M, src.M);
  FreeResponsefunction(&dst);
  // Evaluated after the release of `dst`; a distance of exactly 0 shows that neither the
  // conversion nor the release touched the source.
  const std::vector<Complex16> after = ResponseValues(src);
  for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(Distance(before[k], after[k]), 0.0);
}

// A symmetric 2 x 2 block in row order, {a, b, b, c}.
Block ResponseSym(double a, double b, double c) { return {a, b, b, c}; }

// Each weight is positive definite (determinants 0.14, 0.08 and 0.26), so the square roots needed
// for the couplings of a chain or star exist.
BlockListOfPoles ResponseSampleBlockPoles() {
  return RealList(2, {-1.0, 0.5, 2.0}, {ResponseSym(0.5, 0.1, 0.3), ResponseSym(0.2, 0.0, 0.4), ResponseSym(0.6, -0.2, 0.5)},
                  ResponseSym(0.3, 0.1, -0.2));
}

// Block sources in three forms plus a complex list. The imaginary parts of the complex weights are
// antisymmetric, which makes those weights Hermitian; their determinants are 0.14 and 0.26. No
// source has a grid, because a block chain with one is refused for target 'L', as the refusal test
// below shows.
std::vector<ResponsefunctionType> ResponseBlockSources() {
  std::vector<ResponsefunctionType> s;
  s.push_back(ResponseHandleOf('L', ResponseSampleBlockPoles(), "block poles", 0.1));
  BlockTriDiagonalMatrixType chain;
  BlockListOfPolesToBlockTridiagonalMatrix(ResponseSampleBlockPoles(), &chain, 3, 1e-12);
  s.push_back(ResponseHandleOf('t', chain, "block chain", 0.1));
  BlockAndersonMatrixType star;
  BlockListOfPolesToBlockAndersonMatrix(ResponseSampleBlockPoles(), &star, 4);
  s.push_back(ResponseHandleOf('A', star, "block star", 0.1));
  // A complex list.
  BlockListOfPoles C = ComplexList(2, {-0.7, 1.2}, {ResponseSym(0.6, 0.0, 0.3), ResponseSym(0.4, 0.1, 0.7)},
                                   {Block{0, 0.2, -0.2, 0}, Block{0, -0.1, 0.1, 0}});
  // The list is built without a constant block, so one element is set by hand to let the
  // conversions carry a constant here too.
  C.ComplexA0()[0] = {0.25, 0.0};
  s.push_back(ResponseHandleOf('l', C, "complex poles", -0.3));
  return s;
}

}  // namespace

// The targets are the four forms in both tag cases. A source's own form is among them, so a plain
// copy is held to the same checks.
TEST(ResponseConversion, EveryScalarPairKeepsTheFunctionNameAndMu) {
  for (const ResponsefunctionType& src : ResponseScalarSources())
    for (char target : {'T', 'a', 'L', 'n', 't', 'A', 'l', 'N'}) ResponseExpectConverted(src, target, 1e-10);
}

TEST(ResponseConversion, EveryBlockPairKeepsTheFunction) {
  for (const ResponsefunctionType& src : ResponseBlockSources())
    for (char target : {'T', 'a', 'L', 'n', 't', 'A', 'l', 'N'}) ResponseExpectConverted(src, target, 1e-10);
  // From the natural-orbital form to every other form and back to itself.
  for (const ResponsefunctionType& src : ResponseBlockSources()) {
    // ResponseBlockSources has no natural-orbital handle, so this form is made by conversion first
    // and then serves as the source. It inherits the name and mu that the helper compares.
    ResponsefunctionType nat;
    ASSERT_EQ(ConvertResponsefunction(&src, &nat, 'N', 0.0, 1e-12), 0);
    for (char target : {'T', 'a', 'L', 'n'}) ResponseExpectConverted(nat, target, 1e-10);
  }
}

// The chain keeps the constant in a[0] and the root of the total weight in b[0]: weights 1 + 3 = 4
// give b[0] = 2.
TEST(ResponseConversion, PolesToChainCarryConstantAndPrefactor) {
  ResponsefunctionType P = ResponseHandleOf('L', MakePoles({-1.0, 1.0}, {1.0, 3.0}, 0.5), "p", 0.0);
  ResponsefunctionType C;
  ASSERT_EQ(ConvertResponsefunction(&P, &C, 'T', 0.0, 0.0), 0);
  const TriDiagonalMatrixType* chain = C.Record<TriDiagonalMatrixType>();
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->a[0], 0.5);
  EXPECT_NEAR(chain->b[0], 2.0, 1e-14);
}

// With mu = 0 below all three poles, the `val` part has no sites. The way back must cope with that
// empty half and still restore the function.
TEST(ResponseConversion, PolesAboveMuToNaturalOrbitalsAndBack) {
  ResponsefunctionType P = ResponseHandleOf('L', MakePoles({0.5, 1.0, 2.0}, {0.2, 0.3, 0.9}, -0.1), "above", 0.0);
  ResponsefunctionType N, Q;
  ASSERT_EQ(ConvertResponsefunction(&P, &N, 'N', 1e-300, 0.0), 0);
  EXPECT_EQ(N.Record<BADoubleTriDiagonalMatrixType>()->val.N, 0u);
  ASSERT_EQ(ConvertResponsefunction(&N, &Q, 'L', 0.0, 0.0), 0);
  EXPECT_LT(ResponseMaxDifference(P, Q), 1e-12);
}

TEST(ResponseConversion, RefusalsReturnOneWithAnEmptyTarget) {
  // `empty` judges the target after the refusal, since what counts as empty differs: a record of
  // the requested form with N = 0, or no record at all when the target letter is unknown.
  struct Case {
    const char* what;
    ResponsefunctionType src;
    char target;
    std::string message;
    std::function<bool(const ResponsefunctionType&)> empty;
  };
  BlockTriDiagonalMatrixType chain;
  BlockListOfPolesToBlockTridiagonalMatrix(ResponseSampleBlockPoles(), &chain, 3, 1e-12);
  std::vector<Case> cases;
  cases.push_back({"gridded block chain to poles", ResponseHandleOf('T', chain, "c", 0.0, true), 'L',
                   "not yet implemented BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid\n",
                   [](const ResponsefunctionType& d) {
                     auto* r = d.Record<BlockListOfPoles>();
                     return r && r->N == 0 && r->BlockSize == 2;
                   }});
  cases.push_back({"unknown target", ResponseHandleOf('L', ResponseSamplePoles(), "p", 0.0), 'X',
                   "Error in ConvertResponsefunction unrecognized type to convert to: X\n",
                   [](const ResponsefunctionType& d) { return d.M == nullptr; }});
  ResponsefunctionType unknown = ResponseHandleOf('L', ResponseSamplePoles(), "p", 0.0);
  // Only the tag is changed after a valid list was built, so it is the source type alone that the
  // conversion can object to.
  unknown.type = 'Q';
  cases.push_back({"unknown source", std::move(unknown), 't',
                   "Error in ConvertResponsefunction unrecognized type of M: Q\n",
                   [](const ResponsefunctionType& d) {
                     auto* r = d.Record<TriDiagonalMatrixType>();
                     return r && r->N == 0 && EvaluateResponsefunctionType(&d, 0.3, 0.1).re == 0.0;
                   }});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResponsefunctionType dst;
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, because leaving the test here would leave the capture of stdout
    // open.
    EXPECT_EQ(ConvertResponsefunction(&c.src, &dst, c.target, 0.0, 0.0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_TRUE(c.empty(dst));
  }
  // The block converter called directly with a scalar handle must refuse it. The output is
  // captured and dropped, as only the return value is checked.
  ResponsefunctionType scalar = ResponseHandleOf('L', ResponseSamplePoles(), "p", 0.0), dst;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ConvertBlockMatrix(&scalar, &dst, 'L', 0.0, 0.0), 1);
  testing::internal::GetCapturedStdout();
}

// Releasing a lowercase handle succeeds but leaves record and grid in place; the same handle with
// an uppercase tag gives both up.
TEST(ResponseHandle, OwnershipFollowsTheCaseOfTheTag) {
  ResponsefunctionType owner = ResponseHandleOf('l', ResponseSamplePoles(), "p", 0.0, true);
  EXPECT_EQ(FreeResponsefunction(&owner), 0);  // lowercase: nothing released
  ASSERT_NE(owner.Record<ListOfPoles>(), nullptr);
  EXPECT_EQ(owner.NSuggestedGrid, 3u);
  // The view points to the owner's record, so it is released first, while that record still
  // exists. The checks on `owner` afterwards would fail had the view taken the record with it.
  ResponsefunctionType view = ResponsefunctionView(owner);
  EXPECT_EQ(view.M, owner.M);
  EXPECT_EQ(FreeResponsefunction(&view), 0);
  // Changing the case alone turns the handle into an owner; the letter, and so the record type,
  // stays the same.
  owner.type = 'L';
  EXPECT_EQ(FreeResponsefunction(&owner), 0);
  EXPECT_EQ(owner.M, nullptr);
  EXPECT_EQ(owner.NSuggestedGrid, 0u);
  // A handle made on the heap goes with its contents.
  ResponsefunctionType* heap = NewResponsefunction();
  *ResponsefunctionHold<ListOfPoles>(heap, 'L') = ResponseSamplePoles();
  ResponsefunctionSetGrid(heap, kResponseGrid.data(), 3);
  EXPECT_EQ(FreeResponsefunctionIncludingOriginalPointer(heap), 0);
  ResponsefunctionType bad;
  bad.type = 'Z';
  testing::internal::CaptureStdout();
  EXPECT_EQ(FreeResponsefunction(&bad), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in FreeResponsefunction unrecognized type Z\n");
}

TEST(ResponseHandle, QueriesOfConstantAndPrefactor) {
  ResponsefunctionType P = ResponseHandleOf('L', MakePoles({-1.0, 1.0}, {0.25, 0.75}, 0.4), "p", 0.0);
  double a0 = 0, b0 = 0;
  EXPECT_EQ(ResponseFunctionGetA0(&P, &a0), 0);
  EXPECT_EQ(ResponseFunctionGetB0(&P, &b0), 0);
  EXPECT_EQ(a0, 0.4);
  EXPECT_EQ(b0, 1.0);
  EXPECT_EQ(ResponseFunctionGetBlockSize(&P), 1u);
  EXPECT_EQ(ResponseFunctionGetQComplex(&P), 0);
  ResponsefunctionType B = ResponseHandleOf('L', ResponseSampleBlockPoles(), "b", 0.7);
  // A value no query would give here: still finding -5 after the call shows that a refused query
  // leaves its output alone.
  a0 = -5;
  EXPECT_EQ(ResponseFunctionGetA0(&B, &a0), 1);
  EXPECT_EQ(a0, -5);
  EXPECT_EQ(ResponseFunctionGetBlockSize(&B), 2u);
  CompactMatrixType M;
  ASSERT_EQ(BlockResponseFunctionGetA0(&B, &M), 0);
  EXPECT_EQ(M.data, ResponseSym(0.3, 0.1, -0.2));
  EXPECT_EQ(M.mu, 0.7);
  // A chain with a zero constant and no couplings has to evaluate to exactly 0, without reading a
  // coupling that is not there.
  ResponsefunctionType C = ResponseHandleOf('T', MakeChain({0.0}, {}), "empty", 0.0);
  const Complex16 g = EvaluateResponsefunctionType(&C, 0.3, 0.2);
  EXPECT_EQ(g.re, 0.0);
  EXPECT_EQ(g.im, 0.0);
}

TEST(ResponseHandle, Chops) {
  // The first coupling, 1e-9, is under the tolerance of 1e-8 and cuts off everything behind it, so
  // N drops to 0 and only the constant 0.5 is left.
  ResponsefunctionType C = ResponseHandleOf('T', MakeChain({0.5, 1.0, 2.0}, {1e-9, 0.3}), "c", 0.0);
  ResponsefunctionChop(&C, 1e-8, true);
  EXPECT_EQ(C.Record<TriDiagonalMatrixType>()->N, 0u);
  EXPECT_EQ(EvaluateResponsefunctionType(&C, 0.1, 0.1).re, 0.5);

  // Here b[0] is the prefactor and b[i] couples a[1] to a[i+1]. Dropping 1e-9 and 1e-10 therefore
  // removes the sites at 1.0 and 3.0, while the later sites move up and keep their own couplings:
  // 0.5 with 2.0 and 0.3 with 4.0.
  ResponsefunctionType S =
      ResponseHandleOf('A', MakeStar({0.0, 0.1, 1.0, 2.0, 3.0, 4.0}, {1.0, 1e-9, 0.5, 1e-10, 0.3}), "s", 0.0);
  ResponsefunctionChop(&S, 1e-8, true);
  const AndersonMatrixType* s = S.Record<AndersonMatrixType>();
  ASSERT_EQ(s->N, 3u);
  EXPECT_EQ(std::vector<double>(s->b.begin(), s->b.begin() + 3), (std::vector<double>{1.0, 0.5, 0.3}));
  EXPECT_EQ(std::vector<double>(s->a.begin() + 1, s->a.begin() + 4), (std::vector<double>{0.1, 2.0, 4.0}));

  for (bool reduce : {true, false}) {
    // The weight -1.0 counts as below the tolerance by its sign, not its size. With `reduce` the
    // pole is removed and the one at 1.0 becomes a[1]; without it the pole stays in the list with
    // weight 0.
    ResponsefunctionType P = ResponseHandleOf('L', MakePoles({-1.0, 0.0, 1.0}, {0.5, -1.0, 0.25}), "p", 0.0);
    ResponsefunctionChop(&P, 1e-300, reduce);
    const ListOfPoles* p = P.Record<ListOfPoles>();
    if (reduce) {
      ASSERT_EQ(p->N, 2u);
      EXPECT_EQ(p->a[1], 1.0);
    } else {
      ASSERT_EQ(p->N, 3u);
      EXPECT_EQ(p->b[1], 0.0);
    }
  }

  // Imaginary parts of 1e-14 fall under the tolerance of 1e-12, so the list turns into a real one.
  // A real record holds the pole energy first and then the block in row order, which puts the 0.1
  // at index 2.
  BlockListOfPoles cx = ComplexList(2, {-1.0}, {ResponseSym(0.5, 0.1, 0.3)}, {Block{0, 1e-14, -1e-14, 0}});
  ResponsefunctionType X = ResponseHandleOf('L', cx, "x", 0.0);
  ResponsefunctionChop(&X, 1e-12, false);
  const BlockListOfPoles* x = X.Record<BlockListOfPoles>();
  EXPECT_EQ(x->QComplex, 0u);
  EXPECT_EQ(x->RealRecord(0)[2], 0.1);
}

TEST(ResponseHandle, ScalingAndSums) {
  ResponsefunctionType C = ResponseHandleOf('T', SampleChain(), "c", 0.0);
  EXPECT_EQ(ResponsefunctionMul(&C, 4.0), 0);
  // The weight of a chain is b[0] squared, so a factor of 4 doubles b[0]. A negative factor has no
  // real root and is refused below.
  EXPECT_EQ(C.Record<TriDiagonalMatrixType>()->b[0], 2.0 * 1.7);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ResponsefunctionMul(&C, -1.0), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in ResponsefunctionMul"), std::string::npos);

  ResponsefunctionType T = ResponseHandleOf('T', MakeChain({0.25, -1.0, 1.0}, {1.0, 0.5}), "t", 0.0);
  ResponsefunctionType S = ResponseHandleOf('a', MakeStar({-0.5, 0.3, 2.0}, {0.8, 0.4}), "s", 0.0);
  ResponsefunctionType R;
  EXPECT_EQ(ResponseFunctionAdd(&T, &S, &R), 0);
  // The sum of a chain and a star comes back as a list of poles under a lowercase tag, whatever
  // the forms of the operands. Two poles from each give N = 4, and the constants add to 0.25 - 0.5
  // = -0.25.
  EXPECT_EQ(R.type, 'l');
  const ListOfPoles* r = R.Record<ListOfPoles>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->N, 4u);
  EXPECT_EQ(r->A0, -0.25);
  for (auto [w, g] : ProbePoints()) {
    const Complex16 sum = EvaluateResponsefunctionType(&T, w, g) + EvaluateResponsefunctionType(&S, w, g);
    EXPECT_LT(Distance(EvaluateResponsefunctionType(&R, w, g), sum), 1e-12);
  }
  // (T + S) - S = T.
  ResponsefunctionType D;
  // Only the function is compared, not the number of poles.
  EXPECT_EQ(ResponseFunctionSubtract(&R, &S, &D), 0);
  EXPECT_LT(ResponseMaxDifference(D, T), 1e-10);

  // Without a constant block, G + G = 2 G is the list with doubled weights.
  ResponsefunctionType BA = ResponseHandleOf('L', RealList(2, {-1.0, 0.5}, {ResponseSym(0.5, 0.1, 0.3), ResponseSym(0.2, 0.0, 0.4)}), "a", 0.0);
  ResponsefunctionType BB, BR;
  // The second operand is the same function as a star, so the sum mixes two block forms. Poles at
  // equal energies are not merged: 2 + 2 gives N = 4.
  ConvertResponsefunction(&BA, &BB, 'A', 0.0, 0.0);
  EXPECT_EQ(ResponseFunctionAdd(&BA, &BB, &BR), 0);
  EXPECT_EQ(BR.Record<BlockListOfPoles>()->N, 4u);
  // This changes BA in place, so it has to come after the sum that uses BA as an operand.
  ResponsefunctionMul(&BA, 2.0);
  EXPECT_LT(ResponseMaxDifference(BA, BR), 1e-10);
}

TEST(ResponseHandle, Equality) {
  ResponsefunctionType constant = ResponseHandleOf('L', MakePoles({}, {}, 0.3), "c", 0.0);
  ResponsefunctionType small = ResponseHandleOf('L', MakePoles({0.5}, {0.1}, 0.3), "s", 0.0);
  // Equal constants, but one side has no poles. Both orders are tried, so that an empty list on
  // either side is not taken for agreement.
  EXPECT_EQ(ResponseFunctionEq(&constant, &small, 1e-6), 0);
  EXPECT_EQ(ResponseFunctionEq(&small, &constant, 1e-6), 0);
  EXPECT_EQ(ResponseFunctionEq(&constant, &constant, 0.0), 1);
  for (const ResponsefunctionType& src : ResponseScalarSources()) {
    EXPECT_EQ(ResponseFunctionEq(&src, &src, 0.0), 1);
    ResponsefunctionType other;
    ConvertResponsefunction(&src, &other, 'L', 0.0, 0.0);
    // Different forms of one function count as equal; the tolerance of 1e-8 leaves room for the
    // rounding of the conversion.
    EXPECT_EQ(ResponseFunctionEq(&src, &other, 1e-8), 1) << ResponseRecordName(src);
  }
  // The same poles as ResponseSamplePoles with the constant 0.36 instead of 0.35: the difference
  // of 0.01 exceeds the tolerance of 1e-3.
  ResponsefunctionType shifted = ResponseHandleOf('L', MakePoles({-2.0, -0.5, 0.3, 1.4}, {0.4, 0.9, 0.6, 0.5}, 0.36), "p", 0);
  ResponsefunctionType poles = ResponseHandleOf('L', ResponseSamplePoles(), "p", 0);
  EXPECT_EQ(ResponseFunctionEq(&poles, &shifted, 1e-3), 0);
  ResponsefunctionType block = ResponseHandleOf('L', ResponseSampleBlockPoles(), "b", 0);
  // A scalar and a block function differ in shape, so even a tolerance as wide as 1.0 does not
  // make them equal.
  EXPECT_EQ(ResponseFunctionEq(&poles, &block, 1.0), 0);
  EXPECT_EQ(ResponseFunctionEq(&block, &block, 0.0), 1);
}
