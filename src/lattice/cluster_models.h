// Tight-binding models of finite clusters built from other objects: the atoms of reduced chain
// sites and the cluster models of block chains and block stars.
#pragma once

#include "atomic/orbitals/atom_type.h"
#include "greens/block/block_green_records.h"
#include "lattice/tight_binding.h"

// Fills `atom` (previous storage not released) as an orbital site: the given name (cut to 255
// characters), element 0, at the origin, one shell "X<s>" of s orbitals "X0" ... "X<s-1>".
void MakeOrbitalSiteAtom(AtomType* atom, const char* name, int s);

// Makes `model` (its content released first) a finite cluster: infinite cell vectors, zero
// reciprocal vectors, units flags 1, no atoms, no hoppings, the given name.
void InitFiniteClusterModel(TightBindingDef* model, const char* name);

// The cluster model of a block chain: one site "Site_<k-1>" of BlockSizes[k] orbitals per level
// k = 1 ... N (ending before a level of size 0), on-site hoppings A[k], B[k] from site k-1 to site
// k and its conjugate transpose back. A[0], B[0] and mu are not part of the model. 0, or 1 after
// a message (model then empty).
int BlockTriDiagonalMatrixToTightBinding(const BlockTriDiagonalMatrixType& chain, const char* name,
                                         TightBindingDef* model);
// The cluster model of a block star: site "Site_0" the impurity A[1], sites "Site_<k-1>" the bath
// blocks A[k] (k = 2 ... N), all of BlockSize orbitals, B[k-1] from site 0 to site k-1 and back.
int BlockAndersonMatrixToTightBinding(const BlockAndersonMatrixType& star, const char* name,
                                      TightBindingDef* model);
