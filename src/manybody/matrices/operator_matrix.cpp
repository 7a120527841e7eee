// Operator matrices over determinant bases: the dense forms on the calling thread, the sparse
// rows in parallel into private ordered maps, and the coefficient vector of a function.
#include "manybody/matrices/operator_matrix.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "host/parallel_work.h"
#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"

namespace korvan::apply {
namespace {

std::vector<uint8_t> ScratchOrExit(size_t nw) {
  std::vector<uint8_t> s;
  try {
    s.resize(nw == 0 ? 1 : nw);
  } catch (const std::bad_alloc&) {
    AllocFailed();
  }
  return s;
}

// Calls add(t, j, f, term) for every term of O on every element j of `cols` whose image is
// element t of `rows` (f != 0); each length block reads its own kind of prefactor.
template <class Add>
void WalkMatrix(const OperatorType& O, const WaveFunctionType& rows, const WaveFunctionType& cols, Add&& add) {
  const unsigned nw = cols.NWord > rows.NWord ? cols.NWord : rows.NWord;
  std::vector<uint8_t> scratchStore = ScratchOrExit(nw);
  uint8_t* scratch = scratchStore.data();
  const BasisView source(cols);
  const BasisView target(rows);
  const TermTable<OpKind::M> terms(O);
  for (unsigned j = 1; j <= cols.N; ++j) {
    const uint8_t* src = source.Det(j);
    terms.ForEach(src, [&](const Term& t) {
      DetCopy(scratch, src, cols.NWord);
      const double f = Ladder(scratch, t.codes, t.length, O.NFermion);
      if (f == 0.0) return true;
      const unsigned e = target.Find(scratch);
      if (e != 0) add(e, j, f, t);
      return true;
    });
  }
}

int InitDense(CompactMatrixType* M, unsigned rows, unsigned cols, bool complexKind, const OperatorType& O) {
  M->Ni = rows;
  M->Nj = cols;
  M->QComplex = complexKind ? 1 : 0;
  if (InitCompactMatrix(M) != 0) return 1;
  SetCompactMatrixName(M, O.name);
  return 0;
}

}  // namespace
}  // namespace korvan::apply

namespace ka = korvan::apply;

int OperatorToDeterminantMatrix2(const OperatorType* O, const WaveFunctionType* rows, const WaveFunctionType* cols,
                                 CompactMatrixType* M) {
  const bool complexKind = O->QComplex != 0;
  if (ka::InitDense(M, rows->N, cols->N, complexKind, *O) != 0) return 1;
  ka::WalkMatrix(*O, *rows, *cols, [&](unsigned t, unsigned j, double f, const ka::Term& term) {
    if (complexKind) {
      Complex16& z = M->C(t - 1, j - 1);
      z.re += f * term.re;
      if (term.complexPrefactor) z.im += f * term.im;
    } else {
      M->Re(t - 1, j - 1) += f * term.re;
    }
  });
  return 0;
}

int OperatorToDeterminantMatrix(const OperatorType* O, const WaveFunctionType* psi, CompactMatrixType* M) {
  return OperatorToDeterminantMatrix2(O, psi, psi, M);
}

int OperatorToDeterminantMatrixWithPrefactorsInPsi(const OperatorType* O, const WaveFunctionType* psi,
                                                   CompactMatrixType* M) {
  const bool psiC = psi->QComplex != 0;
  const bool complexKind = O->QComplex != 0 || psiC;
  if (ka::InitDense(M, psi->N, psi->N, complexKind, *O) != 0) return 1;
  const ka::CoefView coef(*psi);
  ka::WalkMatrix(*O, *psi, *psi, [&](unsigned t, unsigned j, double f, const ka::Term& term) {
    const double at = coef.Re(t), aj = coef.Re(j);
    const double bt = psiC ? coef.Im(t) : 0.0, bj = psiC ? coef.Im(j) : 0.0;
    // (conj(psi_t) psi_j) times the prefactor times f
    const double wr = at * aj + bt * bj, wi = at * bj - bt * aj;
    const double pr = f * term.re, pi = f * term.im;
    if (complexKind) {
      Complex16& z = M->C(t - 1, j - 1);
      z.re += wr * pr - wi * pi;
      z.im += wr * pi + wi * pr;
    } else {
      M->Re(t - 1, j - 1) += f * term.re * at * aj;
    }
  });
  return 0;
}

int OperatorToSparseMatrix(OperatorType* O, const WaveFunctionType* psi, LinAlg::CSRMatrix<double>& A) {
  if (O->QComplex != 0) {
    std::puts("error in OperatorToDeterminatMatrix: Sparse Matrix is real but Operator is complex");
    return 1;
  }
  // The ladders act on a scratch copy of psi's determinants: other mode counts would reach past it.
  if (O->NFermion != psi->NFermion || O->NBoson != psi->NBoson) {
    std::puts("error in OperatorToSparseMatrix: the operator and the basis have different numbers of modes");
    return 1;
  }
  const long N = psi->N;
  const unsigned nw = psi->NWord;
  std::vector<std::map<unsigned, double>> rows(static_cast<size_t>(N));
  const ka::BasisView basis(*psi);
  const ka::TermTable<ka::OpKind::R> terms(*O);
  // Every thread's determinant is made before the team; a row that cannot grow is raised after
  // it: an exception inside the region would end the program.
  const size_t perThread = korvan::ThreadSliceStride<uint8_t>(nw == 0 ? 1 : nw);
  std::vector<uint8_t> scratchStore = ka::ScratchOrExit(size_t(std::max(1, omp_get_max_threads())) * perThread);
  korvan::TeamExceptions team;
#pragma omp parallel
  {
    uint8_t* scratch = scratchStore.data() + size_t(omp_get_thread_num()) * perThread;
#pragma omp for schedule(static)
    for (long j = 1; j <= N; ++j) {
      team.Run([&] {
        const uint8_t* src = basis.Det(unsigned(j));
        std::map<unsigned, double>& row = rows[size_t(j - 1)];
        terms.ForEach(src, [&](const ka::Term& t) {
          ka::DetCopy(scratch, src, nw);
          const double f = ka::Ladder(scratch, t.codes, t.length, O->NFermion);
          if (f == 0.0 || t.re == 0.0) return true;
          const unsigned e = basis.Find(scratch);
          if (e != 0) row[e - 1] += f * t.re;
          return true;
        });
      });
    }
  }
  team.Rethrow();
  for (long j = 0; j < N; ++j) {
    A.AddRow(std::move(rows[size_t(j)]));
    std::map<unsigned, double>().swap(rows[size_t(j)]);
  }
  return 0;
}

void WaveFunctionToVector(const WaveFunctionType* psi, std::vector<double>& v, const WaveFunctionType* basis) {
  v.assign(basis->N, 0.0);
  const long N = psi->N;
  const ka::BasisView source(*psi);
  const ka::CoefView coef(*psi);
  const ka::BasisView target(*basis);
#pragma omp parallel for schedule(static)
  for (long h = 1; h <= N; ++h) {
    const unsigned t = target.Find(source.Det(unsigned(h)));
    if (t != 0) v[t - 1] = coef.Re(unsigned(h));
  }
}
