// The text form of shell and orbital names and what is read from it: spin-orbital counts, kappa,
// the parts of a full name A_E_nX m; the writers of shell letters and orbital names; the element
// symbols; the conversions of shell lists between non-relativistic shells and jj-coupled
// subshells. Unreadable names never stop a computation: readers print a message on standard
// output and return -1 (counts) or 0 (kappa).
#pragma once

#include <array>
#include <string>
#include <vector>

// The 112 element symbols "H" (Z = 1) to "Cn" (Z = 112).
extern const std::array<const char*, 112> PeriodicTable;
// Z of a symbol (exact, case-sensitive), 0 when it is none.
int AtomicNumberOfSymbol(const std::string& symbol);

// ---- readers of one name
int nonRelAngularMomentumZNumbersWithSpin(const std::string& name);
int relAngularMomentumZNumbers(const std::string& name);
int relAngularMomentumZNumbers(const std::string& name, int* position);
bool isRelOrbital(const std::string& name);
int artificialOrbitalMultiplicity(const std::string& name);
int orbToMultiplicity(const std::string& name);
int orbToMultiplicity(const std::string& name, bool withSpin);
int kappa(const std::string& name);
void deconstructOrbname(const std::string& name, unsigned& atom, std::string& element, unsigned& n,
                        std::string& shell, int& m);

// ---- readers of lists
std::vector<int> kappas(const std::vector<std::string>& names);
std::vector<int> NamesToKappa(const std::vector<std::string>& names);
bool hasNonRelOrb(std::vector<std::string> names);
bool sorterByKappa(std::string a, std::string b);

// ---- writers
int ShellNameToL(char letter);
char LToShellName(int l);
std::string multiplicityToNonRelOrb(int count, bool withSpin);
std::string multiplicityToNonRelOrb(int count);
std::string LPlusJToShellName(int i);
// Write into a new 16-byte malloc buffer stored in *out (the caller frees it); texts that would
// not fit are cut to 15 characters. Return 0.
int LPlusJAndJzToOrbitalName(int i, int b, char** out);
int LMToOrbitalName(int l, int m, char** out);
std::string constructOrbname(const std::string& element, int n, const std::string& shell);
std::string constructOrbname(const std::string& element, int n, const std::string& shell, int m);
std::string constructOrbname(int atom, const std::string& element, int n, const std::string& shell);
std::string constructOrbname(int atom, const std::string& element, int n, const std::string& shell, int m);
std::string constructOrbname(int atom, const std::string& element, int n, const std::string& shell, int m,
                             bool withM);

// ---- lists of shells: non-relativistic shells and their jj-coupled subshells
std::vector<std::string> nonRelToRelOrbs(const std::vector<std::string>& names);
std::vector<std::string> relToNonRelOrbs(const std::vector<std::string>& names);
std::vector<std::string> groupedRelOrbitals(const std::vector<std::string>& names);
bool QChangeFromRelToNonRel(const std::vector<std::string>& a, const std::vector<std::string>& b);
bool QOrbsBelongTogether(std::string a, std::string b);
std::string cutRelPart(const std::string& name);
std::vector<std::string> orbsSortedByKappa(std::vector<std::string> names);
