// The main-line sections and the branch-region modes as stretches of uniform guide, every
// wave referred to the real reference admittance G.

#include <array>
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

// First-order loss of the walls, in the form of the variational (reaction) statement of a guide
// on walls of surface impedance Zs. With phi the E-plane field (H_x ~ kc^2 phi, E_y ~ dphi/dz),
// kc^2 = k0^2 - kx^2 and c(z) its coefficients on the perfect modes u_p(y), a stretch of guide
// obeys A c'' + M c = 0 with
//     A = (1 + e) I + z kx^2 P,   M = (1 + e) K^2 - kc^2 I + z kc^4 P,
//     z = -j Zs / (omega mu0 kc^2) (Zs in exp(-j omega t)),  e = 4 z kx^2 / a,
// K = diag(kappa_p), P_pq = the sum over the broad walls of the reduced problem (y = 0, and
// y = h where the guide is closed there) of u_p u_q: the side walls x = 0, a scale the whole
// operator, the broad walls carry H_x and H_z of every mode and so couple every pair. The
// guide's lossy modes are the generalized eigenvectors, M w = -gamma^2 A w with w^T A w = 1; to
// first order in Zs gamma^2 is the diagonal perturbation of lossy_beta_squared and
//     w_p = e_p / sqrt(A_pp) + sum_{q != p} e_q (-z) P_qp (kc^4 + kx^2 beta_p^2) / (beta_p^2 - beta_q^2).
// The flux A c' is the mode's voltage at a junction and (kc^2 / omega mu0) c its current, as on
// perfect walls, so the junctions' coupling matrices stay those of the perfect modes: each
// lossy mode is a wave of admittance U / gamma with U = kc^2 / (omega mu0) for every mode, and a
// stretch has the admittance W diag(.) W^T in the perfect modes.
namespace {

struct WallTerms {
  cd z;           // -j Zs / (omega mu0 kc^2)
  cd stiffness;   // 1 + e
  double kx2, kt2, u;
};

WallTerms wall_terms(const PointContext& pc) {
  const physics::Constants& kc = pc.options.constants;
  const double omega_mu = 2.0 * kc.pi * pc.f_hz * kc.mu0;
  const double kx2 = (kc.pi / pc.line.a) * (kc.pi / pc.line.a);
  const double k0 = physics::free_space_wavenumber(pc.f_hz, kc);
  const double kt2 = k0 * k0 - kx2;
  const cd z = -j_unit * std::conj(pc.surface_impedance) / (omega_mu * kt2);
  return {z, 1.0 + 4.0 * z * kx2 / pc.line.a, kx2, kt2, kt2 / omega_mu};
}

// u_p at y = 0 and at y = h (0 where the guide is open there) of the normalised height function.
std::array<double, 2> wall_values(const PointContext& pc, double h, double nu, physics::TopWall top) {
  const double at0 = std::sqrt((nu == 0.0 ? 1.0 : 2.0) / h);
  return {at0, top == physics::TopWall::metal ? at0 * std::cos(nu * pc.options.constants.pi) : 0.0};
}

}  // namespace

cd lossy_beta(const PointContext& pc, double h, double nu, physics::TopWall top, cd& u) {
  const physics::Constants& kc = pc.options.constants;
  const cd beta2 = physics::lossy_beta_squared(pc.f_hz, pc.line.a, h, nu, top, pc.surface_impedance, kc);
  u = wall_terms(pc).u;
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

void lossy_port_modes(const PointContext& pc, double h, int count, LossyModes& modes, MatrixXcd& stiffness,
                      MatrixXcd& out) {
  const WallTerms t = wall_terms(pc);
  lossy_mode_vectors(pc, h, physics::Wall::electric, physics::TopWall::metal, count, modes);
  MatrixXcd& a = stiffness;  // A = (1 + e) I + z kx^2 P
  a.resize(count, count);
  for (int q = 0; q < count; ++q) {
    for (int p = 0; p < count; ++p) {
      a(p, q) = t.z * t.kx2 * (modes.at0[p] * modes.at0[q] + modes.ath[p] * modes.ath[q]) +
                (p == q ? t.stiffness : cd(0.0));
    }
  }
  out.noalias() = modes.w.transpose() * a;
}

void lossy_mode_vectors(const PointContext& pc, double h, physics::Wall wall, physics::TopWall top, int count,
                        LossyModes& modes) {
  const physics::Constants& kc = pc.options.constants;
  const WallTerms t = wall_terms(pc);
  // Per mode: beta^2 and its values at the two walls.
  VectorXd& beta2 = modes.beta2;
  VectorXd& at0 = modes.at0;
  VectorXd& ath = modes.ath;
  beta2.resize(count);
  at0.resize(count);
  ath.resize(count);
  for (int p = 0; p < count; ++p) {
    const double nu = physics::region_order(wall, p);
    beta2[p] = physics::beta_squared(pc.f_hz, pc.line.a, h, nu, kc);
    const std::array<double, 2> v = wall_values(pc, h, nu, top);
    at0[p] = v[0];
    ath[p] = v[1];
  }
  MatrixXcd& w = modes.w;
  w.resize(count, count);
  for (int p = 0; p < count; ++p) {
    const cd weight = -t.z * (t.kt2 * t.kt2 + t.kx2 * beta2[p]);
    for (int q = 0; q < count; ++q) {
      const double walls = at0[p] * at0[q] + ath[p] * ath[q];
      if (q == p) {
        w(p, p) = 1.0 / std::sqrt(t.stiffness + t.z * t.kx2 * walls);
      } else {
        w(q, p) = weight * walls / (beta2[p] - beta2[q]);
      }
    }
  }
}

// The face across the line at a step, y in [b, h] of a guide of height h entered from a section
// of height b, on the same impedance condition as the broad walls: in the weak form of the
// larger guide its end plane takes, besides the aperture's flux, the face's term
//     z int_face (kc^4 phi v + kx^2 dphi/dy dv/dy) dy,
// so the flux of perfect mode r there is the aperture's less (F c)_r with
//     F_qr = z int_b^h (kc^4 u_q u_r + kx^2 u_q' u_r') dy.
// The current of the mode being U c, the face is a series impedance Z = j F / U in the guide's
// perfect modes, between the lossless step and the guide: to first order
// Z = conj(Zs) (int u_q u_r + kx^2 / kc^4 int u_q' u_r'), a resistance where the face's H_x and
// H_y flow. Both integrals are closed forms in cos(kappa y).
void face_impedance(const PointContext& pc, double b, double h, physics::Wall wall, int count, Eigen::Ref<MatrixXcd> z,
                    VectorXd& integrals) {
  const physics::Constants& kc = pc.options.constants;
  const WallTerms t = wall_terms(pc);
  const double pi = kc.pi;
  // kappa_q +- kappa_r = m pi / h with m = nu_q +- nu_r a whole number in both wall cases (the
  // orders are both whole or both halves), so the integrals of a face are one per m in
  // 0 ... 2 count: int_b^h cos(k y) dy = (h - b) cos(k (h + b) / 2) sinc(k (h - b) / 2), even in k.
  const int orders = 2 * count;
  integrals.resize(orders + 1);
  for (int m = 0; m <= orders; ++m) {
    const double k = m * pi / h;
    const double x = 0.5 * k * (h - b);
    const double sinc = std::abs(x) < 1e-4 ? 1.0 - x * x / 6.0 : std::sin(x) / x;
    integrals[m] = (h - b) * std::cos(0.5 * k * (h + b)) * sinc;
  }
  const cd scale = j_unit * t.z / t.u;
  const double values_weight = t.kt2 * t.kt2;
  for (int q = 0; q < count; ++q) {
    const double nq = physics::region_order(wall, q);
    const double kq = nq * pi / h;
    const double norm_q = std::sqrt((nq == 0.0 ? 1.0 : 2.0) / h);
    for (int r = 0; r <= q; ++r) {
      const double nr = physics::region_order(wall, r);
      const double kr = nr * pi / h;
      const double norm = norm_q * std::sqrt((nr == 0.0 ? 1.0 : 2.0) / h);
      const double difference = integrals[q - r];
      const double sum = integrals[nint(nq + nr)];
      const double values = 0.5 * norm * (difference + sum);
      const double slopes = 0.5 * norm * kq * kr * (difference - sum);
      z(q, r) = z(r, q) = scale * (values_weight * values + t.kx2 * slopes);
    }
  }
}

namespace {

// Whether mode p of a section of the given length no longer crosses it (its far end matched),
// `before` the answer for mode p - 1.
bool still_dropped(const PointContext& pc, double beta2, double length, int p, bool before) {
  if (beta2 < 0.0) {
    const double attenuation = std::sqrt(-beta2) * length;  // nepers over the section
    if (pc.options.legacy_drop_rule) return before || (p > 0 && attenuation > 4.0);
    return attenuation > -std::log(pc.options.drop_tolerance);
  }
  return pc.options.legacy_drop_rule ? before : false;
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
    dropped = still_dropped(pc, beta2, length, p, dropped);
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

// Section k on lossy walls as a full two-port of its perfect modes: per lossy mode the even and
// odd parts of the stretch (the semi-infinite guide's admittance for a mode that no longer
// crosses), Y = W diag(.) W^T for each, S = 2 G (G + Y)^-1 - I, and R, T their half sum and
// half difference.
void lossy_section_matrix(const PointContext& pc, int k, Stage& ws, TwoPort& out) {
  const core::LineGeometry& line = pc.line;
  const int m = pc.counts.section_modes[k];
  const double b = line.b[k];
  const double length = line.l[k];
  if (length == 0.0) {
    out.s11.setZero(m, m);
    out.s12.setIdentity(m, m);
    return;
  }
  VectorXcd& even = ws.section_even;
  VectorXcd& odd = ws.section_odd;
  even.resize(m);
  odd.resize(m);
  bool dropped = false;
  for (int p = 0; p < m; ++p) {
    const double beta2 = physics::beta_squared(pc.f_hz, line.a, b, p, pc.options.constants);
    dropped = still_dropped(pc, beta2, length, p, dropped);
    if (dropped) {
      even[p] = odd[p] = lossy_modal_admittance(pc, b, p, physics::TopWall::metal);
    } else {
      const LossyStretch parts = lossy_stretch(pc, b, p, physics::TopWall::metal, length);
      even[p] = parts.even;
      odd[p] = parts.odd;
    }
  }
  lossy_mode_vectors(pc, b, physics::Wall::electric, physics::TopWall::metal, m, ws.section_modes);
  const MatrixXcd& w = ws.section_modes.w;
  const double g = pc.reference;
  // The even part's reflection into s11, the odd part's into s12, then their half sum and half
  // difference in place.
  for (int part = 0; part < 2; ++part) {
    ws.section_scaled.noalias() = w * (part == 0 ? even : odd).asDiagonal();
    ws.section_y.noalias() = ws.section_scaled * w.transpose();
    ws.section_y.diagonal().array() += g;
    ws.star_lu.compute(ws.section_y);
    MatrixXcd& s = part == 0 ? out.s11 : out.s12;
    // Solved from an identity of its own (the scaled modes, no longer needed): the LU's row
    // exchanges in place would take a mask from the heap.
    ws.section_scaled.setIdentity(m, m);
    s.noalias() = ws.star_lu.solve(ws.section_scaled);
    s *= 2.0 * g;
    s.diagonal().array() -= 1.0;
  }
  out.s11 = 0.5 * (out.s11 + out.s12);
  out.s12 = out.s11 - out.s12;
}

}  // namespace velmor::converged::detail
