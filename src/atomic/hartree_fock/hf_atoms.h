// The atom table of the atomic Hartree-Fock solver (H to Ca) and a power-law knot vector.
#pragma once

#include <string>
#include <vector>

namespace HartreeFock {

// Z, electron count, closed and open shells ((l, position) entries) and the open-shell constants
// of the atom `symbol` (exact match). An unknown symbol prints "Error in
// HartreeFock::InitializeAtom : Atom not found", sets nothing and returns false.
bool InitializeAtom(const std::string& symbol, int& Z, int& electrons, std::vector<std::vector<unsigned>>& closed,
                    std::vector<std::vector<unsigned>>& open, double& a, double& b, double& f);
// The symbols of the table in order of Z, as a list to show ("H, He, ..., K and Ca").
std::string AtomSymbols();

// n knots: k+1 zeros, R (j/M)^p for j = 1 .. M = n-2k-1, then R k times more.
void CreateGrid(unsigned n, int k, double R, int p, std::vector<double>& knots);

}  // namespace HartreeFock
