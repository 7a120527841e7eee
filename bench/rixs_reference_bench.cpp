// Reference spectra of the RIXS benchmark (rixs_impurity_bench.lua "rixs"; not a test): the
// intermediate states of its two incident energies made by routes that do not share the program's
// chain (partial re-orthogonalisation against single-precision copies, truncation of every
// vector at Epsilon, states cut at 1e-8 of their norm), and the spectra those states give.
//
//  - "exact": the same Krylov space of NTri1 levels, every vector in double precision and swept
//    twice against all earlier ones, no truncation: the resolvent of the chain length the
//    benchmark asks for, to rounding;
//  - "solved": (w + E0_1 - H1 + i Gamma1/2) chi = T1 psi solved by conjugate orthogonal gradients
//    to a residual of 1e-11: the converged state, against which NTri1 itself is judged;
//  - "old" and "new": the program's own chain, with every class of the start kept and with the
//    classes of rounding-sized weight left out (SetTwoPassNegligibleClasses).
// Each state goes through the same final chains (T2 chi, NTri2 levels of H2, the grid of the
// benchmark); the final chains of "exact" are checked against direct solves of the final resolvent
// at its peaks. Spectra files written by the benchmark (args[4]) are compared with every
// reference: the largest |file - reference| over all points, relative to the reference's maximum.
//
// Build and run (about 2.6 GB with the full space; use the big-memory lock):
//   cmake --build build --target rixs_reference_bench
//   flock /tmp/korvan-bigmem.lock env OMP_NUM_THREADS=4 build/bench/rixs_reference_bench bench
//     [NTri1=300] [full|pruned] [nosolve] [two] [truncation] [xas=FILE] [spectra files ...]
// "pruned" makes the exact chain from the start without its negligible classes (half the space
// and the memory); "full" (the default) from the whole start. "nosolve" leaves out the solved
// states (about five minutes), "two" the program's chains beyond old and new, "truncation" those
// but the ones without the truncation of the chain's vectors. "xas=FILE" instead checks the spectra
// file of xas_bench.lua xyz (X1) by direct solves at its highest peaks.
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "greens/chains/green_spectra.h"
#include "host/converters.h"
#include "host/interpreter.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "numeric/lapack_wrappers.h"
#include "script/values/script_values.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "solvers/lanczos/lanczos_two_pass.h"
#include "spectra/resonant/resonant_intermediate.h"

namespace {

using cplx = std::complex<double>;
using korvan::lanczos::ChainBasisWatch;

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool RunChunk(lua_State* L, const std::string& chunk) {
  if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    return false;
  }
  return true;
}

template <class T>
const T& GlobalRecord(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const T* record = korvan::CheckRecord<T>(L, -1);
  lua_pop(L, 1);
  return *record;
}

double GlobalNumber(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const double x = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return x;
}

// A real operator on the fixed basis of a watch, for plain arrays (element e of the basis at e - 1).
class BasisOperator {
 public:
  explicit BasisOperator(const ChainBasisWatch& w) : w_(w) {
    if (!w_.Zero(&x_) || !w_.Zero(&y_)) std::abort();
  }
  size_t Size() const { return w_.Basis().N; }
  void Apply(const double* in, double* out) {
    const uint32_t n = w_.Basis().N;
#pragma omp parallel for schedule(static)
    for (uint32_t e = 1; e <= n; ++e) WaveFunctionRe(x_, e) = in[e - 1];
    if (w_.Product(x_, &y_) != 0) std::abort();
#pragma omp parallel for schedule(static)
    for (uint32_t e = 1; e <= n; ++e) out[e - 1] = WaveFunctionRe(y_, e);
    ++products_;
  }
  // (z - H) on a complex array.
  void Shifted(cplx z, const std::vector<cplx>& in, std::vector<cplx>* out) {
    const size_t n = Size();
    re_.resize(n);
    im_.resize(n);
    hre_.resize(n);
    him_.resize(n);
#pragma omp parallel for schedule(static)
    for (size_t e = 0; e < n; ++e) {
      re_[e] = in[e].real();
      im_[e] = in[e].imag();
    }
    Apply(re_.data(), hre_.data());
    Apply(im_.data(), him_.data());
    out->resize(n);
#pragma omp parallel for schedule(static)
    for (size_t e = 0; e < n; ++e) (*out)[e] = z * in[e] - cplx(hre_[e], him_[e]);
  }
  unsigned Products() const { return products_; }

 private:
  const ChainBasisWatch& w_;
  WaveFunctionType x_, y_;
  std::vector<double> re_, im_, hre_, him_;
  unsigned products_ = 0;
};

double Norm(const std::vector<cplx>& x) {
  double s = 0.0;
  for (const cplx& v : x) s += std::norm(v);
  return std::sqrt(s);
}

// (z - H) x = b by conjugate orthogonal gradients (z - H is complex symmetric), to a residual of
// tol |b| checked on the true residual at the end. Returns the relative true residual.
double SolveShifted(BasisOperator& H, cplx z, const std::vector<cplx>& b, std::vector<cplx>* x, double tol,
                    unsigned* iterations) {
  const long n = long(b.size());
  x->assign(size_t(n), cplx(0.0));
  std::vector<cplx> r = b, p = b, q;
  const double nb = Norm(b);
  // The bilinear form u^T v (no conjugation) of the complex symmetric system.
  const auto bilinear = [n](const std::vector<cplx>& u, const std::vector<cplx>& v) {
    double re = 0.0, im = 0.0;
#pragma omp parallel for reduction(+ : re, im) schedule(static)
    for (long e = 0; e < n; ++e) {
      const cplx t = u[e] * v[e];
      re += t.real();
      im += t.imag();
    }
    return cplx(re, im);
  };
  cplx rho = bilinear(r, r);
  double true_residual = 1.0;
  for (unsigned pass = 0; pass < 4; ++pass) {
    unsigned it = 0;
    for (; it < 20000; ++it) {
      H.Shifted(z, p, &q);
      const cplx alpha = rho / bilinear(p, q);
      double rr = 0.0, re = 0.0, im = 0.0;
#pragma omp parallel for reduction(+ : rr, re, im) schedule(static)
      for (long e = 0; e < n; ++e) {
        (*x)[e] += alpha * p[e];
        r[e] -= alpha * q[e];
        rr += std::norm(r[e]);
        const cplx t = r[e] * r[e];
        re += t.real();
        im += t.imag();
      }
      const cplx rho1(re, im);
      if (std::sqrt(rr) < 0.3 * tol * nb) break;
      const cplx beta = rho1 / rho;
      rho = rho1;
#pragma omp parallel for schedule(static)
      for (long e = 0; e < n; ++e) p[e] = r[e] + beta * p[e];
    }
    *iterations += it + 1;
    // The true residual; again from it when the recursion drifted.
    H.Shifted(z, *x, &q);
    for (long e = 0; e < n; ++e) r[e] = b[e] - q[e];
    true_residual = Norm(r) / nb;
    if (true_residual < tol) break;
    p = r;
    rho = bilinear(r, r);
  }
  return true_residual;
}

// An array on the watch's basis as a function of its own (every element, zeros too).
WaveFunctionType ToFunction(const ChainBasisWatch& w, const std::vector<cplx>& x) {
  WaveFunctionType f;
  if (!w.Zero(&f)) std::abort();
  WaveFunctionType out;
  const WaveFunctionType& B = w.Basis();
  out.NFermion = B.NFermion;
  out.NBoson = B.NBoson;
  out.NWord = B.NWord;
  out.NBitsKey = B.NBitsKey;
  out.QComplex = 1;
  if (WaveFunctionInit(&out) != 0) std::abort();
  for (uint32_t e = 1; e <= B.N; ++e)
    if (x[e - 1] != 0.0 && WaveFunctionAddElement(&out, WaveFunctionDet(B, e), x[e - 1].real(), x[e - 1].imag()) != 0)
      std::abort();
  return out;
}

// A function as an array on the watch's basis; the weight of its elements outside the basis in
// *outside.
std::vector<cplx> ToArray(const ChainBasisWatch& w, const WaveFunctionType& f, double* outside) {
  const WaveFunctionType& B = w.Basis();
  std::vector<cplx> x(B.N, cplx(0.0));
  *outside = 0.0;
  for (uint32_t e = 1; e <= f.N; ++e) {
    const cplx v(WaveFunctionRe(f, e), f.QComplex ? WaveFunctionIm(f, e) : 0.0);
    const uint32_t u = WaveFunctionIndexDet(&B, WaveFunctionDet(f, e));
    if (u == 0) *outside += std::norm(v);
    else x[u - 1] = v;
  }
  return x;
}

struct Grid {
  int NE = 1100;
  double Emin = -1.0, Emax = 10.0, Gamma = 0.1;
  double At(int j) const { return Emin + j * (Emax - Emin) / NE; }
};

// -Im of the final chain's spectrum of T2 chi on the grid, as the program makes it.
std::vector<double> FinalSpectrum(const OperatorType& H2, const OperatorType& T2, const WaveFunctionType& chi,
                                  double E0, const Grid& g, uint32_t NTri2, WaveFunctionType* start) {
  if (OperatorPsi(T2, chi, start) != 0) std::abort();
  WaveFunctionType copy;
  if (WaveFunctionCopy(*start, &copy) != 0) std::abort();
  TriDiagonalMatrixType chain;
  chain.N = NTri2;
  if (InitTriDiagonalMatrix(&chain) != 0) std::abort();
  if (LanczosTriDiagonalize(H2, std::move(copy), 1.49e-10, &chain, g.Gamma + 1.4901161193847656e-08) != 0)
    std::abort();
  CutResonantChain(&chain);
  SpectraType S;
  S.NE = g.NE;
  S.Emin = g.Emin;
  S.Emax = g.Emax;
  S.dE = (g.Emax - g.Emin) / g.NE;
  S.Gamma = g.Gamma;
  if (SpectrumAllocate(S, &S) != 0) std::abort();
  TriDiagonalMatrixToSpectrum(E0, chain, &S);
  std::vector<double> out(g.NE + 1);
  for (int j = 0; j <= g.NE; ++j) out[j] = -S.Im[j];
  return out;
}

// The largest |a - b| over all spectra and points, relative to the largest value of b.
double Distance(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  double worst = 0.0, top = 0.0;
  for (size_t s = 0; s < b.size(); ++s)
    for (size_t j = 0; j < b[s].size(); ++j) {
      worst = std::max(worst, std::fabs(a[s][j] - b[s][j]));
      top = std::max(top, std::fabs(b[s][j]));
    }
  return worst / top;
}

bool ReadSpectraFile(const std::string& name, std::vector<std::vector<double>>* spectra, int columns = 4) {
  std::ifstream in(name);
  if (!in) return false;
  spectra->assign(size_t(columns), {});
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    double e, v;
    if (!(s >> e)) continue;
    for (int k = 0; k < columns; ++k) {
      if (!(s >> v)) return false;
      (*spectra)[k].push_back(v);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string dir = argc > 1 ? argv[1] : "bench";
  const uint32_t NTri1 = argc > 2 ? uint32_t(std::atoi(argv[2])) : 300;
  bool prunedExact = false, solve = true, skipVariants = false, truncationOnly = false;
  std::string xasFile;
  std::vector<std::string> files;
  for (int a = 3; a < argc; ++a) {
    const std::string w = argv[a];
    if (w == "pruned") prunedExact = true;
    else if (w == "nosolve") solve = false;
    else if (w == "two") skipVariants = true;
    else if (w == "truncation") truncationOnly = true;
    else if (w.rfind("xas=", 0) == 0) xasFile = w.substr(4);
    else if (w != "full") files.push_back(w);
  }
  const uint32_t NTri2 = 1500;
  const double L3 = -1.83, Gamma1 = 0.6;
  const Grid grid;
  lua_State* L = korvan::OpenInterpreter();
  if (L == nullptr) return 1;
  const auto t0 = std::chrono::steady_clock::now();
  if (!RunChunk(L, "Verbosity(0)\nlocal m = dofile('" + dir +
                       "/impurity_model.lua')\n"
                       "Hi, Hf, Tx, Tz = m.Hi, m.Hf, m.Tx, m.Tz\n"
                       "T2y, T2z = ConjugateTranspose(m.Ty), ConjugateTranspose(m.Tz)\n"
                       "psi = Eigensystem(Hi, m.R, 1)\n"
                       "E0, E01 = psi * (Hi * psi), psi * (Hf * psi)\n"))
    return 1;
  GlobalVerbosity = 0;
  const OperatorType& Hi = GlobalRecord<OperatorType>(L, "Hi");
  const OperatorType& Hf = GlobalRecord<OperatorType>(L, "Hf");
  const OperatorType& Tx = GlobalRecord<OperatorType>(L, "Tx");
  const OperatorType T2[2] = {GlobalRecord<OperatorType>(L, "T2y"), GlobalRecord<OperatorType>(L, "T2z")};
  const WaveFunctionType& psi = GlobalRecord<WaveFunctionType>(L, "psi");
  const double E0 = GlobalNumber(L, "E0"), E01 = GlobalNumber(L, "E01");
  std::printf("model and ground state in %.1f s: E0 %.10f, E0_1 %.10f, %d threads\n", Seconds(t0), E0, E01,
              omp_get_max_threads());
  if (!xasFile.empty()) {
    // X1 (xas_bench.lua xyz, its spectra file): -Im <T psi|(w + E0 - Hf + i 0.3)^-1|T psi> on the
    // grid -25 .. 15 in 2000 steps, solved directly at the file's highest peaks (x and z; y is x
    // turned about z).
    std::vector<std::vector<double>> file;
    if (!ReadSpectraFile(xasFile, &file, 3) || file[0].size() != 2001) {
      std::printf("%s: not a spectra file of xas_bench.lua xyz\n", xasFile.c_str());
      return 1;
    }
    const OperatorType& Tz = GlobalRecord<OperatorType>(L, "Tz");
    for (const int k : {0, 2}) {
      WaveFunctionType start;
      if (OperatorPsi(k == 0 ? Tx : Tz, psi, &start) != 0) return 1;
      ChainBasisWatch w(Hf, false, -1.0, 8);
      if (!w.StartOnSpace(start, 500, false)) return 1;
      BasisOperator H(w);
      double out = 0.0;
      const std::vector<cplx> b = ToArray(w, start, &out);
      const std::vector<double>& S = file[k];
      const double top = *std::max_element(S.begin(), S.end());
      std::vector<int> peaks;
      for (int j = 1; j < 2000; ++j)
        if (S[j] >= S[j - 1] && S[j] >= S[j + 1] && S[j] > 0.05 * top) peaks.push_back(j);
      std::sort(peaks.begin(), peaks.end(), [&](int x, int y) { return S[x] > S[y]; });
      if (peaks.size() > 4) peaks.resize(4);
      for (const int j : peaks) {
        const double e = -25.0 + 0.02 * j;
        std::vector<cplx> x;
        unsigned its = 0;
        auto t1 = std::chrono::steady_clock::now();
        const double res = SolveShifted(H, cplx(e + E0, 0.3), b, &x, 1e-11, &its);
        cplx v = 0.0;
        for (size_t i = 0; i < b.size(); ++i) v += std::conj(b[i]) * x[i];
        std::printf("xas %c at %.2f eV (basis %zu): file %.10e, direct %.10e (%u iterations, residual %.1e, %.0f s): "
                    "%.2e of the maximum\n",
                    k == 0 ? 'x' : 'z', e, H.Size(), S[j], -v.imag(), its, res, Seconds(t1),
                    std::fabs(S[j] + v.imag()) / top);
      }
    }
    lua_close(L);
    return 0;
  }
  WaveFunctionType phi;
  if (OperatorPsi(Tx, psi, &phi) != 0) return 1;
  WaveFunctionType pruned;
  const int dropped = korvan::lanczos::DropNegligibleClasses(Hf, phi, DBL_EPSILON, &pruned);
  double n2 = 0.0, left = 0.0;
  WaveFunctionCalculateNormSqr(phi, &n2);
  if (dropped == 1)
    for (uint32_t e = 1; e <= phi.N; ++e)
      if (WaveFunctionIndexDet(&pruned, WaveFunctionDet(phi, e)) == 0) left += std::pow(WaveFunctionRe(phi, e), 2);
  std::printf("T1 psi: %u determinants, |T1 psi|^2 %.15e; without its negligible classes %u determinants "
              "(weight left out %.3e of the whole)\n",
              unsigned(phi.N), n2, dropped == 1 ? unsigned(pruned.N) : unsigned(phi.N),
              left / n2);
  const WaveFunctionType& start = prunedExact && dropped == 1 ? pruned : phi;

  // The watch of H1 on the space of the start.
  ChainBasisWatch watch(Hf, false, -1.0, 8);
  if (!watch.StartOnSpace(start, NTri1, false)) {
    std::printf("the start's space could not be taken\n");
    return 1;
  }
  BasisOperator H1(watch);
  const size_t n = H1.Size();
  std::printf("exact chain on %zu determinants (%s start)\n", n, prunedExact ? "pruned" : "whole");
  double outside = 0.0;
  std::vector<cplx> b;
  {
    WaveFunctionType s;
    if (WaveFunctionCopy(start, &s) != 0) return 1;
    b = ToArray(watch, s, &outside);
  }
  const double b0 = Norm(b);
  const double z_re[2] = {L3 + E01, L3 + 0.01 + E01};
  std::vector<std::vector<cplx>> exact(2), solved(2);
  {
    // The Krylov basis in double precision, every new vector swept twice against all.
    auto t1 = std::chrono::steady_clock::now();
    std::vector<double> Q(n * size_t(NTri1 + 1));
    std::vector<double> a(NTri1 + 1, 0.0), bb(NTri1 + 1, 0.0), r(n), d(NTri1 + 1);
    for (size_t e = 0; e < n; ++e) Q[e] = b[e].real() / b0;
    uint32_t N = NTri1;
    for (uint32_t i = 0; i < NTri1; ++i) {
      const double* q = Q.data() + size_t(i) * n;
      H1.Apply(q, r.data());
      a[i] = lapack::Ddot(int(n), q, 1, r.data(), 1);
      lapack::Daxpy(int(n), -a[i], q, 1, r.data(), 1);
      if (i > 0) lapack::Daxpy(int(n), -bb[i], q - n, 1, r.data(), 1);
      for (int sweep = 0; sweep < 2; ++sweep) {
        lapack::Dgemv('T', int(n), int(i + 1), 1.0, Q.data(), int(n), r.data(), 1, 0.0, d.data(), 1);
        lapack::Dgemv('N', int(n), int(i + 1), -1.0, Q.data(), int(n), d.data(), 1, 1.0, r.data(), 1);
      }
      const double beta = std::sqrt(lapack::Ddot(int(n), r.data(), 1, r.data(), 1));
      bb[i + 1] = beta;
      if (!(beta > 1e-13 * std::fabs(a[i]))) {
        N = i + 1;
        break;
      }
      double* next = Q.data() + size_t(i + 1) * n;
      for (size_t e = 0; e < n; ++e) next[e] = r[e] / beta;
    }
    // The orthogonality kept: the last vector against all.
    lapack::Dgemv('T', int(n), int(N), 1.0, Q.data(), int(n), Q.data() + size_t(N) * n, 1, 0.0, d.data(), 1);
    double worst = 0.0;
    for (uint32_t k = 0; k < N; ++k) worst = std::max(worst, std::fabs(d[k]));
    std::printf("exact chain: %u levels in %.1f s; largest overlap of the last vector with the others %.1e\n", N,
                Seconds(t1), worst);
    for (int p = 0; p < 2; ++p) {
      // (z - T) y = b0 e_0, the tridiagonal system solved directly (Im z > 0 keeps it regular).
      const cplx z(z_re[p], 0.5 * Gamma1);
      std::vector<cplx> c(N), dd(N), y(N);
      for (uint32_t i = 0; i < N; ++i) dd[i] = z - a[i];
      std::vector<cplx> rhs(N, 0.0);
      rhs[0] = b0;
      for (uint32_t i = 1; i < N; ++i) {
        const cplx m = -bb[i] / dd[i - 1];
        dd[i] -= m * -bb[i];
        rhs[i] -= m * rhs[i - 1];
      }
      y[N - 1] = rhs[N - 1] / dd[N - 1];
      for (uint32_t i = N - 1; i-- > 0;) y[i] = (rhs[i] + bb[i + 1] * y[i + 1]) / dd[i];
      exact[p].assign(n, 0.0);
      std::vector<double> yr(N), yi(N), xr(n), xi(n);
      for (uint32_t i = 0; i < N; ++i) {
        yr[i] = y[i].real();
        yi[i] = y[i].imag();
      }
      lapack::Dgemv('N', int(n), int(N), 1.0, Q.data(), int(n), yr.data(), 1, 0.0, xr.data(), 1);
      lapack::Dgemv('N', int(n), int(N), 1.0, Q.data(), int(n), yi.data(), 1, 0.0, xi.data(), 1);
      for (size_t e = 0; e < n; ++e) exact[p][e] = cplx(xr[e], xi[e]);
      std::printf("exact state %d: |chi| %.12e, Krylov residual |b_N y_N-1| / |phi| %.3e\n", p, Norm(exact[p]),
                  std::abs(bb[N] * y[N - 1]) / b0);
    }
  }
  // The converged states.
  for (int p = 0; p < 2 && solve; ++p) {
    auto t1 = std::chrono::steady_clock::now();
    unsigned its = 0;
    const double res = SolveShifted(H1, cplx(z_re[p], 0.5 * Gamma1), b, &solved[p], 1e-11, &its);
    std::vector<cplx> diff(n);
    for (size_t e = 0; e < n; ++e) diff[e] = exact[p][e] - solved[p][e];
    std::printf("solved state %d: %u iterations in %.1f s, residual %.2e; |exact - solved| / |solved| %.3e\n", p, its,
                Seconds(t1), res, Norm(diff) / Norm(solved[p]));
  }

  // The program's chain: old (every class of the start) and new (without the negligible ones), as
  // they stand and with the start's elements moved by a few units of rounding (which changes
  // nothing in exact arithmetic: the scatter of the chain's answers), and new without the
  // truncation of the chain's vectors or with double-precision copies.
  struct Variant {
    const char* name;
    bool prune;
    double epsilon;
    KrylovResolventCopies copies;
    unsigned seed;  // 0: the start as it is
  };
  const Variant variants[] = {
      {"old", false, 1.49e-10, KrylovResolventCopies::kSingle, 0},
      {"new", true, 1.49e-10, KrylovResolventCopies::kSingle, 0},
      {"old~1", false, 1.49e-10, KrylovResolventCopies::kSingle, 1},
      {"old~2", false, 1.49e-10, KrylovResolventCopies::kSingle, 2},
      {"new~1", true, 1.49e-10, KrylovResolventCopies::kSingle, 1},
      {"new~2", true, 1.49e-10, KrylovResolventCopies::kSingle, 2},
      {"new, no truncation", true, 0.0, KrylovResolventCopies::kSingle, 0},
      {"new, double copies", true, 1.49e-10, KrylovResolventCopies::kDouble, 0},
      {"new~1, no truncation", true, 0.0, KrylovResolventCopies::kSingle, 1},
      {"old, no truncation", false, 0.0, KrylovResolventCopies::kSingle, 0},
  };
  const size_t all = sizeof variants / sizeof variants[0];
  // "two": old and new only; "truncation": those and the chains without truncation.
  std::vector<size_t> chosen;
  for (size_t v = 0; v < all; ++v)
    if (v < 2 || (!skipVariants && (!truncationOnly || variants[v].epsilon == 0.0))) chosen.push_back(v);
  const size_t nv = chosen.size();
  std::vector<std::vector<std::vector<cplx>>> program(nv);
  for (size_t variant = 0; variant < nv; ++variant) {
    const Variant& V = variants[chosen[variant]];
    const bool before = korvan::lanczos::SetTwoPassNegligibleClasses(V.prune);
    const KrylovResolventCopiesScope copies(V.copies);
    auto t1 = std::chrono::steady_clock::now();
    WaveFunctionType s;
    if (WaveFunctionCopy(phi, &s) != 0) return 1;
    if (V.seed != 0) {
      uint64_t x = 0x9E3779B97F4A7C15ull * V.seed;
      for (uint32_t e = 1; e <= s.N; ++e) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const double u = double(x >> 11) / 9007199254740992.0 * 2.0 - 1.0;
        WaveFunctionRe(s, e) *= 1.0 + 4.0 * DBL_EPSILON * u;
      }
    }
    KrylovResolventType K;
    if (KrylovResolventBuild(Hf, std::move(s), DeterminantRestrictionType(), V.epsilon, NTri1, &K, "bench", "NTri1",
                             true) != 0)
      return 1;
    std::vector<Complex16> g(K.n), c(2 * size_t(K.n));
    for (int p = 0; p < 2; ++p) {
      KrylovResolventPropagator(K, z_re[p], Gamma1, g.data());
      KrylovResolventCoefficients(K, g.data(), c.data() + size_t(p) * K.n);
    }
    KrylovResolventPoints states(K, c.data(), 2, psi, "bench");
    if (states.Ready() != 0) return 1;
    program[variant].resize(2);
    for (int p = 0; p < 2; ++p) {
      WaveFunctionType chi;
      if (states.State(p, &chi) != 0) return 1;
      double out = 0.0;
      program[variant][p] = ToArray(watch, chi, &out);
      std::vector<cplx> de(n), ds(n);
      for (size_t e = 0; e < n; ++e) {
        de[e] = program[variant][p][e] - exact[p][e];
        if (solve) ds[e] = program[variant][p][e] - solved[p][e];
      }
      std::printf("%s state %d (basis %u, %s copies): |chi - exact| / |exact| %.3e, |chi - solved| / |solved| %.3e, "
                  "weight outside the space %.1e\n",
                  V.name, p, unsigned(K.regenerated ? K.regenerated->Size() : 0),
                  !K.regenerated || !K.regenerated->Keeps() ? "no"
                  : K.regenerated->KeepsSingle()            ? "single"
                                                            : "double",
                  Norm(de) / Norm(exact[p]),
                  solve ? Norm(ds) / Norm(solved[p]) : 0.0, out);
    }
    std::printf("  (the chain and the states in %.1f s)\n", Seconds(t1));
    korvan::lanczos::SetTwoPassNegligibleClasses(before);
  }

  // The spectra of every set of states through the same final chains.
  std::vector<std::string> names = {"exact", "solved"};
  for (size_t v = 0; v < nv; ++v) names.push_back(variants[chosen[v]].name);
  const size_t sets = names.size();
  std::vector<std::vector<std::vector<double>>> spectra(sets);
  std::vector<WaveFunctionType> starts(4);  // the exact states' final starts, for the direct solves
  for (size_t v = 0; v < sets; ++v) {
    if (v == 1 && !solve) continue;
    auto t1 = std::chrono::steady_clock::now();
    spectra[v].resize(4);
    for (int k = 0; k < 2; ++k)
      for (int p = 0; p < 2; ++p) {
        const std::vector<cplx>& x = v == 0 ? exact[p] : v == 1 ? solved[p] : program[v - 2][p];
        WaveFunctionType chi = ToFunction(watch, x), s;
        spectra[v][2 * k + p] = FinalSpectrum(Hi, T2[k], chi, E0, grid, NTri2, &s);
        if (v == 0) starts[2 * k + p] = std::move(s);
      }
    double largest = 0.0;
    for (auto& s : spectra[v])
      for (double x : s) largest = std::max(largest, x);
    std::printf("%s spectra: largest %.10e (final chains in %.1f s)\n", names[v].c_str(), largest, Seconds(t1));
  }
  for (size_t v = 0; v < sets; ++v)
    for (size_t u = 0; u < 2; ++u)
      if (u != v && (u == 0 || solve) && (v != 1 || solve))
        std::printf("distance %s - %s: %.3e of the maximum\n", names[v].c_str(), names[u].c_str(),
                    Distance(spectra[v], spectra[u]));
  if (sets > 3) std::printf("distance new - old: %.3e of the maximum\n", Distance(spectra[3], spectra[2]));
  for (const std::string& f : files) {
    std::vector<std::vector<double>> s;
    if (!ReadSpectraFile(f, &s) || s[0].size() != size_t(grid.NE + 1)) {
      std::printf("%s: not a spectra file of the benchmark\n", f.c_str());
      continue;
    }
    std::printf("file %s: against exact %.3e, solved %.3e, old %.3e, new %.3e of the maximum\n", f.c_str(),
                Distance(s, spectra[0]), solve ? Distance(s, spectra[1]) : 0.0, Distance(s, spectra[2]),
                Distance(s, spectra[3]));
  }

  // The exact states' final chains against direct solves of the final resolvent at their peaks.
  for (int s = 0; s < 4; ++s) {
    const std::vector<double>& S = spectra[0][s];
    std::vector<int> peaks;
    for (int j = 1; j < grid.NE; ++j)
      if (S[j] >= S[j - 1] && S[j] >= S[j + 1]) peaks.push_back(j);
    std::sort(peaks.begin(), peaks.end(), [&](int x, int y) { return S[x] > S[y]; });
    if (peaks.size() > 3) peaks.resize(3);
    ChainBasisWatch final(Hi, false, -1.0, 8);
    if (!final.StartOnSpace(starts[s], NTri2, false)) {
      std::printf("the final space could not be taken\n");
      return 1;
    }
    BasisOperator H2(final);
    double out = 0.0;
    const std::vector<cplx> xi = ToArray(final, starts[s], &out);
    const double top = *std::max_element(S.begin(), S.end());
    for (const int j : peaks) {
      std::vector<cplx> x;
      unsigned its = 0;
      const double res = SolveShifted(H2, cplx(grid.At(j) + E0, 0.5 * grid.Gamma), xi, &x, 1e-11, &its);
      cplx v = 0.0;
      for (size_t e = 0; e < xi.size(); ++e) v += std::conj(xi[e]) * x[e];
      std::printf("spectrum %d at %.2f eV: final chain %.10e, direct %.10e (%u iterations, residual %.1e): %.2e of "
                  "the maximum; old %.2e, new %.2e from direct\n",
                  s, grid.At(j), S[j], -v.imag(), its, res, std::fabs(S[j] + v.imag()) / top,
                  std::fabs(spectra[2][s][j] + v.imag()) / top, std::fabs(spectra[3][s][j] + v.imag()) / top);
    }
  }
  lua_close(L);
  return 0;
}
