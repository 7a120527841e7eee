#!/usr/bin/env python3
"""Writes src/numeric/special/harmonics.cpp: the spherical, tesseral and cubic harmonics as
closed-form sums of sines and cosines of a*theta + b*phi, one case per (l, m).

Every function is first built exactly as a Laurent polynomial in z = exp(i theta) and
w = exp(i phi) (rational Legendre coefficients, normalisation constants in extended precision)
and then printed as its real trigonometric expansion. Run from the repository root:

    python3 tools/generate_harmonics.py

The output is committed; the build does not run this script.
"""

from fractions import Fraction
import math
import sys

import mpmath

mpmath.mp.dps = 60

LMAX = 12
LMAX_CUBIC = 6
ZERO = mpmath.mpf("1e-40")


# ---------------------------------------------------------------------------------------------
# Laurent polynomials in (z, w): dict {(a, b): mpc}


def poly_add(p, q, scale=1):
    r = dict(p)
    for key, c in q.items():
        r[key] = r.get(key, 0) + scale * c
    return r


def poly_mul(p, q):
    r = {}
    for (a1, b1), c1 in p.items():
        for (a2, b2), c2 in q.items():
            key = (a1 + a2, b1 + b2)
            r[key] = r.get(key, 0) + c1 * c2
    return r


def poly_scale(p, s):
    return {k: s * c for k, c in p.items()}


def poly_conj(p):
    return {(-a, -b): mpmath.conj(c) for (a, b), c in p.items()}


def poly_clean(p):
    return {k: mpmath.mpc(c) for k, c in p.items() if abs(c) > ZERO}


ONE = {(0, 0): mpmath.mpc(1)}
COS_T = {(1, 0): mpmath.mpc(0.5), (-1, 0): mpmath.mpc(0.5)}
SIN_T = {(1, 0): mpmath.mpc(0, -0.5), (-1, 0): mpmath.mpc(0, 0.5)}  # (z - 1/z) / (2i)


def power(p, n):
    r = ONE
    for _ in range(n):
        r = poly_mul(r, p)
    return r


def exp_i_m_phi(m):
    return {(0, m): mpmath.mpc(1)}


def cos_m_phi(m):
    return {(0, m): mpmath.mpc(0.5), (0, -m): mpmath.mpc(0.5)}


def sin_m_phi(m):
    return {(0, m): mpmath.mpc(0, -0.5), (0, -m): mpmath.mpc(0, 0.5)}


# ---------------------------------------------------------------------------------------------
# Definitions


def legendre_coefficients(l):
    """Exact coefficients of P_l(u) in powers of u."""
    c = [Fraction(0)] * (l + 1)
    for k in range(l // 2 + 1):
        c[l - 2 * k] = Fraction((-1) ** k * math.comb(l, k) * math.comb(2 * l - 2 * k, l), 2 ** l)
    return c


def associated_legendre(l, m):
    """P_l^m(cos theta) = sin^m theta * (d^m P_l/du^m)(cos theta), without (-1)^m."""
    c = legendre_coefficients(l)
    for _ in range(m):
        c = [c[i + 1] * (i + 1) for i in range(len(c) - 1)]
    q = {}
    for i, ci in enumerate(c):
        if ci != 0:
            term = poly_scale(power(COS_T, i), mpmath.mpf(ci.numerator) / ci.denominator)
            q = poly_add(q, term)
    return poly_mul(power(SIN_T, m), q)


def norm(l, m):
    return mpmath.sqrt(mpmath.mpf(2 * l + 1) / (4 * mpmath.pi) * mpmath.factorial(l - m) /
                       mpmath.factorial(l + m))


def spherical_y(l, m):
    am = abs(m)
    y = poly_scale(poly_mul(associated_legendre(l, am), exp_i_m_phi(am)), (-1) ** am * norm(l, am))
    if m < 0:
        y = poly_scale(poly_conj(y), (-1) ** am)
    return y


def real_part(p):
    return poly_scale(poly_add(p, poly_conj(p)), mpmath.mpf(0.5))


def imag_part(p):
    return poly_scale(poly_add(p, poly_conj(p), -1), mpmath.mpc(0, -0.5))


def tesseral_z(l, m):
    am = abs(m)
    p = associated_legendre(l, am)
    if m == 0:
        return poly_scale(p, norm(l, 0))
    factor = poly_scale(cos_m_phi(am) if m > 0 else sin_m_phi(am), mpmath.sqrt(2) * norm(l, am))
    return poly_mul(p, factor)


def s(num, den=1):
    return mpmath.sqrt(mpmath.mpf(num) / den)


# K_lm as combinations of Z(l, m'): {(l, m): [(coefficient, m'), ...]}
CUBIC = {
    (0, 0): [(1, 0)],
    (1, -1): [(1, 1)], (1, 0): [(1, -1)], (1, 1): [(1, 0)],
    (2, -2): [(1, 2)], (2, -1): [(1, 0)], (2, 0): [(1, -1)], (2, 1): [(1, 1)], (2, 2): [(1, -2)],
    (3, -3): [(1, -2)],
    (3, -2): [(-s(3, 8), 1), (s(5, 8), 3)],
    (3, -1): [(-s(5, 8), -3), (-s(3, 8), -1)],
    (3, 0): [(1, 0)],
    (3, 1): [(-s(5, 8), 1), (-s(3, 8), 3)],
    (3, 2): [(-s(3, 8), -3), (s(5, 8), -1)],
    (3, 3): [(1, 2)],
    (4, -4): [(s(7, 12), 0), (s(5, 12), 4)],
    (4, -3): [(1, 2)],
    (4, -2): [(-s(5, 12), 0), (s(7, 12), 4)],
    (4, -1): [(-s(1, 8), -3), (-s(7, 8), -1)],
    (4, 0): [(s(7, 8), 1), (-s(1, 8), 3)],
    (4, 1): [(1, -4)],
    (4, 2): [(s(7, 8), -3), (-s(1, 8), -1)],
    (4, 3): [(-s(1, 8), 1), (-s(7, 8), 3)],
    (4, 4): [(1, -2)],
    (5, -5): [(1, -2)],
    (5, -4): [(1, -4)],
    (5, -3): [(s(15, 64), 1), (-s(35, 128), 3), (s(63, 128), 5)],
    (5, -2): [(s(63, 128), -5), (s(35, 128), -3), (s(15, 64), -1)],
    (5, -1): [(1, 0)],
    (5, 0): [(s(21, 64), 1), (s(81, 128), 3), (s(5, 128), 5)],
    (5, 1): [(s(5, 128), -5), (-s(81, 128), -3), (s(21, 64), -1)],
    (5, 2): [(1, 4)],
    (5, 3): [(s(7, 16), 1), (-s(3, 32), 3), (-s(15, 32), 5)],
    (5, 4): [(s(15, 32), -5), (-s(3, 32), -3), (-s(7, 16), -1)],
    (5, 5): [(1, 2)],
    (6, -6): [(s(1, 8), 0), (-s(7, 8), 4)],
    (6, -5): [(-s(11, 16), 2), (s(5, 16), 6)],
    (6, -4): [(s(5, 16), 2), (s(11, 16), 6)],
    (6, -3): [(s(7, 8), 0), (s(1, 8), 4)],
    (6, -2): [(-s(11, 32), -5), (-s(15, 32), -3), (s(3, 16), -1)],
    (6, -1): [(-s(3, 16), 1), (-s(15, 32), 3), (s(11, 32), 5)],
    (6, 0): [(1, -4)],
    (6, 1): [(s(165, 256), -5), (-mpmath.mpf(9) / 16, -3), (s(5, 128), -1)],
    (6, 2): [(s(5, 128), 1), (mpmath.mpf(9) / 16, 3), (s(165, 256), 5)],
    (6, 3): [(1, -2)],
    (6, 4): [(s(3, 256), -5), (s(55, 256), -3), (s(99, 128), -1)],
    (6, 5): [(s(99, 128), 1), (-s(55, 256), 3), (s(3, 256), 5)],
    (6, 6): [(1, -6)],
}


def cubic_k(l, m):
    k = {}
    for coefficient, mz in CUBIC[(l, m)]:
        k = poly_add(k, poly_scale(tesseral_z(l, mz), mpmath.mpf(coefficient)))
    return k


# ---------------------------------------------------------------------------------------------
# Printing


def angle(a, b):
    parts = []
    if a != 0:
        parts.append("theta" if a == 1 else ("-theta" if a == -1 else f"{a} * theta"))
    if b != 0:
        name = "phi" if abs(b) == 1 else f"{abs(b)} * phi"
        if parts:
            parts.append(("+ " if b > 0 else "- ") + name)
        else:
            parts.append(name if b > 0 else "-" + name)
    return " ".join(parts)


def literal(x):
    text = repr(float(x))
    if "e" not in text and "." not in text and "inf" not in text:
        text += ".0"
    return text


def expression(p):
    """The real function p (c(-a,-b) = conj c(a,b)) as a sum of cos and sin terms."""
    p = poly_clean(p)
    terms = []
    for (a, b), c in sorted(p.items(), key=lambda kv: (-abs(kv[0][0]), -kv[0][0], -kv[0][1])):
        if (a, b) == (0, 0):
            if abs(c.imag) > ZERO:
                raise ValueError("function is not real")
            terms.append((float(c.real), None))
            continue
        if not (a > 0 or (a == 0 and b > 0)):
            continue
        # c e^{i x} + conj(c) e^{-i x} = 2 Re c cos x - 2 Im c sin x
        if abs(c.real) > ZERO:
            terms.append((2 * c.real, f"std::cos({angle(a, b)})"))
        if abs(c.imag) > ZERO:
            terms.append((-2 * c.imag, f"std::sin({angle(a, b)})"))
    if not terms:
        return "0.0"
    out = []
    for i, (c, f) in enumerate(terms):
        value = literal(abs(c))
        sign = "-" if c < 0 else "+"
        text = value if f is None else f"{value} * {f}"
        if i == 0:
            out.append(("-" if c < 0 else "") + text)
        else:
            out.append(f"{sign} {text}")
    return "\n             ".join(out)


def write_function(out, name, lmax, build):
    out.append(f"double {name}(int l, int m, double theta, double phi) {{")
    out.append("  switch (l) {")
    for l in range(lmax + 1):
        out.append(f"    case {l}:")
        out.append("      switch (m) {")
        for m in range(-l, l + 1):
            out.append(f"        case {m}:")
            out.append(f"          return {expression(build(l, m))};")
        out.append("      }")
        out.append("      return 0.0;")
    out.append("  }")
    out.append("  return 0.0;")
    out.append("}")
    out.append("")


def main():
    out = [
        "// Spherical, tesseral and cubic harmonics written out per (l, m) as sums of sines and",
        "// cosines of a*theta + b*phi. Generated by tools/generate_harmonics.py; do not edit.",
        '#include "numeric/special/harmonics.h"',
        "",
        "#include <cmath>",
        "",
    ]
    write_function(out, "ReSphericalHarmonicY", LMAX, lambda l, m: real_part(spherical_y(l, m)))
    write_function(out, "ImSphericalHarmonicY", LMAX, lambda l, m: imag_part(spherical_y(l, m)))
    write_function(out, "TesseralHarmonicZ", LMAX, tesseral_z)
    write_function(out, "CubicHarmonicK", LMAX_CUBIC, cubic_k)
    path = sys.argv[1] if len(sys.argv) > 1 else "src/numeric/special/harmonics.cpp"
    with open(path, "w") as f:
        f.write("\n".join(out))
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
