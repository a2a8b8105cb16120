/*
 * Finds the four-port parameters of a branch coupler by splitting it into two two-ports, one per
 * symmetry case. For each frequency it multiplies up two chain matrices from port 1 to port 3,
 * turns both into scattering parameters, and combines them as half sums and half differences. The
 * geometry is checked before the loop, and a bad frequency met midway drops the points already
 * made, so a failure comes without points.
 */
#include "coupler/tolerance/ideal_line_model.hpp"

#include <cmath>
#include <complex>
#include <numbers>

namespace velmor::tolerance {
namespace {

using cplx = std::complex<double>;

// Chain (ABCD) matrix of a two-port: (V1, I1) = [[A, B], [C, D]] (V2, I2).
struct Chain {
  cplx a{1.0}, b{0.0}, c{0.0}, d{1.0};
};

// The order matters: x is the part nearer port 1, so a new element is multiplied on from the
// right.
Chain operator*(const Chain& x, const Chain& y) {
  return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}

Chain series_impedance(cplx z) { return {1.0, z, 0.0, 1.0}; }

// At a quarter wave (pi / 2) the diagonal vanishes and the matrix is [[0, jZ], [j/Z, 0]], which
// turns a load R into Z^2 / R.
Chain line_section(double impedance, double electrical_length) {
  const double cs = std::cos(electrical_length), sn = std::sin(electrical_length);
  return {cs, cplx(0.0, impedance * sn), cplx(0.0, sn / impedance), cs};
}

// One s21 serves both directions because every chain built here has determinant 1.
struct TwoPortReflection {
  cplx s11, s21, s22;
};

// Scattering parameters of a chain matrix between real reference impedances z1 and z2.
TwoPortReflection scattering(const Chain& m, double z1, double z2) {
  // For a lone series impedance z between z1 = z2 = 1, delta is 2 + z, s11 is z / (2 + z) and s21
  // is 2 / (2 + z).
  const cplx delta = m.a * z2 + m.b + m.c * z1 * z2 + m.d * z1;
  return {(m.a * z2 + m.b - m.c * z1 * z2 - m.d * z1) / delta, 2.0 * std::sqrt(z1 * z2) / delta,
          (-m.a * z2 + m.b - m.c * z1 * z2 + m.d * z1) / delta};
}

}  // namespace

LineSweep ideal_line_sweep(const core::LineGeometry& line, std::span<const double> frequencies_hz) {
  LineSweep sweep;
  const int n = line.branch_count();
  // Three branches, for instance, need four heights and four lengths, the port sections included.
  if (n < 1 || line.b.size() != static_cast<std::size_t>(n + 1) || line.l.size() != line.b.size()) {
    sweep.failure = "the line needs at least one branch and a height and a length per section";
    return sweep;
  }
  for (int k = 0; k <= n; ++k) {
    if (!(line.b[k] > 0.0 && line.b[k] < line.t)) {
      sweep.failure = "section " + std::to_string(k + 1) + " is not lower than t: no branch guide above it";
      return sweep;
    }
  }
  const double cutoff_k = std::numbers::pi / line.a;
  sweep.points.reserve(frequencies_hz.size());
  for (const double f : frequencies_hz) {
    const double k = 2.0 * std::numbers::pi * f / speed_of_light_m_per_s;
    if (!(k > cutoff_k)) {
      sweep.points.clear();
      sweep.failure = "a frequency of the band is at or below the cut-off of the guides";
      return sweep;
    }
    const double beta = std::sqrt(k * k - cutoff_k * cutoff_k);
    // Electric wall at S1: each stub shorted; magnetic wall: open.
    Chain electric, magnetic;
    for (int j = 0; j < n; ++j) {
      // Section j lies between branches j - 1 and j, so none comes before the first branch and
      // section n is not used as a line.
      if (j > 0) {
        const Chain section = line_section(line.b[j], beta * line.l[j]);
        electric = electric * section;
        magnetic = magnetic * section;
      }
      // The stub starts from the mean height of its two neighbours: t = 10 mm with heights 6 and 8
      // mm gives 3 mm. It is positive because both heights were checked to be below t.
      const double stub_angle = beta * (line.t - 0.5 * (line.b[j] + line.b[j + 1]));
      // The stub's height h is its impedance, so at an angle of pi / 4 the shorted stub adds +jh
      // here and the open one -jh below.
      electric = electric * series_impedance(cplx(0.0, line.h[j] * std::tan(stub_angle)));
      magnetic = magnetic * series_impedance(cplx(0.0, -line.h[j] / std::tan(stub_angle)));
    }
    const TwoPortReflection e = scattering(electric, line.b[0], line.b[n]);
    const TwoPortReflection m = scattering(magnetic, line.b[0], line.b[n]);
    core::PointResult p;
    p.f_hz = f;
    // Even excitation of ports 1 and 2 sees the magnetic wall, odd the electric wall.
    p.s1 = {0.5 * (m.s11 + e.s11), 0.5 * (m.s11 - e.s11), 0.5 * (m.s21 + e.s21), 0.5 * (m.s21 - e.s21)};
    // The same combination seen from the far end: s22 of 0.2 (magnetic) and -0.2 (electric) gives
    // S33 = 0 and S34 = 0.2.
    p.s3 = {0.5 * (m.s22 + e.s22), 0.5 * (m.s22 - e.s22)};
    sweep.points.push_back(p);
  }
  return sweep;
}

}  // namespace velmor::tolerance
