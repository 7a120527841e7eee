// Identity, ladder, pair and number operators.
#include "builders/ladder_operators.h"

#include <algorithm>
#include <cstdio>

#include "manybody/operator/ladder.h"

namespace {

// NWord rounds NF up to whole bytes of eight modes: 10 modes give (9 >> 3) + 1 = 2. With NF 0 the
// unsigned NF - 1 wraps to a huge value, and the min with NF brings the result back to 0. The
// counts are set after InitNamedOperator, which starts O afresh.
void SetUp(OperatorType* O, const char* name, uint32_t NF) {
  InitNamedOperator(O, name);
  O->NFermion = NF;
  O->NWord = std::min(((NF - 1) >> 3) + 1, NF);
}

// Replaces the short name SetUp gave, so it has to come after it. A format with a single %i
// ignores b, and snprintf cuts the text at 255 characters.
void SetFormattedName(OperatorType* O, const char* format, int a, int b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  OperatorSetName(O, text);
}

// A bare mode number is the annihilator's code, and the added bit makes it the creator's. k must
// not reach that bit itself, or two modes would share a code.
uint16_t Creation(uint16_t k) { return static_cast<uint16_t>(k | kCreationBit); }

}  // namespace

int CreateOperatorIdentity(uint32_t NF, OperatorType* O) {
  SetUp(O, "Identity operator", NF);
  // The identity is a term of length 0, hence no ladder codes and a null pointer.
  RealOperatorAddLader(O, nullptr, 0, 1.0);
  return 0;
}

int CreateOperatorAnnihilate(uint32_t NF, uint16_t k, OperatorType* O) {
  SetUp(O, "An", NF);
  SetFormattedName(O, "Annihilation operator on site %i", k);
  InitOperatorFixedLength(O, 1, 8);
  RealOperatorAddLader(O, &k, 1, 1.0);
  return 0;
}

int CreateOperatorCreate(uint32_t NF, uint16_t k, OperatorType* O) {
  SetUp(O, "Cr", NF);
  SetFormattedName(O, "Creation operator on site %i", k);
  InitOperatorFixedLength(O, 1, 8);
  const uint16_t code = Creation(k);
  RealOperatorAddLader(O, &code, 1, 1.0);
  return 0;
}

int CreateOperatorAnnihilateList(uint32_t NF, const uint16_t* k, const double* re, const double* im, uint32_t n,
                                 OperatorType* O) {
  SetUp(O, "An", NF);
  InitOperatorFixedLength(O, 1, 8);
  // With n = 0 nothing is added, and O stays an initialised operator without one-ladder terms.
  for (uint32_t i = 0; i < n; ++i) OperatorAddLader(O, &k[i], 1, re[i], im[i]);
  return 0;
}

int CreateOperatorCreateList(uint32_t NF, const uint16_t* k, const double* re, const double* im, uint32_t n,
                             OperatorType* O) {
  SetUp(O, "Cr", NF);
  InitOperatorFixedLength(O, 1, 8);
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t code = Creation(k[i]);
    OperatorAddLader(O, &code, 1, re[i], im[i]);
  }
  return 0;
}

int CreateOperatorCreateAnnihilateList(uint32_t NF, const uint16_t* cr, const uint16_t* an, const double* re,
                                       const double* im, uint32_t n, OperatorType* O) {
  SetUp(O, "CrAn", NF);
  InitOperatorFixedLength(O, 2, 8);
  for (uint32_t i = 0; i < n; ++i) {
    // Annihilator first: already the standard normal order.
    const uint16_t s[2] = {an[i], Creation(cr[i])};
    OperatorAddLader(O, s, 2, re[i], im[i]);
  }
  return 0;
}

int CreateOperatorNumber(uint32_t NF, uint16_t cr, uint16_t an, OperatorType* O) {
  SetUp(O, "N", NF);
  SetFormattedName(O, "Number operator a^{+}_(%i) a_(%i)", cr, an);
  InitOperatorFixedLength(O, 2, 8);
  const uint16_t s[2] = {an, Creation(cr)};
  RealOperatorAddLader(O, s, 2, 1.0);
  return 0;
}

int CreateOperatorNumberShell(uint32_t NF, uint32_t n, const uint16_t* k, OperatorType* O) {
  SetUp(O, "Number operator", NF);
  InitOperatorFixedLength(O, 2, 8);
  for (uint32_t i = 0; i < n; ++i) {
    // Creator and annihilator share the mode, so each term counts one mode; a mode listed twice is
    // counted twice.
    const uint16_t s[2] = {k[i], Creation(k[i])};
    RealOperatorAddLader(O, s, 2, 1.0);
  }
  return 0;
}

int CreateOperatorNumberShellSqr(uint32_t NF, uint32_t n, const uint16_t* k, OperatorType* O) {
  OperatorType N{};
  CreateOperatorNumberShell(NF, n, k, &N);
  SetUp(O, "Number operator squared", NF);
  // Two number operators of different modes multiply to four ladder operators, while n_i n_i = n_i
  // leaves two. For modes 0 and 1 the square is n_0 + n_1 + 2 n_0 n_1, so lengths 2 and 4 both get
  // a block.
  InitOperatorFixedLength(O, 2, 8);
  InitOperatorFixedLength(O, 4, 8);
  OperatorMultiply2NormalOrder(O, N, N, 'N', 'N', QDetNotOrderedFcFaBcBa);
  FreeOperator(&N);
  return 0;
}
