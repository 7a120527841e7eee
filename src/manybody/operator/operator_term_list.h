// The term-list text form of an operator (the additional Hamiltonian of the Hubbard-model
// settings): a name word; "NFermion NBoson terms"; per term its length L, L signed integers
// (k > 0 the creator of mode k-1, k < 0 the annihilator of mode -k-1, the first integer the
// operator applied last) and the real and imaginary part of its value.
#pragma once

#include <cstdio>

#include "manybody/operator/operator.h"

// 0 with O initialised and filled (equal strings merge, no normal ordering); 1 after a message
// naming `source` when the input is short or malformed (a length outside 0..256, an integer 0 or a
// mode outside the operator's modes included); O is then untouched.
int StreamReadOperatorType(OperatorType* O, std::FILE* f, const char* source = "the input stream");
