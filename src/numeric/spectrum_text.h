// The text table of spectra: heading lines with grid and width of every spectrum, column heads,
// and one row per energy of the first spectrum with the real and imaginary part of every spectrum.
#pragma once

#include <cstdio>

#include "numeric/spectrum_record.h"

int StreamPrintSpectra(const SpectraType* spectra, unsigned n, FILE* stream);
int PrintSpectra(const SpectraType* spectra, unsigned n);
// mode "w" (overwrite) or "a" (append); 0, or 1 after a message (also when the file cannot be
// opened, written or closed).
int FilePrintSpectra(const SpectraType* spectra, unsigned n, const char* path, const char* mode);
// The same table in a new heap string (release with free); 0, or 1 with *text null.
int StringPrintSpectra(const SpectraType* spectra, unsigned n, char** text);
