#pragma once
// Helpers of the network tests: deterministic random fill, sentinel-filled storage to see
// what a procedure leaves alone, and a small double-precision complex algebra that serves as
// the reference the single-precision results are measured against.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "coupler/network/matrix.hpp"

namespace velmor::testing {

// splitmix64: the same numbers on every platform for a given seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  double uniform(double lo, double hi) {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return lo + (hi - lo) * double(z >> 11) * 0x1.0p-53;
  }
  float real(float lo, float hi) { return static_cast<float>(uniform(lo, hi)); }
  Complex complex(float magnitude) { return {real(-magnitude, magnitude), real(-magnitude, magnitude)}; }
  int integer(int lo, int hi) { return lo + static_cast<int>(uniform(0.0, 1.0) * (hi - lo + 1)); }

 private:
  std::uint64_t state_;
};

inline constexpr Complex SENTINEL{-7.25f, 3.5f};

inline ComplexMatrix sentinel_matrix() {
  ComplexMatrix m;
  m.fill(SENTINEL);
  return m;
}

inline ScatteringMatrix sentinel_scattering() {
  ScatteringMatrix s;
  s.s11 = s.s12 = s.s21 = s.s22 = sentinel_matrix();
  return s;
}

// True when every element outside rows 1..rows, columns 1..cols still holds SENTINEL.
inline bool untouched_outside(const ComplexMatrix& m, int rows, int cols) {
  for (int i = 1; i <= MAX_MODES; ++i) {
    for (int j = 1; j <= MAX_MODES; ++j) {
      if (i <= rows && j <= cols) continue;
      if (!(at(m, i, j) == SENTINEL)) return false;
    }
  }
  return true;
}

// Fills rows 1..rows, columns 1..cols with random values of the given part magnitude.
inline void fill_random(ComplexMatrix& m, int rows, int cols, Random& rng, float magnitude) {
  for (int j = 1; j <= cols; ++j) {
    for (int i = 1; i <= rows; ++i) at(m, i, j) = rng.complex(magnitude);
  }
}

// ---- double-precision reference algebra --------------------------------------------------

struct Z {
  double re = 0.0;
  double im = 0.0;
};
inline Z operator+(Z a, Z b) { return {a.re + b.re, a.im + b.im}; }
inline Z operator-(Z a, Z b) { return {a.re - b.re, a.im - b.im}; }
inline Z operator*(Z a, Z b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Z operator/(Z a, Z b) {
  const double d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}
inline double modulus(Z a) { return std::hypot(a.re, a.im); }

// Dense row-major matrix of Z with 0-based element access.
struct ZMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<Z> v;
  ZMatrix(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r * c)) {}
  Z& operator()(int i, int j) { return v[static_cast<std::size_t>(i * cols + j)]; }
  Z operator()(int i, int j) const { return v[static_cast<std::size_t>(i * cols + j)]; }
};

inline ZMatrix identity(int n) {
  ZMatrix m(n, n);
  for (int i = 0; i < n; ++i) m(i, i) = {1.0, 0.0};
  return m;
}

inline ZMatrix diagonal(const std::vector<Z>& d) {
  ZMatrix m(static_cast<int>(d.size()), static_cast<int>(d.size()));
  for (int i = 0; i < m.rows; ++i) m(i, i) = d[static_cast<std::size_t>(i)];
  return m;
}

// The leading rows x cols block of a stored matrix.
inline ZMatrix widen(const ComplexMatrix& m, int rows, int cols) {
  ZMatrix z(rows, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) z(i, j) = {at(m, i + 1, j + 1).re, at(m, i + 1, j + 1).im};
  }
  return z;
}

inline ZMatrix operator*(const ZMatrix& a, const ZMatrix& b) {
  ZMatrix c(a.rows, b.cols);
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < b.cols; ++j) {
      Z s;
      for (int l = 0; l < a.cols; ++l) s = s + a(i, l) * b(l, j);
      c(i, j) = s;
    }
  }
  return c;
}

inline ZMatrix operator+(const ZMatrix& a, const ZMatrix& b) {
  ZMatrix c(a.rows, a.cols);
  for (std::size_t k = 0; k < c.v.size(); ++k) c.v[k] = a.v[k] + b.v[k];
  return c;
}

inline ZMatrix operator-(const ZMatrix& a, const ZMatrix& b) {
  ZMatrix c(a.rows, a.cols);
  for (std::size_t k = 0; k < c.v.size(); ++k) c.v[k] = a.v[k] - b.v[k];
  return c;
}

inline ZMatrix transpose(const ZMatrix& a) {
  ZMatrix t(a.cols, a.rows);
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  }
  return t;
}

inline ZMatrix conjugate_transpose(const ZMatrix& a) {
  ZMatrix t(a.cols, a.rows);
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) t(j, i) = {a(i, j).re, -a(i, j).im};
  }
  return t;
}

// Gauss-Jordan with partial pivoting, in double; the reference for well-conditioned input.
inline ZMatrix inverse(ZMatrix a) {
  const int n = a.rows;
  ZMatrix x = identity(n);
  for (int c = 0; c < n; ++c) {
    int pr = c;
    for (int r = c + 1; r < n; ++r) {
      if (modulus(a(r, c)) > modulus(a(pr, c))) pr = r;
    }
    for (int j = 0; j < n; ++j) {
      std::swap(a(c, j), a(pr, j));
      std::swap(x(c, j), x(pr, j));
    }
    const Z d = a(c, c);
    for (int j = 0; j < n; ++j) {
      a(c, j) = a(c, j) / d;
      x(c, j) = x(c, j) / d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const Z t = a(r, c);
      for (int j = 0; j < n; ++j) {
        a(r, j) = a(r, j) - t * a(c, j);
        x(r, j) = x(r, j) - t * x(c, j);
      }
    }
  }
  return x;
}

// Largest modulus of the element-wise difference.
inline double max_difference(const ZMatrix& a, const ZMatrix& b) {
  double worst = 0.0;
  for (std::size_t k = 0; k < a.v.size(); ++k) worst = std::max(worst, modulus(a.v[k] - b.v[k]));
  return worst;
}

inline double max_modulus(const ZMatrix& a) {
  double worst = 0.0;
  for (const Z& z : a.v) worst = std::max(worst, modulus(z));
  return worst;
}

}  // namespace velmor::testing
