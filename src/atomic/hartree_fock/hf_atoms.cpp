/*
 * Supplies the starting data of an atom by its symbol and a power-law knot vector. InitializeAtom
 * and AtomSymbols read one constant table, so the symbols listed for a message are the ones the
 * lookup accepts. CreateGrid is independent of the table and works on its arguments alone.
 */
#include "atomic/hartree_fock/hf_atoms.h"

#include <cmath>
#include <cstdio>

namespace HartreeFock {

namespace {

struct HfAtomEntry {
  const char* symbol;
  int Z;
  // Each shell is a pair {l, index}, the index counting from 0 within its l: {1, 0} is 2p and {0,
  // 3} is 4s.
  std::vector<std::vector<unsigned>> closed, open;
  double a, b, f;
};

const std::vector<HfAtomEntry>& HfAtomTable() {
  using S = std::vector<std::vector<unsigned>>;
  const S s1{{0, 0}}, s12{{0, 0}, {0, 1}}, ne{{0, 0}, {0, 1}, {1, 0}}, mg{{0, 0}, {0, 1}, {0, 2}, {1, 0}},
      ar{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}, ca{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {0, 3}};
  const S none{}, o1s{{0, 0}}, o2s{{0, 1}}, o2p{{1, 0}}, o3s{{0, 2}}, o3p{{1, 1}}, o4s{{0, 3}};
  // Built on the first call and kept, so the returned reference stays valid. Where a shell is
  // open, f is its electrons over 2(2l+1), as 2/6 for carbon.
  static const std::vector<HfAtomEntry> table{
      // Hydrogen's single electron is an open 1s shell at half filling, like lithium's 2s.
      {"H", 1, {}, o1s, 1, 2, 0.5},
      {"He", 2, s1, none, 0, 0, 0.5},
      {"Li", 3, s1, o2s, 1, 2, 0.5},
      {"Be", 4, s12, none, 0, 0, 0.5},
      {"B", 5, s12, o2p, 0, 0, 1.0 / 6.0},
      {"C", 6, s12, o2p, 0.75, 1.5, 1.0 / 3.0},
      {"N", 7, s12, o2p, 1, 2, 0.5},
      {"O", 8, s12, o2p, 0.9375, 1.125, 2.0 / 3.0},
      {"F", 9, s12, o2p, 0.96, 0.96, 5.0 / 6.0},
      {"Ne", 10, ne, none, 0, 0, 0.5},
      {"Na", 11, ne, o3s, 1, 2, 0.5},
      {"Mg", 12, mg, none, 0, 0, 0.5},
      {"Al", 13, mg, o3p, 0, 0, 1.0 / 6.0},
      {"Si", 14, mg, o3p, 0.75, 1.5, 1.0 / 3.0},
      {"P", 15, mg, o3p, 1, 2, 0.5},
      {"S", 16, mg, o3p, 0.9375, 1.125, 2.0 / 3.0},
      {"Cl", 17, mg, o3p, 0.96, 0.96, 5.0 / 6.0},
      {"Ar", 18, ar, none, 0, 0, 0.5},
      {"K", 19, ar, o4s, 1, 2, 0.5},
      {"Ca", 20, ca, none, 0, 0, 0.5},
  };
  return table;
}

}  // namespace

bool InitializeAtom(const std::string& symbol, int& Z, int& electrons, std::vector<std::vector<unsigned>>& closed,
                    std::vector<std::vector<unsigned>>& open, double& a, double& b, double& f) {
  for (const HfAtomEntry& e : HfAtomTable()) {
    if (symbol != e.symbol) continue;
    Z = e.Z;
    electrons = e.Z;
    closed = e.closed;
    open = e.open;
    // For closed-shell atoms a, b and f keep the caller's values, so they must be set beforehand.
    if (!e.open.empty()) {
      a = e.a;
      b = e.b;
      f = e.f;
    }
    return true;
  }
  // Reached with all output arguments untouched.
  std::printf("Error in HartreeFock::InitializeAtom : Atom not found\n");
  std::fflush(stdout);
  return false;
}

std::string AtomSymbols() {
  const std::vector<HfAtomEntry>& table = HfAtomTable();
  std::string list;
  for (size_t i = 0; i < table.size(); ++i) {
    list += i == 0 ? "" : (i + 1 == table.size() ? " and " : ", ");
    list += table[i].symbol;
  }
  return list;
}

void CreateGrid(unsigned n, int k, double R, int p, std::vector<double>& knots) {
  knots.assign(n, R);
  const long kk = k < 0 ? 0 : k;
  for (long i = 0; i <= kk && i < static_cast<long>(n); ++i) knots[i] = 0.0;
  // Leaves k+1 knots at each end. For n = 10, k = 2, R = 25, p = 2, M is 5: three zeros, then 1,
  // 4, 9, 16, 25, and two more 25s from the initial fill. With M below 1 the loop does nothing.
  const long M = static_cast<long>(n) - 2 * kk - 1;
  for (long j = 1; j <= M; ++j) knots[kk + j] = R * std::pow(static_cast<double>(j), p) / std::pow(static_cast<double>(M), p);
}

}  // namespace HartreeFock
