#pragma once
// Single-precision complex value of the network algebra.
//
// Both parts are 32-bit floats. Every operation evaluates its formula in double and
// rounds each part once to float where it is stored, so results do not depend on the
// compiler's choice of precision and match a processor running with a 53-bit significand.
// std::complex is not used: its operators neither round part by part nor divide by
// Smith's method.

#include <cmath>

namespace velmor {

struct Complex {
  float re = 0.0f;
  float im = 0.0f;

  friend bool operator==(const Complex&, const Complex&) = default;
};

// Sum and difference, part by part.
inline Complex cadd(const Complex& x, const Complex& y) {
  return {static_cast<float>(double(x.re) + double(y.re)), static_cast<float>(double(x.im) + double(y.im))};
}

inline Complex csub(const Complex& x, const Complex& y) {
  return {static_cast<float>(double(x.re) - double(y.re)), static_cast<float>(double(x.im) - double(y.im))};
}

// Product: each part is one two-term expression in double, rounded once.
inline Complex cmul(const Complex& x, const Complex& y) {
  return {static_cast<float>(double(x.re) * y.re - double(x.im) * y.im),
          static_cast<float>(double(x.re) * y.im + double(x.im) * y.re)};
}

// Modulus in double with the larger part scaled out, so no intermediate overflows.
inline double cabs_wide(const Complex& x) {
  const double ar = std::fabs(double(x.re));
  const double ai = std::fabs(double(x.im));
  const double big = ar > ai ? ar : ai;
  if (big == 0.0) return 0.0;
  const double small = ar > ai ? ai : ar;
  const double r = small / big;
  return big * std::sqrt(1.0 + r * r);
}

// Modulus rounded to a 32-bit float.
inline float cabs(const Complex& x) { return static_cast<float>(cabs_wide(x)); }

// Quotient by Smith's method: the divisor's larger part is scaled out. The ratio and
// the denominator stay in double; each part of the quotient is rounded once.
inline Complex cdiv(const Complex& x, const Complex& y) {
  const double xr = x.re, xi = x.im, yr = y.re, yi = y.im;
  if (std::fabs(yr) >= std::fabs(yi)) {
    const double r = yi / yr;
    const double den = yr + yi * r;
    return {static_cast<float>((xr + xi * r) / den), static_cast<float>((xi - xr * r) / den)};
  }
  const double r = yr / yi;
  const double den = yr * r + yi;
  return {static_cast<float>((xr * r + xi) / den), static_cast<float>((xi * r - xr) / den)};
}

inline Complex conj(const Complex& x) { return {x.re, -x.im}; }

}  // namespace velmor
