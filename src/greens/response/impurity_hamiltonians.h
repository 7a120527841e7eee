// Impurity Hamiltonians from bath representations: the one-particle operator of an impurity and its
// bath on fermion modes, built from a chain, a star or a natural-impurity-orbital form (scalar or
// block); the two-spin Anderson operators of plain bath records; the split and the product of a
// star held in chain fields; and the perturbative split of a long block chain.
//
// Mode layout of the single-site builders: the orbitals of the form in site order (impurity first)
// from the mode FermionShift on; with AddSpin orbital i takes the modes FermionShift + 2i (spin
// down) and FermionShift + 2i + 1 (spin up), and every one-particle term is inserted for both
// spins. Terms are length-2 strings, normal-ordered on insertion, values inserted as they are
// (zeros included). v hop(p, q) creates on p and annihilates on q; as a one-particle matrix it is
// the element (p, q), so the operator of a form holds the same matrix as its dense form.
//
// The builders initialise `out` (the caller owns it afterwards). NFermion is a requested mode
// count, 0 for what the layout needs. Status 0; 1 when a scalar builder refuses the requested
// count, when the layout needs more modes than a ladder code can name, or when the form's arrays
// do not hold its sizes (each after a line on standard output; `out` then named without terms).
#pragma once

#include <cstdint>

#include "greens/block/block_green_records.h"
#include "greens/chains/green_records.h"
#include "greens/chains/two_chain_bath.h"
#include "manybody/operator/operator.h"

// Modes a layout of n orbitals needs: FermionShift + n, or FermionShift + 2n with spin.
inline uint64_t ImpurityModeCount(uint64_t orbitals, bool AddSpin, uint32_t FermionShift) {
  return uint64_t(FermionShift) + (AddSpin ? 2 : 1) * orbitals;
}

int TriDiagonalMatrixToImpurityHamiltonian(OperatorType* out, const TriDiagonalMatrixType* chain, bool AddSpin,
                                           uint32_t FermionShift, uint32_t NFermion);
int AndersonMatrixToImpurityHamiltonian(OperatorType* out, const AndersonMatrixType* star, bool AddSpin,
                                        uint32_t FermionShift, uint32_t NFermion);
int BADoubleTriDiagonalMatrixToImpurityHamiltonian(OperatorType* out, const BADoubleTriDiagonalMatrixType* form,
                                                   bool AddSpin, uint32_t FermionShift, uint32_t NFermion);
int BlockTridiagonalMatrixToImpurityHamiltonian(OperatorType* out, const BlockTriDiagonalMatrixType* chain,
                                                bool AddSpin, uint32_t FermionShift, uint32_t NFermion);
int BlockAndersonMatrixToImpurityHamiltonian(OperatorType* out, const BlockAndersonMatrixType* star, bool AddSpin,
                                             uint32_t FermionShift, uint32_t NFermion);
int BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonian(OperatorType* out,
                                                           const BlockNaturalImpurityOrbitalMatrixType* form,
                                                           bool AddSpin, uint32_t FermionShift, uint32_t NFermion);

// ---- two-spin Anderson operators: impurity modes 0 and 1, U n0 n1 + Ed (n0 + n1), then the bath
// of `first` hanging on mode 0 and the bath of `second` on mode 1, each listed whole. Always 0
// (1 only when the modes do not fit a ladder code or a record's arrays are short).
int DoubleTriDiagonalMatrixToAndersonImpurityOperator(OperatorType* out, DoubleTriDiagonalMatrixType first,
                                                      DoubleTriDiagonalMatrixType second, double U, double Ed);
int SecondDoubleTriDiagonalMatrixToAndersonImpurityOperator(OperatorType* out, SecondDoubleTriDiagonalMatrixType first,
                                                            SecondDoubleTriDiagonalMatrixType second, double U,
                                                            double Ed);
int AndersonMatrixToAndersonImpurityOperator(OperatorType* out, AndersonMatrixType first, AndersonMatrixType second,
                                             double U, double Ed);
int TriDiagonalMatrixToAndersonImpurityOperator(OperatorType* out, TriDiagonalMatrixType first,
                                                TriDiagonalMatrixType second, double U, double Ed);

// ---- a star in chain fields: level a[0] coupled to the levels a[1..N] by b[1..N].
// Levels below centre - halfwidth go to below, above centre + halfwidth to above, the others to
// both with the coupling divided by sqrt(2). The outputs' arrays must hold star.N + 1 values.
void SplitAndersonImpurityHamiltonian(TriDiagonalMatrixType star, double centre, double halfwidth,
                                      TriDiagonalMatrixType* below, TriDiagonalMatrixType* above);
// y = M x for the star's one-particle matrix; x and y hold N + 1 values.
void AndersonModelOperatorPsi(TriDiagonalMatrixType star, const double* x, double* y);

// ---- perturbative split of a block chain: the first nExact block sites exactly in H, the
// couplings out of block site nExact - 1 as single creators V[k] (diagonal of B[nExact]), the
// blocks beyond as one scalar chain per orbital and spin (their diagonal elements). V and chains
// hold w * BlockSize records (w = 2 with spin). Modes of H: orbital l of block site Y with spin
// sigma at FermionShift + 2 B Y + sigma B + l (without spin FermionShift + B Y + l). Chain entries
// beyond the last block of M (nUsed > N) are 0. 0; 1 when the chain is too short (nothing
// initialised) or the modes do not fit.
int BlockTridiagonalMatrixToImpurityHamiltonianPerturbation(OperatorType* H, OperatorType* V,
                                                            TriDiagonalMatrixType* chains,
                                                            const BlockTriDiagonalMatrixType* M, uint32_t nExact,
                                                            uint32_t nUsed, uint32_t AddSpin, uint32_t FermionShift,
                                                            uint32_t NFermion);
// Not provided: prints "To DO" and returns 0, arguments untouched.
int BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonianPerturpation(OperatorType* H, OperatorType* V,
                                                                       TriDiagonalMatrixType* chains,
                                                                       const BlockNaturalImpurityOrbitalMatrixType* M,
                                                                       uint32_t nExact, uint32_t nUsed,
                                                                       uint32_t AddSpin, uint32_t FermionShift,
                                                                       uint32_t NFermion);
