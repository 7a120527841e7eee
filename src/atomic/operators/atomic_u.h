// Atomic U operators: the electron-electron Coulomb interaction of a set of shells with radial
// Slater integrals computed from radial functions. Each integral record adds the four-shell terms
// of every distinct reordering of its shells under which the radial integral keeps its value.
//
// Every builder initialises O afresh ("Coulomb Operator", NF fermions; what O held is not
// released) and returns 0. When the shells allow no integral at all, O is the empty Coulomb
// operator. The caller guarantees one index list per shell (two for ls shells: 2s spin down,
// 2s+1 spin up) and one function per shell.
#pragma once

#include <cstdint>
#include <vector>

#include "atomic/radial/interpolating_function.h"
#include "atomic/radial/slater_integral_records.h"
#include "manybody/operator/operator.h"

// The empty Coulomb operator on NF fermion modes.
int CreateEmptyCoulombOperator(unsigned NF, OperatorType* O);

// One relativistic integral record (values R, shells i1..i4) and its symmetry images into O.
int CreateOperatorAtomicURelativisticOneIntegral(unsigned NF, int kappa1, int kappa2, int kappa3, int kappa4,
                                                 const uint16_t* list1, const uint16_t* list2, const uint16_t* list3,
                                                 const uint16_t* list4, const double* R, unsigned i1, unsigned i2,
                                                 unsigned i3, unsigned i4, OperatorType* O);
// The same for ls shells of angular momenta l1..l4.
int CreateOperatorAtomicUNonRelOneIntegral(unsigned NF, int l1, int l2, int l3, int l4, const uint16_t* down1,
                                           const uint16_t* up1, const uint16_t* down2, const uint16_t* up2,
                                           const uint16_t* down3, const uint16_t* up3, const uint16_t* down4,
                                           const uint16_t* up4, const double* R, unsigned i1, unsigned i2, unsigned i3,
                                           unsigned i4, OperatorType* O);

// Sum over records of their images (relativistic shells, list s for shell s).
int AddAtomicURelativisticRecords(unsigned NF, const SSlaterIntegral* records, size_t count, unsigned short** lists,
                                  OperatorType* O);

// Large and small components tabulated on grid (row s: large then small), Slater tuples or, with
// continuum, the continuum tuples of the kappas. Timed as "Create Atomic U Relativistic".
int CreateOperatorAtomicURelativistic(unsigned NF, const std::vector<std::vector<double>>& tabulated,
                                      const std::vector<double>& grid, const std::vector<int>& kappas,
                                      unsigned short** lists, OperatorType* O, bool continuum);
// One interpolating function per ls shell; labels carry -(l+1).
int CreateOperatorAtomicUNonRel(unsigned NF, const std::vector<Interpolation::InterpolatingFunction*>& functions,
                                const std::vector<int>& labels, unsigned short** lists, OperatorType* O,
                                bool continuum);

// B-spline large and small components (relativistic) or one B-spline per ls shell (labels -(l+1));
// the radial integrals take Nweights Gauss points per knot interval.
int CreateOperatorAtomicURelativistic(unsigned NF, const std::vector<BSpline::TBSpline*>& large,
                                      const std::vector<BSpline::TBSpline*>& small, const std::vector<int>& kappas,
                                      unsigned short** lists, unsigned Nweights, OperatorType* O);
int CreateOperatorAtomicUNonRelativistic(unsigned NF, const std::vector<BSpline::TBSpline*>& splines,
                                         const std::vector<int>& labels, unsigned short** lists, unsigned Nweights,
                                         OperatorType* O);

// Occupation-conserving U of one shell list: direct and exchange terms of every pair of shells,
// never the terms that move electrons between shells.
int CreateOperatorAtomicURelativisticOccupationConserving(unsigned NF, const std::vector<std::vector<double>>& rows,
                                                          const std::vector<double>& grid,
                                                          const std::vector<int>& kappas, unsigned short** lists,
                                                          OperatorType* O);
// Between the shells of a first list (rows and lists 0 .. nA-1, electrons never leave them) and
// pairs of shells of a second list (rows and lists nA onwards).
int CreateOperatorAtomicURelativisticOccupationConserving(unsigned NF, const std::vector<std::vector<double>>& rows,
                                                          const std::vector<double>& grid,
                                                          const std::vector<int>& kappasFirst,
                                                          const std::vector<int>& kappasSecond, unsigned short** lists,
                                                          OperatorType* O);

struct lua_State;
// The values of the continuum (or Slater) tuple records of the kappas pushed as a list of lists;
// unless valuesOnly, then a list of one operator per record and value, each built with that value 1
// and the record's others 0. With valuesOnly and a selection of five shell numbers (from 1), the
// records holding the first shell, the second or third and the fourth or fifth are printed.
int CreateListOperatorAtomicURelativistic(unsigned NF, const std::vector<std::vector<double>>& tabulated,
                                          const std::vector<double>& grid, const std::vector<int>& kappas,
                                          unsigned short** lists, bool continuum, lua_State* L, bool valuesOnly,
                                          const std::vector<unsigned>* selection);
