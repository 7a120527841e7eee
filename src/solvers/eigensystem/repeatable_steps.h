// The loops of a Lanczos step of the restarted Krylov eigen-solver, for a block of one vector and H
// as a packed real matrix, as loops whose pieces may run twice (korvan::RunRepeatablePieces): each
// loop reads functions it does not write, so that beside busy processes a thread that the system
// stops in the middle of a piece holds no loop up. The in-place sweeps of
// solvers/kernels/shared_basis_kernels.h update the new vector where they read it; here each sweep
// writes another function of a ring.
// The operations per element, their order and the pieces are those of the in-place sweeps: the
// same numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "manybody/matrices/packed_matrix.h"
#include "solvers/kernels/shared_basis_kernels.h"

namespace eigensystem_detail {

class RepeatableKrylovSteps {
 public:
  using Table = const WaveFunctionPageTable<double>*;

  // What one sweep does, chunk by chunk, in this order: xout = xin * scale (when xin is given);
  // out = in - sum_k coef[k] w_k (when out is given; without w a copy), else the target is `in`
  // itself; the overlaps <v_i|target> and the squared norm of the target (when `norm`).
  struct Sweep {
    Table xin = nullptr;
    Table xout = nullptr;
    double scale = 1.0;
    Table in = nullptr;
    Table out = nullptr;
    std::vector<Table> w;
    std::vector<double> coef;
    std::vector<Table> v;
    bool norm = false;
  };

  // The sweep of a step whose vector the step before left unprojected (RunLaggedKrylovSweep out
  // of place): xout = (xin - sum_i g_i v_i) * scale, out = (in - sum_i t_i v_i) * scale - c xout
  // - b v_(m-1); the overlaps <v_i|out>, <xout|out> and the squared norm of out.
  struct LaggedSweep {
    Table xin = nullptr;
    Table xout = nullptr;
    Table in = nullptr;
    Table out = nullptr;
    std::vector<Table> v;
    std::vector<double> g, t;
    double scale = 1.0, c = 0.0, b = 0.0;
  };

  RepeatableKrylovSteps() = default;
  RepeatableKrylovSteps(const RepeatableKrylovSteps&) = delete;
  RepeatableKrylovSteps& operator=(const RepeatableKrylovSteps&) = delete;
  // Waits for the late pieces of the loops started here.
  ~RepeatableKrylovSteps();

  // y = (M x + c x) * scale, real functions on M's basis (M real, in any form); slot 0 and the
  // slots behind N of y are not written (they stay zero in the solver's functions).
  // With `dot`: <x|y> too, summed row block by row block in their order (the same at every
  // thread count).
  void Product(const FixedBasisMatrixType& M, double c, double scale, const WaveFunctionType& x,
               const WaveFunctionType& y, double* dot = nullptr);
  // Runs the sweep over the used slots of `basis` (a function of the basis the tables belong to);
  // over[i] the overlaps (as many as s.v), compensated over the chunks and added in piece order.
  // Returns the squared norm (0 without `norm`).
  double Run(const WaveFunctionType& basis, const Sweep& s, double* over);
  // Runs the lagged sweep: over[i] = <v_i|out> for i < m, over[m] = <xout|out>, in the pieces and
  // with the sums of the in-place sweep. Returns |out|^2. m = s.v.size() >= 1.
  double RunLagged(const WaveFunctionType& basis, const LaggedSweep& s, double* over);

  // Waits for the late pieces: before the functions they read or write change in another way.
  static void Settle();

  // How many of the loops after one may run while its late pieces still do (1 to kMaxApart): the
  // caller writes nothing in those loops that the loop reads or writes. The default is 1.
  void SetApart(unsigned apart);
  static constexpr unsigned kMaxApart = 6;

 private:
  // A loop's record, read by its late pieces during the next apart_ loops (see kRing).
  struct Context {
    // product
    const FixedBasisMatrixType* M = nullptr;
    double c = 0.0, scale = 1.0;
    std::vector<double*> x, y;
    // x's and y's slots as one array each, when their pages lie one after the other (else null)
    const double* xFlat = nullptr;
    double* yFlat = nullptr;
    // <x|y> of each block when asked (dots non-empty)
    std::vector<double> dots;
    // sweep
    Sweep sweep;
    LaggedSweep lagged;
    ChunkedPieces pieces;
    size_t stride = 0;
    unsigned sums = 0;
    std::vector<wavefunction_detail::KahanAccumulator> acc;
    // a piece on a pool thread could not grow its scratch (it wrote nothing)
    std::atomic<bool> starved{false};
  };
  static void ProductPiece(void* context, long k);
  static void SweepPiece(void* context, long q);
  static void LaggedPiece(void* context, long q);
  Context& Next();
  // The loop's pieces on the pool (late pieces allowed), or on this thread after settling.
  void RunPieces(Context& ctx, long pieces, bool parallel, void (*piece)(void*, long));
  // Sum i of a sweep, added over its pieces in their order.
  static double PieceTotal(const Context& ctx, unsigned i);

  // A loop's record is written again kRing loops later, after its late pieces ended.
  static constexpr unsigned kRing = kMaxApart + 2;
  Context ring_[kRing];
  unsigned next_ = 0;
  unsigned apart_ = 1;
};

}  // namespace eigensystem_detail
