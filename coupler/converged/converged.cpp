// The converged engine: the line of branch cells and main-line sections of one wall case at S1,
// every internal wave referred to a real positive reference admittance, cascaded by star
// products.
//
// Why a reference admittance instead of the modal admittances: the modal admittance of a mode
// with a TM part is infinite at its cut-off and imaginary below it, so a cell matrix referred to
// it, (Y + Y_cell)^-1 (Y - Y_cell), can be singular. With G real and positive and Y_cell = jB
// lossless, G + jB is always invertible and every scattering matrix is bounded by one.
//
// Why the bordered systems: a branch-region or section mode enters as rank-one terms y v v^T of
// the cell admittance (its even and odd parts). Where |y| is large (the TM pole at cut-off, the
// half-wave resonances) the term goes in as its impedance z = 1/y in a bordered system
// [G + jB, v; -v^T, z], which stays nonsingular at z = 0 (an ideal short); elsewhere it goes
// into B. Both forms are smooth, so the result is smooth through every cut-off.

#include "coupler/converged/converged.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <thread>
#include <limits>
#include <utility>

#include <Eigen/Dense>

#include "coupler/physics/guide_modes.hpp"

namespace velmor::converged {

namespace {

using cd = std::complex<double>;
using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
constexpr cd j_unit{0.0, 1.0};
constexpr double inv_sqrt2 = 0.70710678118654752440;

int nint(double v) { return static_cast<int>(std::floor(v + 0.5)); }

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// A generalized scattering matrix of a two-port with several modes per port.
struct TwoPort {
  MatrixXcd s11, s12, s21, s22;
};

// One term y v v^T of a cell admittance, kept in impedance form z = 1/y.
struct BorderTerm {
  int region_mode;  // -1: a port termination at node `node`
  bool odd;
  int node;
  cd impedance;
};

// The buffers of one stage of the cascade (branch cell j and the section before it). Stage
// sizes are fixed by the mode counts, so after the first point every matrix keeps its size and
// is reused; only a bordered system of a size not met before is allocated.
struct Stage {
  // One bordered system, with its LU, per size met: the size changes with the number of terms
  // in impedance form, and each size is allocated once.
  struct Bordered {
    MatrixXcd system, rhs, solution;
    Eigen::PartialPivLU<MatrixXcd> lu;
  };
  std::map<Eigen::Index, Bordered> bordered_by_size;
  Eigen::PartialPivLU<MatrixXcd> star_lu;
  MatrixXd b_real, scaled_left, scaled_right;
  VectorXd eta_even, eta_odd, g;
  VectorXcd shunt, rho, tau;
  MatrixXcd h, t21, t22, a12d11, product;
  MatrixXcd section_t22, section_product;  // the same for the join through the section
  TwoPort cell, after_section, running;
  // The termination of a half line at the plane S2: its reflection matrix, and the solve of the
  // multiple reflections against it.
  // The inner cells' real form (see inner_cell_scattering).
  MatrixXd m_real, p_real, q_real, border_vectors, pv, qv;
  Eigen::LLT<MatrixXd> cholesky;
  MatrixXcd inverse, w, wt, schur, schur_solution;
  Eigen::PartialPivLU<MatrixXcd> schur_lu;
  MatrixXcd termination, termination_h, termination_product;
  VectorXcd termination_rhs, termination_diagonal;
  Eigen::PartialPivLU<MatrixXcd> termination_lu;
  std::vector<BorderTerm> border;
  std::vector<int> ext_left, ext_right, ext;  // nodes that are ports of the cell
};

}  // namespace

struct Workspace::Impl {
  std::vector<Stage> stages;
};

Workspace::Workspace() : impl_(new Impl) {}
Workspace::~Workspace() { delete impl_; }
Workspace::Workspace(Workspace&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
Workspace& Workspace::operator=(Workspace&& o) noexcept {
  std::swap(impl_, o.impl_);
  return *this;
}

struct LineAnalysis::Tables {
  core::LineGeometry line;
  EngineOptions options;
  ModeCounts counts;
  // coupling[w][k]: overlap of the modes of line section k (rows) with the branch-region modes
  // of wall case w (columns), w = 0 electric, 1 magnetic.
  std::array<std::vector<MatrixXd>, 2> coupling;
  // The line and its counts are their own mirror image about S2 (every section, branch and
  // count equal to its mirror's): then the even and odd halves about S2 give the line with half
  // the cascade.
  bool mirror_symmetric = false;
};

InputStatus check_input(const core::LineGeometry& line, const EngineOptions& options) {
  const std::size_t n = line.h.size();
  if (n < 1 || line.b.size() != n + 1 || line.l.size() != n + 1) return InputStatus::bad_dimensions;
  if (!finite_positive(line.a) || !finite_positive(line.t)) return InputStatus::bad_dimensions;
  for (std::size_t k = 0; k <= n; ++k) {
    if (!finite_positive(line.b[k]) || line.b[k] > line.t) return InputStatus::bad_dimensions;
    if (!std::isfinite(line.l[k]) || line.l[k] < 0.0) return InputStatus::bad_dimensions;
  }
  for (double h : line.h) {
    if (!finite_positive(h)) return InputStatus::bad_dimensions;
  }
  if (options.fixed_counts) {
    const ModeCounts& c = *options.fixed_counts;
    if (c.section_modes.size() != n + 1 || c.branch_modes < 1) return InputStatus::bad_counts;
    for (int m : c.section_modes) {
      if (m < 1) return InputStatus::bad_counts;
    }
  } else if (!finite_positive(options.density)) {
    return InputStatus::bad_density;
  }
  return InputStatus::ok;
}

ModeCounts counts_for_density(const core::LineGeometry& line, double density) {
  // The branch regions, the tallest guides, set the scale: nint(10 density t / a) modes. Each
  // section then keeps at least as many modes per height as the region it opens into (its
  // highest transverse wavenumber at or above the region's): with fewer, the field at the step
  // edge is under-resolved on the section side and the results zig-zag as the rounding changes
  // from one density to the next; with this choice they converge steadily.
  ModeCounts c;
  c.branch_modes = std::max(1, nint(10.0 * density * line.t / line.a));
  for (double b : line.b) {
    const double proportional = c.branch_modes * b / line.t;
    c.section_modes.push_back(std::max(1, static_cast<int>(std::ceil(proportional - 1e-9))));
  }
  return c;
}

LineAnalysis::LineAnalysis(const core::LineGeometry& line, const EngineOptions& options)
    : tables_(new Tables) {
  Tables& tb = *tables_;
  tb.line = line;
  tb.options = options;
  tb.counts = options.fixed_counts ? *options.fixed_counts : counts_for_density(line, options.density);
  const int nb = tb.counts.branch_modes;
  for (int w = 0; w < 2; ++w) {
    const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
    for (std::size_t k = 0; k < line.b.size(); ++k) {
      const int m = tb.counts.section_modes[k];
      MatrixXd c(m, nb);
      for (int p = 0; p < m; ++p) {
        for (int q = 0; q < nb; ++q) c(p, q) = physics::step_overlap(line.b[k], line.t, wall, p, q);
      }
      tb.coupling[w].push_back(std::move(c));
    }
  }
  auto mirrored = [](auto v) {
    std::reverse(v.begin(), v.end());
    return v;
  };
  tb.mirror_symmetric = line.branch_count() >= 2 && line.b == mirrored(line.b) && line.l == mirrored(line.l) &&
                        line.h == mirrored(line.h) && tb.counts.section_modes == mirrored(tb.counts.section_modes);
}

LineAnalysis::~LineAnalysis() { delete tables_; }
LineAnalysis::LineAnalysis(LineAnalysis&& o) noexcept : tables_(o.tables_) { o.tables_ = nullptr; }
LineAnalysis& LineAnalysis::operator=(LineAnalysis&& o) noexcept {
  std::swap(tables_, o.tables_);
  return *this;
}
const ModeCounts& LineAnalysis::counts() const { return tables_->counts; }
const core::LineGeometry& LineAnalysis::line() const { return tables_->line; }
const EngineOptions& LineAnalysis::options() const { return tables_->options; }

namespace {

// Everything of one frequency point that both wall cases share.
struct PointContext {
  const core::LineGeometry& line;
  const EngineOptions& options;
  const ModeCounts& counts;
  double f_hz;
  double reference;  // G of every internal wave: the free-space admittance sqrt(eps0/mu0), S
  double port_admittance;  // modal admittance of the fundamental mode of the port guides, S
};

// Even and odd parts of branch-region mode q of wall case `wall` as the length h_j of uniform
// guide under branch j.
physics::StretchParts region_mode_parts(const PointContext& pc, physics::Wall wall, int q, int j) {
  const core::LineGeometry& line = pc.line;
  const physics::Constants& kc = pc.options.constants;
  const double nu = physics::region_order(wall, q);
  const double beta2 = physics::beta_squared(pc.f_hz, line.a, line.t, nu, kc);
  const double u = physics::admittance_numerator(pc.f_hz, line.a, line.t, nu, beta2, kc);
  return physics::stretch_parts(u, beta2, line.h[j]);
}

// Reflection of a reference admittance G against y = j numerator / denominator:
// (G - y) / (G + y), bounded by one for every lossless y, finite where y is infinite.
cd reflection(double g, const physics::ImaginaryRatio& y) {
  const cd num{g * y.denominator, -y.numerator};
  const cd den{g * y.denominator, y.numerator};
  return num / den;
}

// The scattering matrix of main-line section k (1 <= k <= N-1), referred to G at both ends:
// diagonal, rho on the reflections and tau on the transmissions.
void section_matrix(const PointContext& pc, int k, VectorXcd& rho, VectorXcd& tau) {
  const core::LineGeometry& line = pc.line;
  const physics::Constants& kc = pc.options.constants;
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
    const double beta2 = physics::beta_squared(pc.f_hz, line.a, b, p, kc);
    const double u = physics::admittance_numerator(pc.f_hz, line.a, b, p, beta2, kc);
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


// The scattering matrix of an inner branch cell, every node referred to the same G = g, from its
// real susceptance ws.b_real = B and its terms in impedance form ws.border (region modes only):
// S = 2 g X - I with X solving [A, V; -V^T, Z] [X; Y] = [I; 0], A = g I + j B, V the terms'
// vectors, Z their impedances. B is real symmetric, so A^-1 = (g I - j B) M^-1 with the real
// M = g^2 I + B^2, positive definite and well conditioned (|B| <= 2 g: every large term is in
// impedance form): one real Cholesky factorisation instead of a complex LU, and real solves.
// The terms then enter by the Schur complement K = Z + V^T A^-1 V: X = A^-1 - W K^-1 W^T with
// W = A^-1 V (A is symmetric).
void inner_cell_scattering(double g, const MatrixXd& cl, const MatrixXd& cr, Stage& ws, TwoPort& out) {
  const MatrixXd& b = ws.b_real;
  const Eigen::Index ml = cl.rows(), mr = cr.rows(), n = ml + mr;
  const Eigen::Index nz = static_cast<Eigen::Index>(ws.border.size());
  ws.m_real.noalias() = b * b;
  ws.m_real.diagonal().array() += g * g;
  ws.cholesky.compute(ws.m_real);
  ws.p_real.setIdentity(n, n);
  ws.cholesky.solveInPlace(ws.p_real);  // M^-1
  ws.q_real = b;
  ws.cholesky.solveInPlace(ws.q_real);  // M^-1 B
  MatrixXcd& x = ws.inverse;  // A^-1 = g M^-1 - j M^-1 B
  x.resize(n, n);
  x.real() = g * ws.p_real;
  x.imag() = -ws.q_real;
  if (nz > 0) {
    MatrixXd& v = ws.border_vectors;
    v.resize(n, nz);
    for (Eigen::Index i = 0; i < nz; ++i) {
      const BorderTerm& t = ws.border[static_cast<std::size_t>(i)];
      const double sign = t.odd ? -1.0 : 1.0;
      v.col(i).head(ml) = inv_sqrt2 * cl.col(t.region_mode);
      v.col(i).tail(mr) = (sign * inv_sqrt2) * cr.col(t.region_mode);
    }
    ws.pv.noalias() = ws.p_real * v;
    ws.qv.noalias() = ws.q_real * v;
    MatrixXcd& w = ws.w;
    w.resize(n, nz);
    w.real() = g * ws.pv;
    w.imag() = -ws.qv;
    MatrixXcd& k = ws.schur;
    k.resize(nz, nz);
    k.real().noalias() = v.transpose() * w.real();
    k.imag().noalias() = v.transpose() * w.imag();
    for (Eigen::Index i = 0; i < nz; ++i) k(i, i) += ws.border[static_cast<std::size_t>(i)].impedance;
    ws.schur_lu.compute(k);
    ws.wt = w.transpose();
    ws.schur_solution.noalias() = ws.schur_lu.solve(ws.wt);
    x.noalias() -= w * ws.schur_solution;
  }
  // S = 2 g X - I, in its four blocks.
  out.s11 = (2.0 * g) * x.topLeftCorner(ml, ml);
  out.s11.diagonal().array() -= 1.0;
  out.s12 = (2.0 * g) * x.topRightCorner(ml, mr);
  out.s21 = (2.0 * g) * x.bottomLeftCorner(mr, ml);
  out.s22 = (2.0 * g) * x.bottomRightCorner(mr, mr);
  out.s22.diagonal().array() -= 1.0;
}

// The scattering matrix of branch cell j (between line sections j and j + 1) of wall case w,
// referred to G at every internal node and to the port admittance at the fundamental of a port
// guide; the higher modes of a port guide are terminated in their own modal admittance and are
// not ports of the result.
void cell_matrix(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int j, Stage& ws, TwoPort& out) {
  const core::LineGeometry& line = pc.line;
  const physics::Constants& kc = pc.options.constants;
  const int n_branches = line.branch_count();
  const int sl = j, sr = j + 1;
  const MatrixXd& cl = tb.coupling[w][sl];
  const MatrixXd& cr = tb.coupling[w][sr];
  const int ml = static_cast<int>(cl.rows()), mr = static_cast<int>(cr.rows());
  const int n = ml + mr;
  const int nb = static_cast<int>(cl.cols());
  const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
  const bool left_port = j == 0, right_port = j == n_branches - 1;

  // Region modes as lengths h_j of uniform guide, even and odd parts.
  VectorXd& eta_even = ws.eta_even;
  VectorXd& eta_odd = ws.eta_odd;
  eta_even.setZero(nb);
  eta_odd.setZero(nb);
  std::vector<BorderTerm>& border = ws.border;
  border.clear();
  for (int q = 0; q < nb; ++q) {
    const physics::StretchParts parts = region_mode_parts(pc, wall, q, j);
    for (int odd = 0; odd < 2; ++odd) {
      const physics::ImaginaryRatio& y = odd ? parts.odd : parts.even;
      if (std::abs(y.numerator) <= pc.reference * std::abs(y.denominator)) {
        (odd ? eta_odd : eta_even)[q] = y.numerator / y.denominator;
      } else {
        border.push_back({q, odd == 1, -1, cd(0.0, -y.denominator / y.numerator)});
      }
    }
  }

  // Reference admittances and port terminations of the nodes: left nodes 0 ... ml-1 are the
  // modes of section sl, right nodes ml ... n-1 those of section sr.
  VectorXd& g = ws.g;
  g.resize(n);
  VectorXcd& shunt = ws.shunt;
  shunt.setZero(n);
  std::vector<int>& ext_left = ws.ext_left;
  std::vector<int>& ext_right = ws.ext_right;
  ext_left.clear();
  ext_right.clear();
  auto set_side = [&](int first, int count, int section, bool port, std::vector<int>& ext) {
    for (int p = 0; p < count; ++p) {
      const int node = first + p;
      if (!port) {
        g[node] = pc.reference;
        ext.push_back(node);
      } else if (p == 0) {
        g[node] = pc.port_admittance;
        ext.push_back(node);
      } else {
        // Terminated in the semi-infinite port guide: y = U / beta, infinite at the cut-off of a
        // mode with a TM part (then an ideal short, z = beta / U = 0).
        g[node] = 0.0;
        const double beta2 = physics::beta_squared(pc.f_hz, line.a, line.b[section], p, kc);
        const double u = physics::admittance_numerator(pc.f_hz, line.a, line.b[section], p, beta2, kc);
        const cd beta = physics::propagation_constant(beta2);
        if (std::abs(u) <= pc.reference * std::abs(beta)) {
          shunt[node] = u / beta;
        } else {
          border.push_back({-1, false, node, beta / u});
        }
      }
    }
  };
  set_side(0, ml, sl, left_port, ext_left);
  set_side(ml, mr, sr, right_port, ext_right);

  // B = (1/2) [Cl (ye+yo) Cl^T, Cl (ye-yo) Cr^T; Cr (ye-yo) Cl^T, Cr (ye+yo) Cr^T] / j
  // eta_even and eta_odd become the weights of the blocks, (ye+yo)/2 and (ye-yo)/2.
  eta_even = 0.5 * (eta_even + eta_odd);
  eta_odd = eta_even - eta_odd;
  const VectorXd& sum = eta_even;
  const VectorXd& diff = eta_odd;
  MatrixXd& b = ws.b_real;
  b.resize(n, n);
  ws.scaled_left.noalias() = cl * sum.asDiagonal();
  b.topLeftCorner(ml, ml).noalias() = ws.scaled_left * cl.transpose();
  ws.scaled_right.noalias() = cr * sum.asDiagonal();
  b.bottomRightCorner(mr, mr).noalias() = ws.scaled_right * cr.transpose();
  ws.scaled_left.noalias() = cl * diff.asDiagonal();
  b.topRightCorner(ml, mr).noalias() = ws.scaled_left * cr.transpose();
  b.bottomLeftCorner(mr, ml) = b.topRightCorner(ml, mr).transpose();

  const int nz = static_cast<int>(border.size());
  if (!left_port && !right_port) {
    inner_cell_scattering(pc.reference, cl, cr, ws, out);
    return;
  }
  const int size = n + nz;
  Stage::Bordered& solver = ws.bordered_by_size[size];
  MatrixXcd& sys = solver.system;
  sys.setZero(size, size);
  sys.topLeftCorner(n, n) = j_unit * b.cast<cd>();
  for (int r = 0; r < n; ++r) sys(r, r) += g[r] + shunt[r];
  for (int i = 0; i < nz; ++i) {
    const BorderTerm& t = border[i];
    const int col = n + i;
    if (t.region_mode < 0) {
      sys(t.node, col) = 1.0;
      sys(col, t.node) = -1.0;
    } else {
      const double sign = t.odd ? -1.0 : 1.0;
      for (int r = 0; r < ml; ++r) {
        sys(r, col) = inv_sqrt2 * cl(r, t.region_mode);
        sys(col, r) = -sys(r, col);
      }
      for (int r = 0; r < mr; ++r) {
        sys(ml + r, col) = sign * inv_sqrt2 * cr(r, t.region_mode);
        sys(col, ml + r) = -sys(ml + r, col);
      }
    }
    sys(col, col) = t.impedance;
  }

  // b = 2 (system^-1)[:, e] G_e - a for a unit wave a at external node e.
  const int el = static_cast<int>(ext_left.size()), er = static_cast<int>(ext_right.size());
  const int ne = el + er;
  MatrixXcd& rhs = solver.rhs;
  rhs.setZero(size, ne);
  std::vector<int>& ext = ws.ext;
  ext.assign(ext_left.begin(), ext_left.end());
  ext.insert(ext.end(), ext_right.begin(), ext_right.end());
  for (int c = 0; c < ne; ++c) rhs(ext[c], c) = 2.0 * g[ext[c]];
  solver.lu.compute(sys);
  solver.solution.noalias() = solver.lu.solve(rhs);
  const MatrixXcd& x = solver.solution;
  out.s11.resize(el, el);
  out.s12.resize(el, er);
  out.s21.resize(er, el);
  out.s22.resize(er, er);
  for (int c = 0; c < ne; ++c) {
    for (int r = 0; r < ne; ++r) {
      cd v = x(ext[r], c) - (r == c ? 1.0 : 0.0);
      if (r < el) {
        (c < el ? out.s11(r, c) : out.s12(r, c - el)) = v;
      } else {
        (c < el ? out.s21(r - el, c) : out.s22(r - el, c - el)) = v;
      }
    }
  }
}

// out := a * section (diagonal rho, tau): the waves cross the section, with the multiple
// reflections between a's port 2 and the section's ends summed by one LU solve.
void join_section(const TwoPort& a, const VectorXcd& rho, const VectorXcd& tau, Stage& ws, TwoPort& out) {
  const Eigen::Index n = rho.size();
  ws.h.setIdentity(n, n);
  ws.h.noalias() -= a.s22 * rho.asDiagonal();
  ws.star_lu.compute(ws.h);
  ws.t21.noalias() = ws.star_lu.solve(a.s21);
  ws.section_product.noalias() = a.s22 * tau.asDiagonal();
  ws.section_t22.noalias() = ws.star_lu.solve(ws.section_product);
  ws.a12d11.noalias() = a.s12 * rho.asDiagonal();
  out.s11 = a.s11;
  out.s11.noalias() += ws.a12d11 * ws.t21;
  out.s12.noalias() = a.s12 * tau.asDiagonal();
  out.s12.noalias() += ws.a12d11 * ws.section_t22;
  out.s21.noalias() = tau.asDiagonal() * ws.t21;
  out.s22.noalias() = tau.asDiagonal() * ws.section_t22;
  out.s22.diagonal() += rho;
}

// out := a * d, the star product of two two-ports joined port 2 to port 1.
void join_cell(const TwoPort& a, const TwoPort& d, Stage& ws, TwoPort& out) {
  const Eigen::Index n = a.s22.rows();
  ws.h.setIdentity(n, n);
  ws.h.noalias() -= a.s22 * d.s11;
  ws.star_lu.compute(ws.h);
  ws.t21.noalias() = ws.star_lu.solve(a.s21);
  ws.product.noalias() = a.s22 * d.s12;
  ws.t22.noalias() = ws.star_lu.solve(ws.product);
  ws.a12d11.noalias() = a.s12 * d.s11;
  out.s11 = a.s11;
  out.s11.noalias() += ws.a12d11 * ws.t21;
  out.s12.noalias() = a.s12 * d.s12;
  out.s12.noalias() += ws.a12d11 * ws.t22;
  out.s21.noalias() = d.s21 * ws.t21;
  out.s22 = d.s22;
  out.s22.noalias() += d.s21 * ws.t22;
}

// The reflection matrix, referred to G, of the left half of the inner branch cell j (0 < j < N-1)
// of wall case w, closed at its middle plane by a magnetic wall (even: every region mode sees its
// even part ye) or an electric wall (odd: yo). Used where the line is its own mirror image, so
// that the cell's two sides are alike.
void half_cell_reflection(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int j, bool odd,
                          Stage& ws, MatrixXcd& out) {
  const MatrixXd& cl = tb.coupling[w][j];
  const int ml = static_cast<int>(cl.rows());
  const int nb = static_cast<int>(cl.cols());
  const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
  const double g = pc.reference;
  VectorXd& eta = ws.eta_even;
  eta.setZero(nb);
  std::vector<BorderTerm>& border = ws.border;
  border.clear();
  for (int q = 0; q < nb; ++q) {
    const physics::StretchParts parts = region_mode_parts(pc, wall, q, j);
    const physics::ImaginaryRatio& y = odd ? parts.odd : parts.even;
    if (std::abs(y.numerator) <= g * std::abs(y.denominator)) {
      eta[q] = y.numerator / y.denominator;
    } else {
      border.push_back({q, odd, -1, cd(0.0, -y.denominator / y.numerator)});
    }
  }
  MatrixXd& b = ws.b_real;
  ws.scaled_left.noalias() = cl * eta.asDiagonal();
  b.noalias() = ws.scaled_left * cl.transpose();
  const int nz = static_cast<int>(border.size());
  const int size = ml + nz;
  Stage::Bordered& solver = ws.bordered_by_size[size];
  MatrixXcd& sys = solver.system;
  sys.setZero(size, size);
  sys.topLeftCorner(ml, ml) = j_unit * b.cast<cd>();
  for (int r = 0; r < ml; ++r) sys(r, r) += g;
  for (int i = 0; i < nz; ++i) {
    const int col = ml + i;
    for (int r = 0; r < ml; ++r) {
      sys(r, col) = cl(r, border[i].region_mode);
      sys(col, r) = -sys(r, col);
    }
    sys(col, col) = border[i].impedance;
  }
  MatrixXcd& rhs = solver.rhs;
  rhs.setZero(size, ml);
  for (int c = 0; c < ml; ++c) rhs(c, c) = 2.0 * g;
  solver.lu.compute(sys);
  solver.solution.noalias() = solver.lu.solve(rhs);
  out = solver.solution.topRows(ml);
  out.diagonal().array() -= 1.0;
}

// The reflection at port 1 of the two-port a closed at its port 2 by the reflection matrix r
// (dense, or diagonal: DiagonalWrapper): a11 + a12 r (I - a22 r)^-1 a21 (a has one mode at port 1).
template <class Reflection>
cd terminated(const TwoPort& a, const Reflection& r, Stage& ws) {
  const Eigen::Index n = a.s22.rows();
  ws.termination_h.setIdentity(n, n);
  ws.termination_h.noalias() -= a.s22 * r;
  ws.termination_lu.compute(ws.termination_h);
  ws.termination_rhs.noalias() = ws.termination_lu.solve(a.s21.col(0));
  ws.termination_product.noalias() = a.s12 * r;
  return a.s11(0, 0) + (ws.termination_product * ws.termination_rhs)(0, 0);
}

// Branch cells 0 ... count - 1 of wall case w joined through the sections between them, from
// port 1 on: the structure up to cell j stands in ws.stages[j].running.
void cascade_cells(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int count, Workspace::Impl& ws) {
  const int n_branches = pc.line.branch_count();
  if (static_cast<int>(ws.stages.size()) != n_branches) ws.stages.resize(n_branches);
  cell_matrix(pc, tb, w, 0, ws.stages[0], ws.stages[0].running);
  for (int j = 1; j < count; ++j) {
    Stage& st = ws.stages[j];
    section_matrix(pc, j, st.rho, st.tau);
    join_section(ws.stages[j - 1].running, st.rho, st.tau, st, st.after_section);
    cell_matrix(pc, tb, w, j, st, st.cell);
    join_cell(st.after_section, st.cell, st, st.running);
  }
}

// The line of wall case w from its halves about S2 (a mirror-symmetric line): the even half
// (magnetic wall at S2) reflects ge, the odd half (electric wall) go, and the line has
// s11 = s22 = (ge + go) / 2, s12 = (ge - go) / 2. The plane S2 lies in the middle section
// (an even number of branches) or in the middle branch (an odd number).
std::array<cd, 3> mirrored_line_case(const PointContext& pc, const LineAnalysis::Tables& tb, int w, Workspace::Impl& ws) {
  const int n_branches = pc.line.branch_count();
  const int half = n_branches / 2;
  cascade_cells(pc, tb, w, half, ws);
  Stage& middle = ws.stages[half];
  std::array<cd, 2> reflections;
  if (n_branches % 2 == 0) {
    // Section `half` holds S2: each of its modes is closed by its own even or odd part.
    section_matrix(pc, half, middle.rho, middle.tau);
    for (int odd = 0; odd < 2; ++odd) {
      // rho + tau and rho - tau: the mode's even and odd parts as reflections.
      if (odd) {
        middle.termination_diagonal = middle.rho - middle.tau;
      } else {
        middle.termination_diagonal = middle.rho + middle.tau;
      }
      reflections[odd] = terminated(ws.stages[half - 1].running, middle.termination_diagonal.asDiagonal(), middle);
    }
  } else {
    // Branch `half` holds S2: the waves cross section `half` and meet the half cell.
    section_matrix(pc, half, middle.rho, middle.tau);
    join_section(ws.stages[half - 1].running, middle.rho, middle.tau, middle, middle.after_section);
    for (int odd = 0; odd < 2; ++odd) {
      half_cell_reflection(pc, tb, w, half, odd == 1, middle, middle.termination);
      reflections[odd] = terminated(middle.after_section, middle.termination, middle);
    }
  }
  const cd sum = 0.5 * (reflections[0] + reflections[1]);
  return {sum, 0.5 * (reflections[0] - reflections[1]), sum};
}

// The whole line of wall case w: 1 x 1 blocks, port 1 and port 3 fundamentals.
std::array<cd, 3> line_case(const PointContext& pc, const LineAnalysis::Tables& tb, int w, Workspace::Impl& ws) {
  if (tb.mirror_symmetric) return mirrored_line_case(pc, tb, w, ws);
  const int n_branches = pc.line.branch_count();
  cascade_cells(pc, tb, w, n_branches, ws);
  const TwoPort& run = ws.stages[n_branches - 1].running;
  return {run.s11(0, 0), run.s12(0, 0), run.s22(0, 0)};
}

}  // namespace

core::PointResult LineAnalysis::compute(double f_hz, Workspace& workspace) const {
  const Tables& tb = *tables_;
  const physics::Constants& kc = tb.options.constants;
  core::PointResult r;
  r.f_hz = f_hz;
  const double beta2_port = physics::beta_squared(f_hz, tb.line.a, tb.line.b[0], 0.0, kc);
  if (!(beta2_port > 0.0)) {
    r.computed = false;
    return r;
  }
  const double beta_port = std::sqrt(beta2_port);
  const double omega = 2.0 * kc.pi * f_hz;
  const PointContext pc{tb.line, tb.options, tb.counts, f_hz, std::sqrt(kc.eps0 / kc.mu0),
                        beta_port / (omega * kc.mu0)};
  Workspace::Impl& ws = workspace.impl();
  const std::array<cd, 3> e = line_case(pc, tb, 0, ws);
  const std::array<cd, 3> m = line_case(pc, tb, 1, ws);
  // The network is formed in the exp(-j omega t) convention of the legacy engine; the report
  // gives the conjugates, as the legacy report does.
  r.s1 = {std::conj(0.5 * (e[0] + m[0])), std::conj(0.5 * (e[0] - m[0])), std::conj(0.5 * (e[1] + m[1])),
          std::conj(0.5 * (e[1] - m[1]))};
  r.s3 = {std::conj(0.5 * (e[2] + m[2])), std::conj(0.5 * (e[2] - m[2]))};
  r.port_wavelengths = tb.line.l[0] * beta_port / (2.0 * kc.pi);
  r.computed = true;
  return r;
}

namespace {

// sweep, telling on_point (if set) of every point computed.
std::vector<core::PointResult> sweep_told(const core::LineGeometry& line, std::span<const double> f_hz,
                                          const EngineOptions& options, int threads,
                                          const std::function<void()>& on_point,
                                          const core::Cancellation* cancel = nullptr) {
  const LineAnalysis analysis(line, options);
  std::vector<core::PointResult> out(f_hz.size());
  const int workers = std::max(1, std::min<int>(threads, static_cast<int>(f_hz.size())));
  // Points are dealt out in a fixed pattern and each is computed alone, so the results do not
  // depend on the number of workers.
  auto work = [&](int first) {
    Workspace ws;
    for (std::size_t i = static_cast<std::size_t>(first); i < f_hz.size(); i += static_cast<std::size_t>(workers)) {
      if (cancel != nullptr && cancel->requested()) return;
      out[i] = analysis.compute(f_hz[i], ws);
      if (on_point) on_point();
    }
  };
  if (workers == 1) {
    work(0);
    return out;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < workers; ++t) pool.emplace_back(work, t);
  for (std::thread& t : pool) t.join();
  return out;
}

}  // namespace

std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                     const EngineOptions& options, int threads) {
  return sweep_told(line, f_hz, options, threads, {});
}

namespace {

using Six = std::array<cd, 6>;

Six six_of(const core::PointResult& p) { return {p.s1[0], p.s1[1], p.s1[2], p.s1[3], p.s3[0], p.s3[1]}; }

core::PointResult with_six(core::PointResult p, const Six& v) {
  for (int k = 0; k < 4; ++k) p.s1[k] = v[k];
  for (int k = 0; k < 2; ++k) p.s3[k] = v[4 + k];
  return p;
}

Six minus(const Six& x, const Six& y) {
  Six d;
  for (int k = 0; k < 6; ++k) d[k] = x[k] - y[k];
  return d;
}

double largest_entry(const Six& v) {
  double m = 0.0;
  for (const cd& x : v) m = std::max(m, std::abs(x));
  return m;
}

// Cosine of the angle between two changes of the six values, as real vectors of twelve entries.
double alignment(const Six& x, const Six& y) {
  double dot = 0.0, nx = 0.0, ny = 0.0;
  for (int k = 0; k < 6; ++k) {
    dot += x[k].real() * y[k].real() + x[k].imag() * y[k].imag();
    nx += std::norm(x[k]);
    ny += std::norm(y[k]);
  }
  return nx > 0.0 && ny > 0.0 ? dot / std::sqrt(nx * ny) : 0.0;
}

// Worst relative departure of a section's count from the branch-region count scaled by the
// height ratio, max over k of |N_k - Nb b_k / t| / (Nb b_k / t).
double ratio_mismatch(const core::LineGeometry& line, const ModeCounts& c) {
  double worst = 0.0;
  for (std::size_t k = 0; k < line.b.size(); ++k) {
    const double ideal = c.branch_modes * line.b[k] / line.t;
    worst = std::max(worst, std::abs(c.section_modes[k] - ideal) / ideal);
  }
  return worst;
}

ModeCounts nearest_ratio_counts(const core::LineGeometry& line, int branch_modes) {
  ModeCounts c;
  c.branch_modes = branch_modes;
  for (double b : line.b) c.section_modes.push_back(std::max(1, nint(branch_modes * b / line.t)));
  return c;
}

ModeCounts times(const ModeCounts& base, int m) {
  ModeCounts c = base;
  c.branch_modes *= m;
  for (int& n : c.section_modes) n *= m;
  return c;
}

// The base of the ladder of counts: every rung is an integer multiple of it, so the counts of all
// guides keep one fixed ratio and the results converge smoothly in the multiple. The ratio of a
// section's count to the branch regions' should be that of the heights, b_k / t (equal highest
// transverse wavenumbers on both sides of each step, as the edge condition wants): a ratio off by
// a fraction e leaves an error that falls only like e / N and that no extrapolation in 1/N^2
// removes. The base is the smallest branch-region count from the start density on (up to four
// times it, and small enough for three rungs under the cap) whose rounded section counts come
// within max(2 %, 1.5 times the best) of the ratios.
ModeCounts ladder_base(const core::LineGeometry& line, double start_density, int cap) {
  const int lowest = std::max(1, std::min(std::max(4, nint(10.0 * start_density * line.t / line.a)), cap / 3));
  const int highest = std::max(lowest, std::min(4 * lowest, cap / 3));
  double best = std::numeric_limits<double>::infinity();
  for (int nb = lowest; nb <= highest; ++nb) best = std::min(best, ratio_mismatch(line, nearest_ratio_counts(line, nb)));
  const double accepted = std::max(0.02, 1.5 * best);
  for (int nb = lowest; nb <= highest; ++nb) {
    const ModeCounts c = nearest_ratio_counts(line, nb);
    if (ratio_mismatch(line, c) <= accepted) return c;
  }
  return nearest_ratio_counts(line, lowest);
}

// g(p) = (m0^-p - m1^-p) / (m1^-p - m2^-p): the ratio of successive changes of a sequence
// S_inf + C m^-p at the multiples m0 < m1 < m2. Increasing in p.
double change_ratio(double m0, double m1, double m2, double p) {
  return (std::pow(m0, -p) - std::pow(m1, -p)) / (std::pow(m1, -p) - std::pow(m2, -p));
}

// The order p in [low, high] with change_ratio(p) = observed, by bisection; clamped at the ends.
double observed_order(double m0, double m1, double m2, double observed, double low, double high) {
  if (!(observed > change_ratio(m0, m1, m2, low))) return low;
  if (!(observed < change_ratio(m0, m1, m2, high))) return high;
  for (int it = 0; it < 60; ++it) {
    const double mid = 0.5 * (low + high);
    (change_ratio(m0, m1, m2, mid) < observed ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

}  // namespace

ConvergedSweep sweep_to_accuracy(const core::LineGeometry& line, std::span<const double> f_hz,
                                 const AccuracyOptions& options) {
  // The rungs are multiples m = 1, 2, 3, ... of one base set of counts. With the ratios fixed the
  // results of a point form a smooth sequence S_m = S_inf + C m^-p + ..., p about 2 (the edge
  // singularities of the field at the E-plane steps keep it algebraic), and Richardson
  // extrapolation from the last two rungs, E_m = S_m + (S_m - S_(m-1)) / ((m / (m-1))^p - 1),
  // removes the leading term. p is observed over the sweep from the last three rungs.
  //
  // A point is extrapolated only where the sweep's order is near two and the point's own
  // sequence follows that law: its last two changes point the same way in the twelve real
  // dimensions of the six S-parameters (cosine above 0.9) and its own order is within 0.3 of the
  // sweep's. What the law leaves is mostly of first order (the rounded count ratios leave a part
  // like e / m), and of first order its size is the difference between the last two extrapolants
  // over (m / (m-1) - 1), which is the estimate, never below a fifth of the last correction. Elsewhere
  // the point keeps the densest result, with the estimate of its own order (between one and the
  // sweep's), never below the previous change scaled by the same law: a sequence whose last step
  // happened to be small is judged by the step before.
  constexpr double min_order = 1.0, max_order = 3.0, default_order = 2.0;
  // Below this sweep order the first-order part left by the rounded count ratios is not small
  // beside the second-order law, and no point is extrapolated.
  constexpr double min_extrapolated_order = 1.7;
  ConvergedSweep result;
  EngineOptions engine;
  engine.constants = options.constants;
  const int cap = std::max(1, static_cast<int>(std::floor(10.0 * options.max_density * line.t / line.a + 1e-9)));
  const ModeCounts base = ladder_base(line, options.start_density, cap);
  const double density_per_mode = line.a / (10.0 * line.t);
  std::vector<std::vector<Six>> runs;  // the last three rungs
  std::vector<int> multiples;
  std::vector<core::PointResult> densest;
  const std::size_t n = f_hz.size();
  for (int m = 1; m * base.branch_modes <= cap || m == 1; ++m) {
    engine.fixed_counts = times(base, m);
    if (options.on_rung) options.on_rung(m, n);
    densest = sweep_told(line, f_hz, engine, options.threads, options.on_point, options.cancel);
    if (options.cancel != nullptr && options.cancel->requested()) break;
    std::vector<Six> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = six_of(densest[i]);
    runs.push_back(std::move(values));
    multiples.push_back(m);
    if (runs.size() > 3) {
      runs.erase(runs.begin());
      multiples.erase(multiples.begin());
    }
    result.density = m * base.branch_modes * density_per_mode;
    result.counts = *engine.fixed_counts;
    result.densities_tried.push_back(result.density);
    if (runs.size() < 3) continue;

    const double m0 = multiples[0], m1 = multiples[1], m2 = multiples[2];
    std::vector<Six> before(n), now(n);
    std::vector<double> orders;  // of the points whose values change
    for (std::size_t i = 0; i < n; ++i) {
      before[i] = minus(runs[1][i], runs[0][i]);
      now[i] = minus(runs[2][i], runs[1][i]);
      const double d_now = largest_entry(now[i]), d_before = largest_entry(before[i]);
      if (d_now > 0.0) orders.push_back(observed_order(m0, m1, m2, d_before / d_now, min_order, max_order));
    }
    // The order of the sweep: the median of the points' own, so that a few slow points (near a
    // cut-off) do not set the law for the rest.
    double order = default_order;
    if (!orders.empty()) {
      std::nth_element(orders.begin(), orders.begin() + orders.size() / 2, orders.end());
      order = orders[orders.size() / 2];
    }
    const double gain_now = 1.0 / (std::pow(m2 / m1, order) - 1.0);
    const double gain_before = 1.0 / (std::pow(m1 / m0, order) - 1.0);
    result.points.resize(n);
    result.point_errors.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double d_now = largest_entry(now[i]), d_before = largest_entry(before[i]);
      if (d_now == 0.0 && d_before == 0.0) {  // nothing changes (a point not computed)
        result.points[i] = densest[i];
        continue;
      }
      const double own_order = d_now > 0.0 ? observed_order(m0, m1, m2, d_before / d_now, min_order, max_order)
                                           : max_order;
      const bool regular = order >= min_extrapolated_order && alignment(now[i], before[i]) > 0.9 &&
                           std::abs(own_order - order) <= 0.3;
      if (regular) {
        Six latest, previous;
        for (int k = 0; k < 6; ++k) {
          latest[k] = runs[2][i][k] + gain_now * now[i][k];
          previous[k] = runs[1][i][k] + gain_before * before[i][k];
        }
        result.points[i] = with_six(densest[i], latest);
        result.point_errors[i] =
            std::max(largest_entry(minus(latest, previous)) / (m2 / m1 - 1.0), 0.2 * gain_now * d_now);
      } else {
        // The densest values, judged by the point's own order where it is slower than the
        // sweep's, and by the previous change as well.
        const double q = std::clamp(own_order, min_order, order);
        result.points[i] = densest[i];
        result.point_errors[i] = std::max(d_now / (std::pow(m2 / m1, q) - 1.0), d_before * std::pow(m1 / m2, q));
      }
    }
    result.estimated_error = 0.0;
    for (double e : result.point_errors) result.estimated_error = std::max(result.estimated_error, e);
    if (result.estimated_error <= options.tolerance) {
      result.reached = true;
      return result;
    }
  }
  if (result.points.empty()) {
    // Fewer than three rungs under the cap: no estimate can be formed.
    result.points = densest;
    result.point_errors.assign(n, std::numeric_limits<double>::infinity());
    result.estimated_error = std::numeric_limits<double>::infinity();
  }
  result.reached = false;
  return result;
}

}  // namespace velmor::converged
