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
    const double nu = physics::region_order(wall, q);
    const double beta2 = physics::beta_squared(pc.f_hz, line.a, line.t, nu, kc);
    const double u = physics::admittance_numerator(pc.f_hz, line.a, line.t, nu, beta2, kc);
    const physics::StretchParts parts = physics::stretch_parts(u, beta2, line.h[j]);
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

// The whole line of wall case w: 1 x 1 blocks, port 1 and port 3 fundamentals.
std::array<cd, 3> line_case(const PointContext& pc, const LineAnalysis::Tables& tb, int w, Workspace::Impl& ws) {
  const int n_branches = pc.line.branch_count();
  if (static_cast<int>(ws.stages.size()) != n_branches) ws.stages.resize(n_branches);
  cell_matrix(pc, tb, w, 0, ws.stages[0], ws.stages[0].running);
  for (int j = 1; j < n_branches; ++j) {
    Stage& st = ws.stages[j];
    section_matrix(pc, j, st.rho, st.tau);
    join_section(ws.stages[j - 1].running, st.rho, st.tau, st, st.after_section);
    cell_matrix(pc, tb, w, j, st, st.cell);
    join_cell(st.after_section, st.cell, st, st.running);
  }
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

std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                     const EngineOptions& options, int threads) {
  const LineAnalysis analysis(line, options);
  std::vector<core::PointResult> out(f_hz.size());
  const int workers = std::max(1, std::min<int>(threads, static_cast<int>(f_hz.size())));
  // Points are dealt out in a fixed pattern and each is computed alone, so the results do not
  // depend on the number of workers.
  auto work = [&](int first) {
    Workspace ws;
    for (std::size_t i = static_cast<std::size_t>(first); i < f_hz.size(); i += static_cast<std::size_t>(workers)) {
      out[i] = analysis.compute(f_hz[i], ws);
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

namespace {

// Largest change of the six |S| values between two runs, per point (complex differences: they
// bound the change of the magnitudes and include the phases).
std::vector<double> point_changes(const std::vector<core::PointResult>& a, const std::vector<core::PointResult>& b) {
  std::vector<double> d(a.size(), 0.0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int k = 0; k < 4; ++k) d[i] = std::max(d[i], std::abs(a[i].s1[k] - b[i].s1[k]));
    for (int k = 0; k < 2; ++k) d[i] = std::max(d[i], std::abs(a[i].s3[k] - b[i].s3[k]));
  }
  return d;
}

double largest(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, x);
  return m;
}

}  // namespace

ConvergedSweep sweep_to_accuracy(const core::LineGeometry& line, std::span<const double> f_hz,
                                 const AccuracyOptions& options) {
  // Densities grow by sqrt(2) per step (the work by about 2.8). With the error modelled as
  // C d^-p, the change D_i between densities d_(i-1) and d_i and the previous change D_(i-1)
  // give r^p = D_(i-1) / D_i, and the error left at d_i is D_i / (r^p - 1), the observed order
  // clamped to [1/2, 3]. Mode matching at E-plane steps does not converge quite monotonically
  // (the rounding of the counts shifts the balance of modes at the steps from one density to
  // the next), so the estimate is never below D_(i-1) / r either: a sequence whose last step
  // happened to be small is judged by the step before. Against runs at density 32 this estimate
  // was never optimistic on the examples (largest ratio of true to estimated error 0.91).
  const double ratio = std::sqrt(2.0);
  const double factor_slowest = 1.0 / (std::pow(ratio, 0.5) - 1.0);
  const double factor_fastest = 1.0 / (std::pow(ratio, 3.0) - 1.0);
  ConvergedSweep result;
  EngineOptions engine;
  engine.constants = options.constants;
  std::vector<std::vector<core::PointResult>> runs;
  std::vector<std::vector<double>> changes;  // changes[i]: between runs i and i + 1
  ModeCounts last_counts;
  double density = options.start_density;
  for (int step = 0; density <= options.max_density * (1.0 + 1e-12); ++step, density *= ratio) {
    const ModeCounts counts = counts_for_density(line, density);
    if (!runs.empty() && counts.section_modes == last_counts.section_modes &&
        counts.branch_modes == last_counts.branch_modes) {
      continue;  // the rounding gave the same counts: no new information
    }
    engine.density = density;
    runs.push_back(sweep(line, f_hz, engine, options.threads));
    result.densities_tried.push_back(density);
    last_counts = counts;
    result.density = density;
    result.counts = counts;
    if (runs.size() >= 2) changes.push_back(point_changes(runs[runs.size() - 2], runs.back()));
    if (changes.size() < 2) continue;
    const std::vector<double>& now = changes.back();
    const std::vector<double>& before = changes[changes.size() - 2];
    const double d_now = largest(now), d_before = largest(before);
    double factor = factor_slowest;
    if (d_now > 0.0 && d_before > d_now * std::pow(ratio, 0.5)) {
      factor = std::clamp(1.0 / (d_before / d_now - 1.0), factor_fastest, factor_slowest);
    }
    result.point_errors.assign(f_hz.size(), 0.0);
    for (std::size_t i = 0; i < f_hz.size(); ++i) result.point_errors[i] = std::max(factor * now[i], before[i] / ratio);
    result.estimated_error = largest(result.point_errors);
    result.points = runs.back();
    // Two runs behind are no longer needed.
    if (runs.size() > 2) runs.erase(runs.begin(), runs.end() - 2);
    if (result.estimated_error <= options.tolerance) {
      result.reached = true;
      return result;
    }
  }
  if (result.points.empty() && !runs.empty()) {
    // Fewer than three distinct densities under the cap: no estimate can be formed.
    result.points = runs.back();
    result.point_errors.assign(f_hz.size(), std::numeric_limits<double>::infinity());
    result.estimated_error = std::numeric_limits<double>::infinity();
  }
  result.reached = false;
  return result;
}

}  // namespace velmor::converged
