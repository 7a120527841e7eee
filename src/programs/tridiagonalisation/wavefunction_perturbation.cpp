// Perturbation wave functions: every operation is the single-function operation applied to each
// component in the walk orders 0 .. NOrder-1, positions 0 .. M(i)-1.
#include "programs/tridiagonalisation/wavefunction_perturbation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_modes.h"

namespace {

// Applies single-function operations to a table of wave functions, one component at a time.
// WaveFunctionPerturbationInit builds the table from NParameter and NOrder, so both counts must be
// set first. PerturbationWalk then drives the bulk operations through a lambda whose non-zero
// status ends the walk, while PerturbationAt serves the calls that address one component.
// Operations that produce a new record first lay out an equal table with PerturbationFrameLike and
// fill it position by position. Handles share the table, so a change made through a by-value
// argument reaches the caller's components too.
bool PerturbationHasFrame(const WaveFunctionPerturbationType& p) {
  return p.Psi != nullptr && p.Psi->size() >= p.NOrder;
}

// Visits every component of the walk; stops at the first non-zero status, which it returns.
template <class F>
int PerturbationWalk(const WaveFunctionPerturbationType& p, F f) {
  // A record without a table, or with fewer rows than NOrder, counts as empty: f is not called and
  // the result is success. This lets the free routines run on a record that was never initialised.
  if (!PerturbationHasFrame(p)) return 0;
  for (uint32_t i = 0; i < p.NOrder; ++i) {
    // The reference is non-const although p is const, because constness stops at the shared
    // pointer. Callers rely on this to modify components in place.
    std::vector<WaveFunctionType>& order = (*p.Psi)[i];
    for (uint32_t j = 0; j < order.size(); ++j) {
      const int status = f(i, j, order[j]);
      if (status != 0) return status;
    }
  }
  return 0;
}

// b can be read at every position of a.
bool PerturbationSecondFits(const WaveFunctionPerturbationType& a, const WaveFunctionPerturbationType& b,
                            const char* who) {
  // Extra orders in b are accepted and later ignored, because the walk follows a. The table of b
  // matters only when a has orders to visit. Sizes within an order are not compared here: equal
  // NParameter gives equal sizes for tables built by WaveFunctionPerturbationInit.
  if (b.NParameter != a.NParameter || b.NOrder < a.NOrder || (a.NOrder > 0 && !PerturbationHasFrame(b))) {
    std::printf("Error in %s: the second perturbation wave function has %u parameters and %u orders, the first %u "
                "and %u\n",
                who, unsigned(b.NParameter), unsigned(b.NOrder), unsigned(a.NParameter), unsigned(a.NOrder));
    std::fflush(stdout);
    return false;
  }
  return true;
}

WaveFunctionType* PerturbationAt(const WaveFunctionPerturbationType& p, uint32_t order, uint32_t index,
                                 const char* who) {
  // The tests run from left to right, so the row is indexed only after the table and the order are
  // known to be good.
  if (!PerturbationHasFrame(p) || order >= p.NOrder || index >= (*p.Psi)[order].size()) {
    std::printf("Error in %s: order %u index %u outside the perturbation wave function\n", who, unsigned(order),
                unsigned(index));
    std::fflush(stdout);
    return nullptr;
  }
  // The pointer leads into the shared table and owns nothing; it must not be used after the last
  // handle to that table is gone.
  return &(*p.Psi)[order][index];
}

int PerturbationToDo() {
  std::printf("To do\n");
  std::fflush(stdout);
  return 0;
}

// Frame for the counts of `in`, with the message of the builder on failure.
bool PerturbationFrameLike(const WaveFunctionPerturbationType& in, WaveFunctionPerturbationType* out,
                           const char* failure) {
  // Only the counts carry over. The components of out start default-constructed, and the caller's
  // walk gives them their contents.
  out->NParameter = in.NParameter;
  out->NOrder = in.NOrder;
  if (WaveFunctionPerturbationInit(out) != 0) {
    // With a null failure text, only the message printed by WaveFunctionPerturbationInit appears.
    if (failure != nullptr) std::printf("%s\n", failure);
    std::fflush(stdout);
    return false;
  }
  return true;
}

}  // namespace

// Builds the binomial as a running product: after step j, m equals C(order + j, j), which is why
// each division is exact. For NParameter 3 and order 1, m goes 1, 1*2/1 = 2, 2*3/2 = 3. Dividing
// first would truncate 3/2 to 1 and give 2. One parameter skips the loop and gives 1. The product
// before the division must fit in 32 bits, since unsigned arithmetic wraps.
uint32_t WaveFunctionPerturbationOrderSize(uint32_t NParameter, uint32_t order) {
  if (NParameter == 0) return 0;
  uint32_t m = 1;
  for (uint32_t j = 1; j < NParameter; ++j) m = m * (order + j) / j;
  return m;
}

int WaveFunctionPerturbationInit(WaveFunctionPerturbationType* p) {
  try {
    // The table is completed in a local and moved into p last, so a failed allocation leaves the
    // previous Psi in place. Other handles to a replaced table keep the old one.
    auto table = std::make_shared<std::vector<std::vector<WaveFunctionType>>>(p->NOrder);
    for (uint32_t i = 0; i < p->NOrder; ++i) (*table)[i].resize(WaveFunctionPerturbationOrderSize(p->NParameter, i));
    p->Psi = std::move(table);
  } catch (const std::bad_alloc&) {
    std::printf("malloc failed in WaveFunctionPerturbationInit\n");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

int WaveFunctionPerturbationInitAll(WaveFunctionPerturbationType* p, uint32_t NF, uint32_t NB, uint32_t kind,
                                    uint32_t NBitsKey) {
  if (WaveFunctionPerturbationInit(p) != 0) return 1;
  // The mode counts, kind and key width are stored in each component before WaveFunctionInit is
  // called on it. A failure stops the walk, and the table with the components handled so far stays
  // in p.
  return PerturbationWalk(*p, [&](uint32_t, uint32_t, WaveFunctionType& f) {
    f.NFermion = NF;
    f.NBoson = NB;
    f.QComplex = kind;
    f.NBitsKey = NBitsKey;
    if (WaveFunctionInit(&f) != 0) {
      std::printf("WaveFunctionInit failed in WaveFunctionPerturbationInitAll\n");
      std::fflush(stdout);
      return 1;
    }
    return 0;
  });
}

int WaveFunctionPerturbationFree(WaveFunctionPerturbationType* p) {
  // The components must be released before the framework: once Psi is reset, the walk would find
  // no table and skip them. The table is shared, so other handles see the released components as
  // well.
  PerturbationWalk(*p, [](uint32_t, uint32_t, WaveFunctionType& f) {
    WaveFunctionFree(&f);
    return 0;
  });
  return WaveFunctionPerturbationFreeFramework(p);
}

int WaveFunctionPerturbationFreeValues(WaveFunctionPerturbationType* p) {
  // The table and the counts stay, so every position can still be addressed afterwards.
  return PerturbationWalk(*p, [](uint32_t, uint32_t, WaveFunctionType& f) {
    WaveFunctionFreeValues(&f);
    return 0;
  });
}

int WaveFunctionPerturbationFreeFramework(WaveFunctionPerturbationType* p) {
  // Drops this handle's reference only. The table is destroyed when the last copy lets go of it,
  // and WaveFunctionFree is not called here.
  p->Psi.reset();
  return 0;
}

int MakeRealWaveFunctionPerturbationFromComplex(WaveFunctionPerturbationType in, WaveFunctionPerturbationType* out) {
  // Since in is a handle of its own, it keeps the source table alive even when out points to the
  // record it was copied from.
  if (!PerturbationFrameLike(in, out, nullptr)) return 1;
  return PerturbationWalk(in, [&](uint32_t i, uint32_t j, WaveFunctionType& f) {
    WaveFunctionType& g = (*out->Psi)[i][j];
    // The kind is tested per component, so a record that mixes real and complex functions is
    // handled; real ones bypass the conversion.
    if (f.QComplex == 0) {
      g = f;
      return 0;
    }
    return MakeRealWaveFunctionFromComplex(f, &g) != 0 ? 1 : 0;
  });
}

// The destination comes first here, the reverse of MakeRealWaveFunctionPerturbationFromComplex. A
// failing component ends the walk with status 1, leaving out with its new table and the components
// converted until then.
int MakeComplexWaveFunctionPerturbationFromReal(WaveFunctionPerturbationType* out, WaveFunctionPerturbationType in) {
  if (!PerturbationFrameLike(in, out, nullptr)) return 1;
  return PerturbationWalk(in, [&](uint32_t i, uint32_t j, WaveFunctionType& f) {
    if (MakeComplexWaveFunctionFromReal(&(*out->Psi)[i][j], f) != 0) {
      std::printf("MakeComplexWaveFunctionFromReal failed in MakeComplexWaveFunctionPerturbationFromReal\n");
      std::fflush(stdout);
      return 1;
    }
    return 0;
  });
}

int WaveFunctionPerturbationAddElement(WaveFunctionPerturbationType* p, const uint8_t* det, uint32_t order,
                                       uint32_t index, double re, double im) {
  WaveFunctionType* f = PerturbationAt(*p, order, index, "WaveFunctionPerturbationAddElement");
  // A refused position gives 1 after the message from PerturbationAt; otherwise the status of the
  // single-function call is passed on unchanged.
  return f == nullptr ? 1 : WaveFunctionAddElement(f, det, re, im);
}

int WaveFunctionPerturbationAddElementConserveBasis(WaveFunctionPerturbationType* p, const uint8_t* det,
                                                    uint32_t order, uint32_t index, double re, double im) {
  WaveFunctionType* f = PerturbationAt(*p, order, index, "WaveFunctionPerturbationAddElementConserveBasis");
  return f == nullptr ? 1 : WaveFunctionAddElementConserveBasis(f, det, re, im);
}

void WaveFunctionPerturbationPrefactorDet(WaveFunctionPerturbationType p, const uint8_t* det, uint32_t order,
                                          uint32_t index, double* re, double* im) {
  *re = 0.0;
  *im = 0.0;
  // The outputs were zeroed beforehand because a refused position writes nothing more to them.
  WaveFunctionType* f = PerturbationAt(p, order, index, "WaveFunctionPerturbationPrefactorDet");
  if (f != nullptr) WaveFunctionPrefactorDet(*f, det, re, im);
}

void WaveFunctionPerturbationDotProduct(WaveFunctionPerturbationType a, WaveFunctionPerturbationType b, double* re,
                                        double* im) {
  *re = 0.0;
  *im = 0.0;
  if (!PerturbationSecondFits(a, b, "WaveFunctionPerturbationDotProduct")) return;
  PerturbationWalk(a, [&](uint32_t i, uint32_t j, WaveFunctionType& f) {
    // Each pair gets fresh locals, so its result is added to the running total instead of
    // replacing it.
    double r = 0.0, s = 0.0;
    WaveFunctionDotProduct(f, (*b.Psi)[i][j], &r, &s);
    *re += r;
    *im += s;
    return 0;
  });
}

void WaveFunctionPerturbationDotProductSameBasis(WaveFunctionPerturbationType a, WaveFunctionPerturbationType b,
                                                 double* re, double* im) {
  *re = 0.0;
  *im = 0.0;
  if (!PerturbationSecondFits(a, b, "WaveFunctionPerturbationDotProductSameBasis")) return;
  // Positions pair up exactly as in WaveFunctionPerturbationDotProduct; only the single-function
  // product differs.
  PerturbationWalk(a, [&](uint32_t i, uint32_t j, WaveFunctionType& f) {
    double r = 0.0, s = 0.0;
    WaveFunctionDotProductSameBasis(f, (*b.Psi)[i][j], &r, &s);
    *re += r;
    *im += s;
    return 0;
  });
}

void WaveFunctionPerturbationCalculateNorm(WaveFunctionPerturbationType p, double* norm) {
  *norm = 0.0;
  // Norms are added linearly, so two components of norm 3 and 4 give 7, not 5. The kind is chosen
  // for each component.
  PerturbationWalk(p, [&](uint32_t, uint32_t, WaveFunctionType& f) {
    *norm += f.QComplex ? ComplexWaveFunctionCalculateNorm(f) : RealWaveFunctionCalculateNorm(f);
    return 0;
  });
}

int WaveFunctionPerturbationNormalize(WaveFunctionPerturbationType* p) {
  double n = 0.0;
  WaveFunctionPerturbationCalculateNorm(*p, &n);
  // A zero norm gives the factor 0 instead of a division by zero. Two components of norm 1 give n
  // = 2 and the factor 0.5. The imaginary part is exactly 0, so real components stay real.
  return WaveFunctionPerturbationMultiply(*p, n == 0.0 ? 0.0 : 1.0 / n, 0.0);
}

int WaveFunctionPerturbationMultiply(WaveFunctionPerturbationType p, double re, double im) {
  // The threshold scales with re: for re = 1 it is about 2.2e-15, so im = 1e-16 counts as zero
  // while im = 1e-10 does not. The tiny second term keeps t positive when re is 0; without it, im
  // = 0 would fail the strict comparison and force a conversion to complex.
  const double t = 10.0 * (std::fabs(re) * 2.220446049250313e-16 + 2.2250738585072014e-308);
  return PerturbationWalk(p, [&](uint32_t, uint32_t, WaveFunctionType& f) {
    if (f.QComplex == 0) {
      if (std::fabs(im) < t) {
        RealWaveFunctionMultiply(f, re);
        return 0;
      }
      // After a successful conversion, control falls through to the complex loop below, which
      // needs the imaginary parts to exist.
      if (MakeComplexWaveFunctionFromReal(&f, f) != 0) {
        std::printf("MakeComplexWaveFunctionFromReal failed in WaveFunctionMultiply\n");
        std::fflush(stdout);
        std::printf("WaveFunctionMultiply failed in WaveFunctionPerturbationMultiply\n");
        std::fflush(stdout);
        return 1;
      }
    }
    // Entries run from 0 to N inclusive. Widening before the addition keeps N + 1 from wrapping at
    // the largest 32-bit N.
    const int64_t n = int64_t(f.N) + 1;
#pragma omp parallel for schedule(static)
    for (int64_t e = 0; e < n; ++e) {
      double& x = WaveFunctionRe(f, uint32_t(e));
      double& y = WaveFunctionIm(f, uint32_t(e));
      // The new real part waits in xr because the next line still needs the old x. Multiplying 3 +
      // 4i by 1 + 2i gives xr = 3 - 8 = -5 and y = 4 + 6 = 10.
      const double xr = re * x - im * y;
      y = re * y + im * x;
      x = xr;
    }
    return 0;
  });
}

int WaveFunctionPerturbationRandomize(WaveFunctionPerturbationType* p) {
  // rand() is drawn on one thread: its state is shared, so parallel draws only reorder values.
  PerturbationWalk(*p, [](uint32_t, uint32_t, WaveFunctionType& f) {
    for (uint32_t e = 0; e <= f.N; ++e) {
      // The offset makes both signs possible: where RAND_MAX is 2147483647, values run from
      // -1073741823 to 1073741824.
      WaveFunctionRe(f, e) = double(std::rand() - 1073741823);
      if (f.QComplex) WaveFunctionIm(f, e) = double(std::rand() - 1073741823);
    }
    // Entry 0 is cleared after the draws and before the normalisation, so its random value does
    // not enter the norm.
    WaveFunctionRe(f, 0) = 0.0;
    if (f.QComplex) {
      WaveFunctionIm(f, 0) = 0.0;
      ComplexWaveFunctionNormalize(&f);
    } else {
      RealWaveFunctionNormalize(&f);
    }
    return 0;
  });
  // Components were normalised one by one, so none dominates through its size; this last step
  // rescales them all by one common factor.
  return WaveFunctionPerturbationNormalize(p);
}

void WaveFunctionPerturbationTruncateBasis(WaveFunctionPerturbationType* p, double x) {
  // The same x goes to every component whatever its order, and the kind decides which routine
  // receives it.
  PerturbationWalk(*p, [x](uint32_t, uint32_t, WaveFunctionType& f) {
    if (f.QComplex) {
      ComplexWaveFunctionTruncateBasisAllowReal(&f, x);
    } else {
      RealWaveFunctionTruncateBasis(&f, x);
    }
    return 0;
  });
}

int WaveFunctionPerturbationAddFermion(WaveFunctionPerturbationType in, WaveFunctionPerturbationType* out,
                                       unsigned position, unsigned occupied) {
  if (!PerturbationFrameLike(in, out, "WaveFunctionPerturbationInit failed in WaveFunctionPerturbationAddFermion"))
    return 1;
  // Reads each component of in and writes the same position of out. On failure the walk stops, and
  // out keeps its table with the positions filled so far.
  return PerturbationWalk(in, [&](uint32_t i, uint32_t j, WaveFunctionType& f) {
    if (WaveFunctionAddFermion(f, &(*out->Psi)[i][j], position, occupied) != 0) {
      std::printf("WaveFunctionAddFermion failed in WaveFunctionPerturbationAddFermion\n");
      std::fflush(stdout);
      return 1;
    }
    return 0;
  });
}

int WaveFunctionPerturbationRemoveFermion(WaveFunctionPerturbationType in, WaveFunctionPerturbationType* out,
                                          unsigned position) {
  if (!PerturbationFrameLike(in, out,
                             "WaveFunctionPerturbationInit failed in WaveFunctionPerturbationRemoveFermion"))
    return 1;
  // Follows the same pattern as WaveFunctionPerturbationAddFermion: the orders and positions of
  // the record stay as they are, and only the component functions change.
  return PerturbationWalk(in, [&](uint32_t i, uint32_t j, WaveFunctionType& f) {
    if (WaveFunctionRemoveFermion(f, &(*out->Psi)[i][j], position) != 0) {
      std::printf("WaveFunctionRemoveFermion failed in WaveFunctionPerturbationRemoveFermion\n");
      std::fflush(stdout);
      return 1;
    }
    return 0;
  });
}

int WaveFunctionPerturbationOrthogonalize(WaveFunctionPerturbationType*, const WaveFunctionPerturbationType*,
                                          unsigned n) {
  for (unsigned k = 0; k < n; ++k) PerturbationToDo();
  return 0;
}
int WaveFunctionPerturbationOrthogonalizeConserveBasis(WaveFunctionPerturbationType*,
                                                       const WaveFunctionPerturbationType*, unsigned n) {
  for (unsigned k = 0; k < n; ++k) PerturbationToDo();
  return 0;
}
int WaveFunctionPerturbationAddSameBasis(WaveFunctionPerturbationType*, WaveFunctionPerturbationType) {
  return PerturbationToDo();
}
int WaveFunctionPerturbationAddMultipliedSameBasis(WaveFunctionPerturbationType*, WaveFunctionPerturbationType,
                                                   double) {
  return PerturbationToDo();
}
int WaveFunctionPerturbationAddComplexMultipliedSameBasis(WaveFunctionPerturbationType*,
                                                          WaveFunctionPerturbationType, double, double) {
  return PerturbationToDo();
}
int WaveFunctionPerturbationAddConserveBasis(WaveFunctionPerturbationType*, WaveFunctionPerturbationType) {
  return PerturbationToDo();
}
int WaveFunctionPerturbationAddMultipliedConserveBasis(WaveFunctionPerturbationType*, WaveFunctionPerturbationType,
                                                       double) {
  return PerturbationToDo();
}
int WaveFunctionPerturbationAddComplexMultipliedConserveBasis(WaveFunctionPerturbationType*,
                                                              WaveFunctionPerturbationType, double, double) {
  return PerturbationToDo();
}
int WaveFunctionPerturbationAddUnionBasis(WaveFunctionPerturbationType*, WaveFunctionPerturbationType) {
  return PerturbationToDo();
}
int WaveFunctionPerturbationAddMultipliedUnionBasis(WaveFunctionPerturbationType*, WaveFunctionPerturbationType,
                                                    double) {
  return PerturbationToDo();
}
int WaveFunctionPerturbationAddComplexMultipliedUnionBasis(WaveFunctionPerturbationType*,
                                                           WaveFunctionPerturbationType, double, double) {
  return PerturbationToDo();
}
