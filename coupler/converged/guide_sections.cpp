// The main-line sections and the branch-region modes as stretches of uniform guide, every
// wave referred to the real reference admittance G.

#include <cmath>

#include "coupler/converged/engine_detail.hpp"

namespace velmor::converged::detail {

ModeWave mode_wave(const PointContext& pc, double height, double nu) {
  const physics::Constants& kc = pc.options.constants;
  const double beta2 = physics::beta_squared(pc.f_hz, pc.line.a, height, nu, kc);
  return {beta2, physics::admittance_numerator(pc.f_hz, pc.line.a, height, nu, beta2, kc)};
}

// Even and odd parts of branch-region mode q of wall case `wall` as the length h_j of uniform
// guide under branch j.
physics::StretchParts region_mode_parts(const PointContext& pc, physics::Wall wall, int q, int j) {
  const core::LineGeometry& line = pc.line;
  const double nu = physics::region_order(wall, q);
  const ModeWave m = mode_wave(pc, line.t, nu);
  return physics::stretch_parts(m.u, m.beta2, line.h[j]);
}

// Reflection of a reference admittance G against y = j numerator / denominator:
// (G - y) / (G + y), bounded by one for every lossless y, finite where y is infinite.
cd reflection(double g, const physics::ImaginaryRatio& y) {
  const cd num{g * y.denominator, -y.numerator};
  const cd den{g * y.denominator, y.numerator};
  return num / den;
}

// The mode's propagation constant on the lossy walls (the root with Im beta > 0, the wave that
// decays along the guide) and its U = beta Y, linear in beta^2.
cd lossy_beta(const PointContext& pc, double h, double nu, physics::TopWall top, cd& u) {
  const physics::Constants& kc = pc.options.constants;
  const double a = pc.line.a;
  const cd beta2 = physics::lossy_beta_squared(pc.f_hz, a, h, nu, top, pc.surface_impedance, kc);
  const double omega = 2.0 * kc.pi * pc.f_hz;
  const double x = 1.0 / (a * a), kk = (nu / h) * (nu / h);
  u = (x * beta2 / (omega * kc.mu0) + kk * omega * kc.eps0) / (x + kk);
  return physics::decaying_root(beta2);
}

LossyStretch lossy_stretch(const PointContext& pc, double h, double nu, physics::TopWall top, double length) {
  cd u;
  const cd beta = lossy_beta(pc, h, nu, top, u);
  const cd y = u / beta;
  const cd tangent = std::tan(0.5 * beta * length);
  return {-j_unit * y * tangent, j_unit * y / tangent};
}

cd lossy_modal_admittance(const PointContext& pc, double h, double nu, physics::TopWall top) {
  cd u;
  const cd beta = lossy_beta(pc, h, nu, top, u);
  return u / beta;
}

namespace {

// Reflection of the reference admittance G against a complex admittance y, (G - y) / (G + y);
// an infinite y (an ideal short) gives -1.
cd complex_reflection(double g, cd y) {
  if (!std::isfinite(std::abs(y))) return -1.0;
  return (g - y) / (g + y);
}

}  // namespace

// The scattering matrix of main-line section k (1 <= k <= N-1), referred to G at both ends:
// diagonal, rho on the reflections and tau on the transmissions.
void section_matrix(const PointContext& pc, int k, VectorXcd& rho, VectorXcd& tau) {
  const core::LineGeometry& line = pc.line;
  const int m = pc.counts.section_modes[k];
  const double b = line.b[k];
  const double length = line.l[k];
  rho.resize(m);
  tau.resize(m);
  if (length == 0.0) {
    // A plain joint of the two branch regions: every mode passes unchanged (formed directly, as
    // the ratio form of the odd part would be 0/0 where U vanishes below cut-off).
    rho.setZero();
    tau.setOnes();
    return;
  }
  bool dropped = false;  // legacy rule: every mode from the first one over the limit on
  for (int p = 0; p < m; ++p) {
    const ModeWave mode = mode_wave(pc, b, p);
    const double beta2 = mode.beta2, u = mode.u;
    if (beta2 < 0.0) {
      const double attenuation = std::sqrt(-beta2) * length;  // nepers over the section
      if (pc.options.legacy_drop_rule) {
        if (p > 0 && attenuation > 4.0) dropped = true;
      } else {
        dropped = attenuation > -std::log(pc.options.drop_tolerance);
      }
    } else if (!pc.options.legacy_drop_rule) {
      dropped = false;
    }
    if (pc.lossy) {
      if (dropped) {
        rho[p] = complex_reflection(pc.reference, lossy_modal_admittance(pc, b, p, physics::TopWall::metal));
        tau[p] = 0.0;
        continue;
      }
      const LossyStretch parts = lossy_stretch(pc, b, p, physics::TopWall::metal, length);
      const cd even = complex_reflection(pc.reference, parts.even);
      const cd odd = complex_reflection(pc.reference, parts.odd);
      rho[p] = 0.5 * (even + odd);
      tau[p] = 0.5 * (even - odd);
      continue;
    }
    if (dropped) {
      // The mode no longer crosses the section: each end sees the semi-infinite guide, its
      // modal admittance Y = U / (j q), matched.
      const double q = std::sqrt(-beta2);
      rho[p] = reflection(pc.reference, {-u, q});
      tau[p] = 0.0;
      continue;
    }
    const physics::StretchParts parts = physics::stretch_parts(u, beta2, length);
    const cd even = reflection(pc.reference, parts.even);
    const cd odd = reflection(pc.reference, parts.odd);
    rho[p] = 0.5 * (even + odd);
    tau[p] = 0.5 * (even - odd);
  }
}

}  // namespace velmor::converged::detail
