// Secant-type root searches on the history of (trial value, residual) pairs of a
// self-consistency loop, least-squares line and parabola fits, and the sums behind them.
// The root searches take the number of points n (points 0..n-1); the fits and the statistics
// take the index of the last point n (points 0..n).
#pragma once

// Next estimate of the x where y crosses zero from n >= 1 pairs, the last one the newest.
double InterpolateRoot(const double* x, const double* y, unsigned int n);
// InterpolateRoot on (x[i], y[i] - offset).
double InterpolateRootOfset(const double* x, const double* y, unsigned int n, double offset);
// InterpolateRoot on (x[i], x[i] - g[i]): the next trial of a search for x = g(x).
double FindSelfconsistentnumber(const double* x, const double* g, unsigned int n);
// Nested two-parameter search in blocks of ten inner steps per outer value.
void InterpolateRoot2D(const double* x1, const double* x2, const double* y1, const double* y2,
                       unsigned int n, double* next1, double* next2);
void InterpolateRoot2DOfset(const double* x1, const double* x2, const double* y1, const double* y2,
                            unsigned int n, double offset1, double offset2, double* next1,
                            double* next2);

// Least-squares y ~ slope x + intercept through points 0..n.
void LinearInterpolate(double* x, double* y, int n, double* slope, double* intercept);
// Least-squares y ~ q2 x^2 + q1 x + q0 through points 0..n.
void QuadraticInterpolate(double* x, double* y, int n, double* q2, double* q1, double* q0);

// Mean of x[0..n].
double Avverage(double* x, int n);
// Sum of squared deviations from the mean over 0..n (not divided); 0 for n < 0.
double Variance(double* x, int n);
// Sum of products of deviations over 0..n (not divided); 0 for n < 0.
double CoVariance(double* x, double* y, int n);
