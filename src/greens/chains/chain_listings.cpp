// Readable listings and moment summaries of chains, stars and pole lists.
#include "greens/chains/chain_listings.h"

#include <utility>

#include "greens/chains/chain_files.h"
#include "host/written_files.h"

namespace {

// The name as a text of at most 255 characters, terminated or not in the record.
constexpr const char* kName = "%.255s";

// The constant in a[0] comes on top of the N sites, so N = 3 needs 4 values of a but 3 of b, and N
// = 0 still needs a[0]. The sum is formed in size_t so that the largest 32-bit N cannot wrap to 0.
template <class Record>
bool ChainFits(const char* function, const Record& M) {
  if (M.a.size() >= size_t(M.N) + 1 && M.b.size() >= M.N) return true;
  std::printf("Error in %s the record holds %zu values of a and %zu of b, too few for N=%u\n", function, M.a.size(),
              M.b.size(), unsigned(M.N));
  std::fflush(stdout);
  return false;
}

// A pole list keeps its constant apart in A0, so N values in each vector suffice and an empty list
// passes.
bool PolesFit(const char* function, const ListOfPoles& M) {
  if (M.a.size() >= M.N && M.b.size() >= M.N) return true;
  std::printf("Error in %s the record holds %zu energies and %zu weights, too few for N=%u\n", function,
              M.a.size(), M.b.size(), unsigned(M.N));
  std::fflush(stdout);
  return false;
}

// Reads unchecked, so ChainFits must have accepted the record. The last row stands outside the
// loop because b has no entry N: for N = 2, rows 0 and 1 show both values and row 2 only a[2]; for
// N = 0 the constant is the single row.
template <class Record>
void ChainRows(const Record& M, FILE* f) {
  std::fprintf(f, "i    a[i]                   b[i]\n");
  for (uint32_t i = 0; i < M.N; ++i) std::fprintf(f, "%4i %22.15E %22.15E\n", int(i), M.a[i], M.b[i]);
  std::fprintf(f, "%4i %22.15E                       \n", int(M.N), M.a[M.N]);
}

void ChainListing(const TriDiagonalMatrixType& M, FILE* f) {
  std::fprintf(f, kName, M.name);
  std::fprintf(f, " =\n");
  std::fprintf(f, "TriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i-1]=M[i-1,i] others are zero.\n");
  std::fprintf(f, "Zero elements are prefactors for continued fraction representation\n");
  ChainRows(M, f);
}

void StarListing(const AndersonMatrixType& M, FILE* f) {
  std::fprintf(f, kName, M.name);
  std::fprintf(f, " =\n");
  std::fprintf(f, "AndersonMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i-1]=M[i-1,i] others are zero.\n");
  std::fprintf(f, "Zero elements are prefactors for continued fraction representation\n");
  std::fprintf(f, "Chemical potential is %22.15E\n", M.mu);
  ChainRows(M, f);
}

// The weights are summed first because their total is printed above the table. A0 is not part of
// that sum, and an empty list gives 0 and no rows.
void PoleListing(const ListOfPoles& M, FILE* f) {
  double sum = 0.0;
  for (uint32_t i = 0; i < M.N; ++i) sum += M.b[i];
  std::fprintf(f, kName, M.name);
  std::fprintf(f, " =\n");
  std::fprintf(f, "List of Poles.\n");
  std::fprintf(f, "Chemical potential is %22.15E\n", M.mu);
  std::fprintf(f, "a0 = %22.15E, sum_i b[i] = %22.15E\n", M.A0, sum);
  std::fprintf(f, "i    a[i]                   b[i]\n");
  for (uint32_t i = 0; i < M.N; ++i) std::fprintf(f, "%4i %22.15E %22.15E\n", int(i), M.a[i], M.b[i]);
}

// The moments use the energies as stored, while the table prints them relative to mu. Poles -1 and
// 2 with weights 0.25 and 0.75 at mu = 0 give w0..w3 = 1, 1.25, 3.25, 5.75, and the "+" line, for
// the poles below mu, gives 0.25, -0.25, 0.25, -0.25.
void PoleSummary(const ListOfPoles& M, FILE* f) {
  double w[4] = {0, 0, 0, 0}, below[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < M.N; ++i) {
    const double e = M.a[i];
    const double terms[4] = {M.b[i], M.b[i] * e, M.b[i] * e * e, M.b[i] * e * e * e};
    for (int n = 0; n < 4; ++n) {
      w[n] += terms[n];
      // The comparison is strict: a pole exactly at mu counts in the full moments only.
      if (e < M.mu) below[n] += terms[n];
    }
  }
  std::fprintf(f, kName, M.name);
  std::fprintf(f, " : (Moments of List of poles of size (%i))\n", int(M.N));
  std::fprintf(f, "Chemical potential is %22.15E\n", M.mu);
  std::fprintf(f, "a0  = %22.15E\n", M.A0);
  std::fprintf(f, "w0  = %22.15E, w1  = %22.15E, w2  = %22.15E, w3  = %22.15E\n", w[0], w[1], w[2], w[3]);
  std::fprintf(f, "w0+ = %22.15E, w1+ = %22.15E, w2+ = %22.15E, w3+ = %22.15E\n", below[0], below[1], below[2],
               below[3]);
  std::fprintf(f, "  Energy-mu               Weight\n");
  // The two lowest and the two highest entries in list order.
  for (uint32_t i = 0; i < M.N; ++i) {
    // With N = 6 the entries 2 and 3 are skipped and 0, 1, 4 and 5 printed; up to four entries,
    // the whole list is shown.
    if (M.N > 4 && i >= 2 && i + 2 < M.N) continue;
    std::fprintf(f, "%22.15E %22.15E\n", M.a[i] - M.mu, M.b[i]);
  }
  std::fprintf(f, "\n");
}

void StarSummary(const AndersonMatrixType& M, FILE* f) {
  double hybridisation = 0.0;
  // Starts at 1 because b[0] is the prefactor, not a coupling: b = {1, 3, 4} gives 9 + 16 = 25.
  for (uint32_t i = 1; i < M.N; ++i) hybridisation += M.b[i] * M.b[i];
  std::fprintf(f, kName, M.name);
  std::fprintf(f, " : (Moments of Anderson Matrix of size (%i))\n", int(M.N));
  std::fprintf(f, "Chemical potential is %22.15E\n", M.mu);
  // ChainFits vouches for a[1] and b[0] only from one site on; with N = 0 just a[0] may be read.
  if (M.N >= 1)
    std::fprintf(f, "a0  = %22.15E, a1  = %22.15E, b0  = %22.15E\n", M.a[0], M.a[1], M.b[0]);
  else
    // No sites: the Green's function is the constant alone, no impurity level, no prefactor.
    std::fprintf(f, "a0  = %22.15E, no impurity level and no b0 (the star has no sites)\n", M.a[0]);
  std::fprintf(f, "total hybridization (sum b^2) is: %22.15E\n", hybridisation);
  std::fprintf(f, "\n");
}

// Writes one listing to a named file: mode, size check, open, write, close.
template <class Record, class Fits, class Write>
int ToFile(const char* function, const Record& M, const char* file, const char* mode, Fits fits, Write write) {
  // Mode and record are checked before the file is opened, so a refused call does not touch it. A
  // refused mode ends the test at once, without a second message about the size.
  if (!GreensTextModeAccepted(function, mode) || !fits(function, M)) return 1;
  WrittenFile written(file, mode);
  if (!OpenedForWriting(written, file, mode)) return 1;
  FILE* f = written.Stream();
  write(M, f);
  // The listing functions return nothing, so a failed write can reach the caller only through the
  // result of Commit.
  return written.Commit() ? 0 : 1;
}

// The stream belongs to the caller: it is neither flushed nor closed here, which is why the Print
// forms flush stdout themselves.
template <class Record, class Fits, class Write>
int ToStream(const char* function, const Record& M, FILE* f, Fits fits, Write write) {
  if (!fits(function, M)) return 1;
  write(M, f);
  return 0;
}

}  // namespace

// The record is taken by value so that the Print form can move its own copy in. ChainFits needs
// its explicit type because a bare template name could not be deduced as the Fits argument.
int StreamPrintTriDiagonalMatrix(TriDiagonalMatrixType M, FILE* stream) {
  return ToStream("StreamPrintTriDiagonalMatrix", M, stream, ChainFits<TriDiagonalMatrixType>, ChainListing);
}

int PrintTriDiagonalMatrix(TriDiagonalMatrixType M) {
  const int status = StreamPrintTriDiagonalMatrix(std::move(M), stdout);
  std::fflush(stdout);
  return status;
}

int StreamPrintAndersonMatrix(AndersonMatrixType M, FILE* stream) {
  return ToStream("StreamPrintAndersonMatrix", M, stream, ChainFits<AndersonMatrixType>, StarListing);
}

int PrintAndersonMatrix(AndersonMatrixType M) {
  const int status = StreamPrintAndersonMatrix(std::move(M), stdout);
  std::fflush(stdout);
  return status;
}

int FilePrintAndersonMatrix(AndersonMatrixType M, char const* file, char const* mode) {
  return ToFile("FilePrintAndersonMatrix", M, file, mode, ChainFits<AndersonMatrixType>, StarListing);
}

int StreamPrintListOfPoles(ListOfPoles M, FILE* stream) {
  return ToStream("StreamPrintListOfPoles", M, stream, PolesFit, PoleListing);
}

int PrintListOfPoles(ListOfPoles M) {
  const int status = StreamPrintListOfPoles(std::move(M), stdout);
  std::fflush(stdout);
  return status;
}

int FilePrintListOfPoles(ListOfPoles M, char const* file, char const* mode) {
  return ToFile("FilePrintListOfPoles", M, file, mode, PolesFit, PoleListing);
}

int StreamPrintListOfPolesEssentials(ListOfPoles M, FILE* stream) {
  return ToStream("StreamPrintListOfPolesEssentials", M, stream, PolesFit, PoleSummary);
}

int PrintListOfPolesEssentials(ListOfPoles M) {
  // M is given away here and must not be read afterwards; only the status is still needed.
  const int status = StreamPrintListOfPolesEssentials(std::move(M), stdout);
  std::fflush(stdout);
  return status;
}

int FilePrintListOfPolesEssentials(ListOfPoles M, char const* file, char const* mode) {
  return ToFile("FilePrintListOfPolesEssentials", M, file, mode, PolesFit, PoleSummary);
}

int StreamPrintAndersonMatrixEssentials(AndersonMatrixType M, FILE* stream) {
  return ToStream("StreamPrintAndersonMatrixEssentials", M, stream, ChainFits<AndersonMatrixType>, StarSummary);
}

int PrintAndersonMatrixEssentials(AndersonMatrixType M) {
  const int status = StreamPrintAndersonMatrixEssentials(std::move(M), stdout);
  std::fflush(stdout);
  return status;
}

int FilePrintAndersonMatrixEssentials(AndersonMatrixType M, char const* file, char const* mode) {
  return ToFile("FilePrintAndersonMatrixEssentials", M, file, mode, ChainFits<AndersonMatrixType>, StarSummary);
}
