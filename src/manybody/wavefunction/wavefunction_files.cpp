// Text and binary wave-function files.
#include "manybody/wavefunction/wavefunction_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/script_error.h"
#include "host/c_numeric_locale.h"
#include "host/request_size.h"
#include "host/string_helpers.h"
#include "host/text_numbers.h"
#include "host/written_files.h"

namespace {

void WriteHeader(const WaveFunctionType& psi, std::FILE* stream) {
  std::fprintf(stream, "%.255s\n%i\n%i\n%i\n%i\n", psi.name, int(psi.QComplex), int(psi.N), int(psi.NFermion),
               int(psi.NBoson));
}

// One coefficient and its blank. The 16 digits of the largest doubles round past them, to a text
// that reads back as infinity; those few get a seventeenth.
void WriteCoefficient(double x, std::FILE* stream) {
  std::fprintf(stream, std::fabs(x) >= 1.797693134862315e308 && std::isfinite(x) ? "%23.16E " : "%23.15E ", x);
}

// The coefficients in the C locale's form whatever locale a script chose: the reader takes the
// locale's point too, but a file of "5,0E-01" could not be read by a later run in the C locale.
void WriteText(const WaveFunctionType& psi, std::FILE* stream) {
  const korvan::CNumericLocale cNumbers;
  WriteHeader(psi, stream);
  for (uint32_t e = 1; e <= psi.N; ++e) {
    WriteCoefficient(WaveFunctionRe(psi, e), stream);
    if (psi.QComplex) WriteCoefficient(WaveFunctionIm(psi, e), stream);
    const uint8_t* det = WaveFunctionDet(psi, e);
    for (uint32_t b = 0; b < psi.NWord; ++b) std::fprintf(stream, "%2.2X", unsigned(det[b]));
    std::fputc('\n', stream);
  }
  std::fputc('\n', stream);
}

void WriteBinary(const WaveFunctionType& psi, std::FILE* stream) {
  WriteHeader(psi, stream);
  for (uint32_t e = 1; e <= psi.N; ++e) {
    std::fwrite(&WaveFunctionRe(psi, e), 8, 1, stream);
    if (psi.QComplex) std::fwrite(&WaveFunctionIm(psi, e), 8, 1, stream);
    if (psi.NWord > 0) std::fwrite(WaveFunctionDet(psi, e), 1, psi.NWord, stream);
  }
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// True where the stream writes the first bytes of a regular file (a new file, or an append to an
// empty one).
bool AtStartOfFile(std::FILE* f) {
  struct stat info {};
  return fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 && std::ftell(f) == 0;
}

int WriteFile(const WaveFunctionType& psi, const char* writer, const char* path, const char* mode, bool binary) {
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0) {
    std::printf("ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not excepted\n",
                writer, mode);
    return 1;
  }
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* f = written.Stream();
  if (binary) {
    WriteBinary(psi, f);
  } else {
    // The reader skips a byte-order mark at the start of a text file (put there by editors), so a
    // name that begins with the mark's bytes lost them. A mark of the writer's own in front keeps
    // the name whole; elsewhere in a file no mark is skipped.
    if (std::strncmp(psi.name, kByteOrderMark, 3) == 0 && AtStartOfFile(f)) std::fputs(kByteOrderMark, f);
    WriteText(psi, f);
  }
  return written.Commit() ? 0 : 1;
}

// The largest mode count a determinant can address (ladder codes hold the mode in 15 bits).
constexpr long kMaximumModes = 32768;

struct Header {
  std::string name;
  long complexFlag = 0, count = 0, fermions = 0, bosons = 0;
};

const char* ReadHeader(std::FILE* stream, Header* h, bool binary) {
  char line[1024];
  if (std::fgets(line, 257, stream) == nullptr) return "missing name line";
  size_t length = std::strlen(line);
  if (length == 0 || line[length - 1] != '\n') return "name line longer than 255 characters or not ended";
  h->name.assign(line, length - 1);
  // A text file that went through Windows tools ends its lines with "\r\n"; the blanks of the
  // numbers and records take the "\r", the name would keep it.
  if (!binary && !h->name.empty() && h->name.back() == '\r') h->name.pop_back();
  long* fields[] = {&h->complexFlag, &h->count, &h->fermions, &h->bosons};
  for (long* field : fields) {
    if (std::fgets(line, 1023, stream) == nullptr) return "short header";
    // Base 0 reads the numbers as %i does (010 is octal); an out-of-range number is refused, not
    // clipped to some other count.
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(line, &end, 0);
    if (end == line || errno == ERANGE) return "malformed header line";
    while (*end != 0 && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != 0) return "malformed header line";
    if (value < -2147483648LL || value > 4294967295LL) return "header number out of range";
    *field = static_cast<long>(value);
  }
  if (h->complexFlag != 0 && h->complexFlag != 1) return "kind neither 0 (real) nor 1 (complex)";
  if (h->count < 0) return "negative number of determinants";
  if (h->fermions < 0 || h->bosons < 0 || h->fermions + h->bosons > kMaximumModes) return "number of modes out of range";
  return nullptr;
}

// The name a reader's messages carry.
const char* ReaderName(bool binary) {
  return binary ? "StreamReadWaveFunctionPlainBinary" : "StreamReadWaveFunctionPlain";
}

int ReadFailure(std::string* failure, const std::string& what, const char* source) {
  *failure = what + " in " + source;
  return 1;
}

// The fermion bits of a determinant fill its first ceil(NFermion/8) bytes from the most significant
// bit of each byte on; the bits of the last fermion byte behind the last mode belong to no mode.
bool StrayFermionBits(const std::vector<uint8_t>& det, uint32_t fermions) {
  const uint32_t used = fermions % 8;
  if (used == 0) return false;
  return (det[fermions / 8] & (0xFFu >> used)) != 0;
}

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A coefficient of a text record, taken whole: scanning read "5.0E-" as 5 where a damaged record
// had lost its exponent's digits.
std::string ReadCoefficient(std::FILE* stream, double* x) {
  const korvan::TextNumber n = korvan::ReadTextNumber(stream);
  if (n.status == korvan::TextNumberRead::Number) {
    *x = n.value;
    return {};
  }
  if (n.status == korvan::TextNumberRead::Missing) return "unreadable coefficient";
  return "coefficient " + korvan::DescribeTextNumber(stream, n) + " is no number";
}

std::string ReadTextRecord(std::FILE* stream, bool complex, std::vector<uint8_t>& det, double* re, double* im) {
  if (std::string what = ReadCoefficient(stream, re); !what.empty()) return what;
  if (complex)
    if (std::string what = ReadCoefficient(stream, im); !what.empty()) return what;
  if (std::fgetc(stream) != ' ') return "malformed record";
  for (uint8_t& byte : det) {
    const int hi = HexDigit(std::fgetc(stream));
    const int lo = HexDigit(std::fgetc(stream));
    if (hi < 0 || lo < 0) return "malformed determinant";
    byte = uint8_t(hi * 16 + lo);
  }
  for (int c = std::fgetc(stream); c != '\n'; c = std::fgetc(stream)) {
    if (c == EOF) return "record not ended";
    if (!std::isspace(c)) return "malformed record";
  }
  return {};
}

const char* ReadBinaryRecord(std::FILE* stream, bool complex, std::vector<uint8_t>& det, double* re, double* im) {
  if (std::fread(re, 8, 1, stream) != 1) return "short record";
  if (complex && std::fread(im, 8, 1, stream) != 1) return "short record";
  if (!det.empty() && std::fread(det.data(), 1, det.size(), stream) != det.size()) return "short record";
  return nullptr;
}

int ReadFunction(WaveFunctionType* psi, std::FILE* stream, const char* source, bool binary, std::string* failure,
                 bool* headerFailed = nullptr) {
  Header h;
  if (const char* what = ReadHeader(stream, &h, binary)) {
    if (headerFailed != nullptr) *headerFailed = true;
    return ReadFailure(failure, what, source);
  }
  // Every record takes at least its coefficients and determinant bytes (in text: a one-character
  // number and a blank per coefficient, two digits per byte, the line end), so a count that the
  // rest of a file cannot hold is refused before anything is set up for it.
  const long long bytesPerDeterminant = WaveFunctionNWord(uint32_t(h.fermions), uint32_t(h.bosons));
  const long long coefficients = h.complexFlag != 0 ? 2 : 1;
  const long long leastRecord = binary ? 8 * coefficients + bytesPerDeterminant : 2 * coefficients + 2 * bytesPerDeterminant + 1;
  const long long remaining = korvan::RemainingBytes(stream);
  if (remaining >= 0 && h.count > remaining / leastRecord)
    return ReadFailure(failure, "more determinants announced than the file holds", source);
  WaveFunctionType read;
  read.NBitsKey = psi->NBitsKey == kWaveFunctionNBitsKeyFromData ? WaveFunctionNBitsKeyFor(uint64_t(h.count))
                                                                 : psi->NBitsKey;
  read.QComplex = h.complexFlag != 0 ? 1 : 0;
  read.NFermion = uint32_t(h.fermions);
  read.NBoson = uint32_t(h.bosons);
  if (WaveFunctionInit(&read) != 0) {
    *failure = std::string("WaveFunctionInit failed for ") + source;
    return 1;
  }
  std::snprintf(read.name, sizeof read.name, "%s", h.name.c_str());
  std::vector<uint8_t> det(read.NWord);
  const bool complex = read.QComplex != 0;
  for (long k = 0; k < h.count; ++k) {
    double re = 0.0, im = 0.0;
    std::string what;
    if (binary) {
      if (const char* fault = ReadBinaryRecord(stream, complex, det, &re, &im)) what = fault;
    } else {
      what = ReadTextRecord(stream, complex, det, &re, &im);
    }
    if (what.empty() && StrayFermionBits(det, read.NFermion)) {
      // A set bit there would count as a particle in no mode: the function would compare and overlap
      // wrongly with every other one.
      WaveFunctionFree(&read);
      return ReadFailure(failure,
                         korvan::Format("record %ld sets determinant bits beyond the %u fermion modes (byte %u of the "
                                "determinant is %2.2X)",
                                k + 1, unsigned(h.fermions), unsigned(h.fermions / 8 + 1),
                                unsigned(det[h.fermions / 8])),
                         source);
    }
    if (!what.empty()) {
      WaveFunctionFree(&read);
      return ReadFailure(failure, korvan::Format("%s (record %ld)", what.c_str(), k + 1), source);
    }
    if (complex)
      ComplexWaveFunctionAddElement(&read, det.data(), re, im);
    else
      RealWaveFunctionAddElement(&read, det.data(), re);
  }
  *psi = read;
  return 0;
}

// A reader's status, with the reason of a failure printed on standard output.
int Reported(int status, bool binary, const std::string& failure) {
  if (status != 0) {
    std::printf("Error in %s: %s\n", ReaderName(binary), failure.c_str());
    std::fflush(stdout);
  }
  return status;
}

int ReadStream(WaveFunctionType* psi, std::FILE* stream, const char* source, bool binary) {
  std::string failure;
  return Reported(ReadFunction(psi, stream, source, binary, &failure), binary, failure);
}

int ReadFile(WaveFunctionType* psi, const char* path, bool binary, std::string* failure, bool* opened) {
  korvan::SendScriptWritesTo(path);
  // Only a text file may begin with a byte-order mark: in a binary file those bytes are the name's.
  std::FILE* f = !binary ? OpenTextFileForReading(path) : TextFileAccepted(path) ? std::fopen(path, "rb") : nullptr;
  *opened = f != nullptr;
  if (f == nullptr) {
    *failure = std::string("the file ") + path + " cannot be opened for reading";
    return 1;
  }
  const std::string source = std::string("file ") + path;
  WaveFunctionType read;
  read.NBitsKey = psi->NBitsKey;  // all the reader takes from the record
  bool headerFailed = false;
  int status = ReadFunction(&read, f, source.c_str(), binary, failure, &headerFailed);
  // A file that does not even begin as a wave function is most often one of another kind (a
  // spectrum table, a matrix file, the readable listing of psi.Print): the header's fault alone
  // does not say so.
  if (status != 0 && headerFailed)
    *failure += "; it does not begin as a wave function that psi.Print writes with the option Plain (or Binary, read "
                "with Binary) does: a file of another kind?";
  // What follows the last record is another function appended to the file, so it must begin with
  // a header. Binary records have no marks of their own: a text file read as binary gave records
  // of garbage as long as its bytes lasted. A text function ends with a blank line: a record in
  // its place means a count in the header smaller than the records (a changed digit), which
  // read the first records only, as if whole. Blanks alone at the end are no further function.
  if (status == 0) {
    const char* what = binary ? "bytes after the last record that begin no further wave function (a text file?)"
                              : "lines after the last announced record that begin no further wave function (the "
                                "header's count smaller than the records?)";
    const long end = std::ftell(f);
    int c = std::fgetc(f);
    while (!binary && c != EOF && std::isspace(c)) c = std::fgetc(f);
    if (c != EOF) {
      Header next;
      bool further = end >= 0 && std::fseek(f, end, SEEK_SET) == 0;
      if (further && !binary) {
        int blank = std::fgetc(f);
        if (blank == '\r') blank = std::fgetc(f);  // the blank line of a text with Windows line ends
        further = blank == '\n';
      }
      if (!further || ReadHeader(f, &next, binary) != nullptr) {
        WaveFunctionFree(&read);
        status = ReadFailure(failure, what, source.c_str());
      }
    }
  }
  if (status == 0) *psi = std::move(read);
  std::fclose(f);
  return status;
}

int ReadFileReported(WaveFunctionType* psi, const char* path, bool binary) {
  std::string failure;
  bool opened = false;
  const int status = ReadFile(psi, path, binary, &failure, &opened);
  if (!opened) {
    std::printf("ERROR\nCan't open %s for reading.\n", path);
    return 1;
  }
  return Reported(status, binary, failure);
}

}  // namespace

int StreamPrintWaveFunctionPlain(WaveFunctionType psi, std::FILE* stream) {
  WriteText(psi, stream);
  return 0;
}
int FilePrintWaveFunctionPlain(WaveFunctionType psi, const char* path, const char* mode) {
  return WriteFile(psi, "FilePrintWaveFunctionPlain", path, mode, false);
}
int PrintWaveFunctionPlain(WaveFunctionType psi) { return StreamPrintWaveFunctionPlain(psi, stdout); }
int StreamPrintWaveFunctionPlainBinary(WaveFunctionType psi, std::FILE* stream) {
  WriteBinary(psi, stream);
  return 0;
}
int FilePrintWaveFunctionPlainBinary(WaveFunctionType psi, const char* path, const char* mode) {
  return WriteFile(psi, "FilePrintWaveFunctionPlainBinary", path, mode, true);
}
int PrintWaveFunctionPlainBinary(WaveFunctionType psi) { return StreamPrintWaveFunctionPlainBinary(psi, stdout); }

int StreamReadWaveFunctionPlain(WaveFunctionType* psi, std::FILE* stream) {
  return ReadStream(psi, stream, "the input stream", false);
}
int FileReadWaveFunctionPlain(WaveFunctionType* psi, const char* path) { return ReadFileReported(psi, path, false); }
int ReadWaveFunctionPlain(WaveFunctionType* psi) { return ReadStream(psi, stdin, "standard input", false); }
int StreamReadWaveFunctionPlainBinary(WaveFunctionType* psi, std::FILE* stream) {
  return ReadStream(psi, stream, "the input stream", true);
}
int FileReadWaveFunctionPlainBinary(WaveFunctionType* psi, const char* path) { return ReadFileReported(psi, path, true); }
int ReadWaveFunctionPlainBinary(WaveFunctionType* psi) { return ReadStream(psi, stdin, "standard input", true); }

int FileReadWaveFunction(WaveFunctionType* psi, const char* path, bool binary, std::string* failure) {
  bool opened = false;
  return ReadFile(psi, path, binary, failure, &opened);
}
