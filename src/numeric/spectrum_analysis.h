// Operations on spectra that are retarded functions sampled on a grid.
#pragma once

#include "numeric/spectrum_record.h"

// Replaces Re by the discrete Kramers-Kronig (Hilbert) transform of Im on the spectrum's grid,
// Re(E) = (1/pi) P int Im(E') / (E' - E) dE', with Im zero-padded by the window's own length on
// both sides. Im and every other field stay.
void KramersKronigImToRe(SpectraType* S);
