// Recombination of lists and blocks of wave functions by coefficient matrices.
#include "manybody/wavefunction/wavefunction_recombination.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <type_traits>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"

namespace {

// Both truncation calls get this threshold, the spacing of doubles just above 1 (2^-52).
constexpr double kTruncation = 2.220446049250313e-16;

void FailLine(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// Empty new function with the modes and NBitsKey of `settings` and the given kind; 0 or 1.
int InitNew(WaveFunctionType* out, const WaveFunctionType& settings, bool complex) {
  *out = WaveFunctionType{};
  // The assignment above overwrites the handle without releasing it, so *out must not own storage
  // on entry. Modes, key bits and kind are filled in before WaveFunctionInit gets the handle.
  out->NFermion = settings.NFermion;
  out->NBoson = settings.NBoson;
  out->NBitsKey = settings.NBitsKey;
  out->QComplex = complex ? 1 : 0;
  if (WaveFunctionInit(out) != 0) {
    FailLine("WaveFunctionInit failed in ResonantSpectra 00");
    return 1;
  }
  return 0;
}

// out += z psi, through the real-factor addition when the matrix is real.
int AddTerm(WaveFunctionType* out, const WaveFunctionType& psi, Complex16 z, bool complexMatrix) {
  const int status = complexMatrix ? WaveFunctionAddComplexMultipliedUnionBasis(out, psi, z.re, z.im)
                                   : WaveFunctionAddMultipliedUnionBasis(out, psi, z.re);
  if (status != 0)
    FailLine(complexMatrix ? "WaveFunctionAddComplexMultipliedUnionBasis failed in RotateWaveFunctions"
                           : "WaveFunctionAddMultipliedUnionBasis failed in RotateWaveFunctions");
  return status;
}

void Truncate(WaveFunctionType* psi) {
  if (psi->QComplex)
    ComplexWaveFunctionTruncateBasisAllowReal(psi, kTruncation);
  else
    RealWaveFunctionTruncateBasis(psi, kTruncation);
}

void Normalise(WaveFunctionType* psi) {
  if (psi->QComplex)
    ComplexWaveFunctionNormalize(psi);
  else
    RealWaveFunctionNormalize(psi);
}

void ReleaseAll(WaveFunctionType* out, size_t n) {
  for (size_t k = 0; k < n; ++k) WaveFunctionFree(&out[k]);
}

// out[i] = sum_j coef(i, j) psi[j] for i < rows, j < n, then truncated and (when asked)
// normalised. complexOf(i) gives the initial kind of new function i.
template <class Coef, class ComplexOf>
int CombineRows(const WaveFunctionType* psi, unsigned n, const WaveFunctionType& settingsOf0, bool perRowSettings,
                unsigned rows, bool complexMatrix, Coef coef, ComplexOf complexOf, bool normalise,
                WaveFunctionType* out) {
  // Row i works directly in out[i] and starts by wiping that handle, so out must not overlap psi,
  // which is read again for each row. A row (0.6, 0.8) gives 0.6 psi[0] + 0.8 psi[1].
  for (unsigned i = 0; i < rows; ++i) {
    // Reading psi[i] needs rows <= n, which the callers with a square matrix ensure. The block
    // form can have more rows than functions and therefore takes all settings from one function.
    const WaveFunctionType& settings = perRowSettings ? psi[i] : settingsOf0;
    if (InitNew(&out[i], settings, complexOf(i)) != 0) {
      ReleaseAll(out, i);
      return 1;
    }
    for (unsigned j = 0; j < n; ++j) {
      if (AddTerm(&out[i], psi[j], coef(i, j), complexMatrix) != 0) {
        // Row i is already initialised here, so it is freed too: a failed addition at row 2 frees
        // rows 0, 1 and 2, a failed start at row 2 only 0 and 1.
        ReleaseAll(out, i + 1);
        return 1;
      }
    }
    // Truncating first means that the norm is taken over the terms that remain.
    Truncate(&out[i]);
    if (normalise) Normalise(&out[i]);
  }
  return 0;
}

bool SquareOf(unsigned rows, unsigned cols, unsigned n) {
  if (rows == n && cols == n) return true;
  FailLine("error in RotateWaveFunctions: Dimensions of U and psi do not match");
  return false;
}

// Needs n >= 1, because psi[0] is bound even though the settings come from psi[i]; both callers
// skip the call for n = 0.
int RotateByMatrix(const WaveFunctionType* psi, unsigned n, const MatrixType& U, WaveFunctionType* out) {
  const bool complexU = U.complex != 0;
  auto coef = [&U, complexU](unsigned i, unsigned j) {
    return Complex16{U.re[i][j], complexU ? U.im[i][j] : 0.0};
  };
  auto complexOf = [psi, complexU](unsigned i) { return complexU || psi[i].QComplex != 0; };
  return CombineRows(psi, n, psi[0], true, n, complexU, coef, complexOf, true, out);
}

// The members of the blocks as one flat list (shallow handles), in column order.
bool FlattenBlocks(WaveFunctionType** blocks, unsigned n, const std::vector<unsigned>& counts,
                   std::vector<WaveFunctionType>* members) {
  try {
    // The position in the list is the column in U: with counts {2, 3}, member 1 of block 1 lands
    // at index 3. The entries share storage with the caller's functions and must not be freed.
    for (unsigned b = 0; b < n; ++b)
      for (unsigned k = 0; k < counts[b]; ++k) members->push_back(blocks[b][k]);
  } catch (const std::bad_alloc&) {
    FailLine("Error in RotateWaveFunctions: out of memory");
    return false;
  }
  return true;
}

// Relies on the checks of both block forms: blocks[0][0] exists and U has a column for each
// member. Further columns are not read, while each of the U.Ni rows yields a function.
int RotateBlocks(WaveFunctionType** blocks, unsigned n, const std::vector<unsigned>& counts,
                 const CompactMatrixType& U, std::vector<WaveFunctionType>& out) {
  std::vector<WaveFunctionType> members;
  if (!FlattenBlocks(blocks, n, counts, &members)) return 1;
  const bool complexU = U.QComplex != 0;
  const bool complexOut = complexU || blocks[0][0].QComplex != 0;
  auto coef = [&U, complexU](unsigned h, unsigned col) {
    // Real elements lie row after row, so with Nj = 5 element (2, 3) is at 2 * 5 + 3 = 13. The
    // cast widens h before the multiplication.
    return complexU ? U.C(h, col) : Complex16{U.RealData()[size_t(h) * U.Nj + col], 0.0};
  };
  std::vector<WaveFunctionType> made;
  try {
    made.resize(U.Ni);
  } catch (const std::bad_alloc&) {
    FailLine("Error in RotateWaveFunctions: out of memory");
    return 1;
  }
  const int status = CombineRows(
      members.data(), unsigned(members.size()), blocks[0][0], false, U.Ni, complexU, coef,
      [complexOut](unsigned) { return complexOut; }, true, made.data());
  if (status != 0) return 1;
  out.swap(made);
  return 0;
}

// Only the first block must have a member, since blocks[0][0] gives the settings; later blocks may
// be empty. Counts beyond the first n are allowed and ignored.
bool BlocksUsable(WaveFunctionType** blocks, unsigned n, const std::vector<unsigned>& counts) {
  if (n == 0 || blocks == nullptr || counts.size() < n) {
    FailLine("error in RotateWaveFunctions: no blocks of wave functions, or fewer member counts than blocks");
    return false;
  }
  if (counts[0] == 0) {
    FailLine("error in RotateWaveFunctions: the first block holds no wave function");
    return false;
  }
  return true;
}

unsigned long MemberCount(const std::vector<unsigned>& counts, unsigned n) {
  unsigned long dim = 0;
  for (unsigned b = 0; b < n; ++b) dim += counts[b];
  return dim;
}

}  // namespace

int RotateWaveFunctions(const WaveFunctionType* psi, unsigned n, const MatrixType& U,
                        std::vector<WaveFunctionType>& out) {
  // The dimensions are signed here: -1 becomes 4294967295 in the cast and could equal a huge n,
  // hence the extra tests for negative values.
  if (!SquareOf(unsigned(U.Ni), unsigned(U.Nj), n) || U.Ni < 0 || U.Nj < 0) return 1;
  std::vector<WaveFunctionType> made;
  try {
    made.resize(n);
  } catch (const std::bad_alloc&) {
    FailLine("Error in RotateWaveFunctions: out of memory");
    return 1;
  }
  if (n != 0 && RotateByMatrix(psi, n, U, made.data()) != 0) {
    out.clear();
    return 1;
  }
  // The new list is handed over only when complete. Handles that out held before are dropped
  // without a WaveFunctionFree call here, so releasing them is up to the caller.
  out.swap(made);
  return 0;
}

int RotateWaveFunctions(const WaveFunctionType* psi, unsigned n, const MatrixType& U,
                        std::unique_ptr<WaveFunctionType[]>& out) {
  if (!SquareOf(unsigned(U.Ni), unsigned(U.Nj), n) || U.Ni < 0 || U.Nj < 0) return 1;
  std::unique_ptr<WaveFunctionType[]> made(new (std::nothrow) WaveFunctionType[n == 0 ? 1 : n]);
  if (!made) {
    FailLine("Error in RotateWaveFunctions: out of memory");
    return 1;
  }
  if (n != 0 && RotateByMatrix(psi, n, U, made.get()) != 0) {
    out.reset();
    return 1;
  }
  out = std::move(made);
  return 0;
}

int RotateWaveFunctions(const WaveFunctionType* psi, unsigned n, const CompactMatrixType& U, WaveFunctionType* out) {
  if (!SquareOf(U.Ni, U.Nj, n)) return 1;
  if (n == 0) return 0;
  const bool complexU = U.QComplex != 0;
  auto coef = [&U, complexU](unsigned i, unsigned j) {
    return complexU ? U.C(i, j) : Complex16{U.RealData()[size_t(i) * U.Nj + j], 0.0};
  };
  auto complexOf = [psi, complexU](unsigned i) { return complexU || psi[i].QComplex != 0; };
  // The last flag asks for normalisation only with a real matrix; after a complex U the norm is
  // whatever the combination and the truncation leave.
  return CombineRows(psi, n, psi[0], true, n, complexU, coef, complexOf, !complexU, out);
}

int RotateWaveFunctions(WaveFunctionType** blocks, unsigned n, unsigned blockSize, const std::vector<unsigned>& counts,
                        const CompactMatrixType& U, std::vector<WaveFunctionType>& out) {
  const unsigned long dim = (unsigned long)n * blockSize;
  std::printf("dim = %u\nN=%u\n", unsigned(dim), n);
  // This test only warns. With n = 2, blockSize = 4, counts {3, 4} and a 7 x 7 matrix, dim is 8
  // and the message appears, yet the seven members fit and the work goes on.
  if (U.Ni < dim || U.Nj < dim)
    FailLine("Warning in RotateWaveFunctions: Dimensions of U and BlockMatrox do not match, probably because of "
             "reduction");
  // Must come before MemberCount, which indexes counts without checking its length.
  if (!BlocksUsable(blocks, n, counts)) return 1;
  // The columns of every member must exist, whatever the warning above allowed.
  if (U.Nj < MemberCount(counts, n)) {
    FailLine("error in RotateWaveFunctions: Dimensions of U and psi do not match");
    return 1;
  }
  return RotateBlocks(blocks, n, counts, U, out);
}

int RotateWaveFunctions(WaveFunctionType** blocks, unsigned n, const std::vector<unsigned>& counts,
                        const CompactMatrixType& U, std::vector<WaveFunctionType>& out) {
  if (counts.size() < n) {
    FailLine("error in RotateWaveFunctions: fewer member counts than blocks");
    return 1;
  }
  for (unsigned b = 0; b < n; ++b) std::printf("BlockSize = %u\n", counts[b]);
  const unsigned long dim = MemberCount(counts, n);
  std::printf("dim = %u\nN=%u\n", unsigned(dim), n);
  // Stricter than the form with blockSize: too few rows are refused as well as too few columns.
  if (U.Ni < dim || U.Nj < dim) {
    FailLine("error in RotateWaveFunctions: Dimensions of U and psi do not match");
    return 1;
  }
  if (!BlocksUsable(blocks, n, counts)) return 1;
  return RotateBlocks(blocks, n, counts, U, out);
}

// ---- lists of the script functions ----------------------------------------------------------

namespace {


template <class T>
int AddScaled(WaveFunctionType* out, const WaveFunctionType& psi, T x) {
  if constexpr (std::is_same_v<T, double>) {
    return WaveFunctionAddMultipliedUnionBasis(out, psi, x);
  } else {
    return WaveFunctionAddComplexMultipliedUnionBasis(out, psi, x.re, x.im);
  }
}

// The caller must pass at least one function, and all of one kind, because psi[0] decides the
// settings and the kind for every row.
template <class T>
std::vector<WaveFunctionType> RotateSameKind(const std::vector<WaveFunctionType>& psi,
                                             const std::vector<std::vector<T>>& M, int* status) {
  std::vector<WaveFunctionType> out;
  try {
    out.resize(M.size());
  } catch (const std::bad_alloc&) {
    FailLine("Error in rotatePsiList: out of memory");
    *status = 1;
    return {};
  }
  const WaveFunctionType& settings = psi[0];
  const bool complex = settings.QComplex != 0;
  const long rows = long(M.size());
  // Set by a thread that fails and polled by the others, so that remaining rows are skipped.
  // Relaxed reads suffice for that; the final verdict is read after the loop, when the threads
  // have joined.
  std::atomic<bool> failed{false};
#pragma omp parallel for schedule(static)
  for (long i = 0; i < rows; ++i) {
    // An OpenMP loop cannot be left early, so the leftover iterations run through empty.
    if (failed.load(std::memory_order_relaxed)) continue;
    WaveFunctionType* f = &out[size_t(i)];
    if (InitNew(f, settings, complex) != 0) {
      failed = true;
      continue;
    }
    const std::vector<T>& row = M[size_t(i)];
    if (psi.size() < row.size()) FailLine("error in LuaBasisChange, not enough wave-functions in list");
    // Surplus coefficients are ignored after the message: a row of three over a list of two uses j
    // = 0 and 1.
    for (size_t j = 0; j < row.size() && j < psi.size(); ++j) {
      if (AddScaled(f, psi[j], row[j]) != 0) {
        FailLine("WaveFunctionAddMultipliedUnionBasis failed in rotatePsiList");
        failed = true;
        break;
      }
    }
    if (failed.load(std::memory_order_relaxed)) continue;
    // The reverse of the order in CombineRows: the threshold here acts on normalised coefficients,
    // and the norm is not restored after the cut.
    Normalise(f);
    Truncate(f);
  }
  if (failed.load()) {
    ReleaseAll(out.data(), out.size());
    *status = 1;
    return {};
  }
  *status = 0;
  return out;
}

}  // namespace

template <class T>
std::vector<WaveFunctionType> rotatePsiList(const std::vector<WaveFunctionType>& psi,
                                            const std::vector<std::vector<T>>& M, int* status) {
  int local = 0;
  if (status == nullptr) status = &local;
  if (psi.empty()) {
    FailLine("Error in rotatePsiList: empty list of wave functions");
    *status = 1;
    return {};
  }
  bool mixed = false;
  for (const WaveFunctionType& f : psi)
    if ((f.QComplex != 0) != (psi[0].QComplex != 0)) mixed = true;
  if (!mixed) return RotateSameKind(psi, M, status);
  // Mixed kinds: recombine complex copies, so the caller's functions stay as they are.
  std::vector<WaveFunctionType> copies;
  try {
    copies.resize(psi.size());
  } catch (const std::bad_alloc&) {
    FailLine("Error in rotatePsiList: out of memory");
    *status = 1;
    return {};
  }
  // Each function is copied first and the copy converted in place if it is real, so RotateSameKind
  // sees one kind throughout. On failure the whole array is released, including handles not
  // reached yet.
  for (size_t k = 0; k < psi.size(); ++k) {
    if (WaveFunctionCopy(psi[k], &copies[k]) != 0 ||
        (!copies[k].QComplex && MakeComplexWaveFunctionFromReal(&copies[k], copies[k]) != 0)) {
      ReleaseAll(copies.data(), copies.size());
      *status = 1;
      return {};
    }
  }
  std::vector<WaveFunctionType> out = RotateSameKind(copies, M, status);
  ReleaseAll(copies.data(), copies.size());
  return out;
}

// The header declares these two as extern templates, so their code is generated here; another
// element type needs a line in both places.
template std::vector<WaveFunctionType> rotatePsiList<double>(const std::vector<WaveFunctionType>&,
                                                             const std::vector<std::vector<double>>&, int*);
template std::vector<WaveFunctionType> rotatePsiList<Complex16>(const std::vector<WaveFunctionType>&,
                                                                const std::vector<std::vector<Complex16>>&, int*);
