// Site Fourier transforms in a super cell: from modes or spectra given per cell position R_t to
// those given per wave vector k_i of the super cell's reciprocal grid, with the phases
// exp(i R_t.k_i) (no 1/sqrt(NCell) factor).
#pragma once

#include "lattice/super_cell.h"
#include "manybody/operator/operator.h"
#include "numeric/spectrum_record.h"

// out (initialised here from op's settings, to be freed by the caller in every case) += op rotated
// by U, U[t nf + o][i nf + o] = exp(i R_t.k_i) for the nf = NF / NCell fermion orbitals and likewise
// for the bosons, the modes read site-major. 1 after a message when NCell is not 1 ... 5000, the
// mode counts are not multiples of NCell or U cannot be allocated; otherwise the status of
// MappedOperatorAddNormalOrder.
int OperatorSiteFourierTransform(const CrystalStructureSuperCellType& superCell, OperatorType op, OperatorType* out,
                                 OrderingPredicate order);
// spectra[0 .. NCell-1], given per cell, become S'(k_i) = exp(i R_0.k_i) S_0 +
// sum_{t >= 1} exp(i R_t.k_i) (S_t - S_0). 0; 1 after a message, the spectra unchanged, when NCell
// is not 1 ... 5000, a spectrum has another number of points than spectrum 0, or working storage
// cannot be allocated.
int SpectraSiteFourierTransform(const CrystalStructureSuperCellType& superCell, SpectraType* spectra);
