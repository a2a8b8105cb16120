#include "coupler/fem/lossy_quarter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseLU>

#include "coupler/fem/fem_solver.hpp"
#include "coupler/fem/sparse_ldl_detail.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::fem {

namespace {

using Complex = std::complex<double>;
using ComplexMatrix = Eigen::SparseMatrix<Complex>;

}  // namespace

struct QuarterWorkspace::LossyState {
  const QuarterModel* model = nullptr;
  std::size_t mesh_nodes = 0;
  // The condensed matrix's upper triangle (the pattern of QuarterSystem) and both triangles,
  // full_from_upper[k] the upper position of the k-th value of `full`.
  std::vector<Complex> upper, cased;
  ComplexMatrix full;
  std::vector<int> full_from_upper;
  // The unknowns are numbered in a fill-reducing order already (quarter_system): the LU keeps it,
  // half the time of its own column ordering.
  Eigen::SparseLU<ComplexMatrix, Eigen::NaturalOrdering<int>> lu;
  bool analysed = false;
  // The assembled frequency and walls, so that the four cases of a point assemble once.
  double assembled_f = 0.0, assembled_a = 0.0;
  Complex assembled_zs;
  bool assembled_faces = true;
  std::vector<Complex> beta;  // of every port mode
  Eigen::MatrixXcd port_weights;  // w~_n of every port node and mode
  Eigen::VectorXcd port_norms;    // N_n
  LossTerms terms;
  Eigen::MatrixXcd element, a_ee, a_ei, a_ii, condensed;
  Eigen::PartialPivLU<Eigen::MatrixXcd> inner;
  std::vector<int> edge_local, inner_local;
  Eigen::VectorXcd rhs, solution, residual;
  // The LDL^T without conjugation of the matrix with the end plane free, as the real path makes
  // it: the elimination tree and the column counts once per model, the factors per frequency and
  // S1 wall; the open end is solved with their leading block.
  std::vector<int> parent, l_start, l_count, flag, pattern_stack, l_rows;
  std::vector<Complex> l_values, d, y;
  bool symbolic = false, factored = false;
  int factored_s1 = -1;
};

QuarterWorkspace::LossyState& QuarterWorkspace::lossy() {
  if (!lossy_) lossy_ = LossyPointer(new LossyState, [](LossyState* s) { delete s; });
  return *lossy_;
}

LossTerms loss_terms(double f_hz, double a, Complex zs) {
  const physics::Constants k = physics::si();
  const double omega_mu = 2.0 * std::numbers::pi * f_hz * k.mu0;
  const double k0 = 2.0 * std::numbers::pi * f_hz / k.c;
  const double kx = std::numbers::pi / a;
  const double kc2 = k0 * k0 - kx * kx;
  const Complex zeta = Complex(0.0, 1.0) * zs / (omega_mu * kc2);
  return {1.0 + 4.0 * zeta * kx * kx / a, zeta * kc2 * kc2, zeta * kx * kx};
}

Complex lossy_port_beta(const LossTerms& t, double kc_squared, double b, int n) {
  const double kappa = n * std::numbers::pi / b;
  const double s = 2.0 * (n == 0 ? 1.0 : 2.0) / b;
  const Complex beta2 = (kc_squared - t.stiffness * kappa * kappa - s * t.edge_mass) / (t.stiffness + s * t.edge_stiffness);
  Complex beta = std::sqrt(beta2);
  if (beta.imag() > 0.0) beta = -beta;
  return beta;
}

namespace {

// The full pattern from the upper one, with the position in the upper triangle of each value.
void full_pattern(const Eigen::SparseMatrix<double>& pattern, QuarterWorkspace::LossyState& ws) {
  const auto n = pattern.rows();
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(static_cast<std::size_t>(2 * pattern.nonZeros()));
  for (int col = 0; col < pattern.outerSize(); ++col) {
    for (int k = pattern.outerIndexPtr()[col]; k < pattern.outerIndexPtr()[col + 1]; ++k) {
      const int row = pattern.innerIndexPtr()[k];
      entries.emplace_back(row, col, k + 1.0);
      if (row != col) entries.emplace_back(col, row, k + 1.0);
    }
  }
  Eigen::SparseMatrix<double> marks(n, n);
  marks.setFromTriplets(entries.begin(), entries.end());
  ws.full = marks.cast<Complex>();
  ws.full_from_upper.resize(static_cast<std::size_t>(marks.nonZeros()));
  for (Eigen::Index k = 0; k < marks.nonZeros(); ++k) {
    ws.full_from_upper[static_cast<std::size_t>(k)] = static_cast<int>(marks.valuePtr()[k]) - 1;
  }
}

// The symbolic LDL^T of the pattern, and the factors' storage sized for it.
void ldl_symbolic(const Eigen::SparseMatrix<double>& upper, QuarterWorkspace::LossyState& ws) {
  const auto n = static_cast<std::size_t>(upper.rows());
  detail::ldl_symbolic(upper, ws.parent, ws.l_start);
  ws.l_count.assign(n, 0);
  ws.flag.assign(n, -1);
  ws.l_rows.assign(static_cast<std::size_t>(ws.l_start[n]), 0);
  ws.l_values.assign(static_cast<std::size_t>(ws.l_start[n]), Complex(0.0));
  ws.d.assign(n, Complex(0.0));
  ws.y.assign(n, Complex(0.0));
  ws.pattern_stack.assign(n, 0);
  ws.symbolic = true;
}

// The numeric factorisation of ws.cased (the upper triangle); false at a zero pivot.
bool ldl_numeric(const Eigen::SparseMatrix<double>& upper, QuarterWorkspace::LossyState& ws) {
  const int n = static_cast<int>(upper.rows());
  const int* ap = upper.outerIndexPtr();
  const int* ai = upper.innerIndexPtr();
  for (int k = 0; k < n; ++k) {
    ws.y[static_cast<std::size_t>(k)] = 0.0;
    int top = n;
    ws.flag[static_cast<std::size_t>(k)] = k;
    ws.l_count[static_cast<std::size_t>(k)] = 0;
    for (int p = ap[k]; p < ap[k + 1]; ++p) {
      int i = ai[p];
      if (i > k) continue;
      ws.y[static_cast<std::size_t>(i)] += ws.cased[static_cast<std::size_t>(p)];
      int len = 0;
      for (; ws.flag[static_cast<std::size_t>(i)] != k; i = ws.parent[static_cast<std::size_t>(i)]) {
        ws.pattern_stack[static_cast<std::size_t>(len++)] = i;
        ws.flag[static_cast<std::size_t>(i)] = k;
      }
      while (len > 0) ws.pattern_stack[static_cast<std::size_t>(--top)] = ws.pattern_stack[static_cast<std::size_t>(--len)];
    }
    Complex dk = ws.y[static_cast<std::size_t>(k)];
    ws.y[static_cast<std::size_t>(k)] = 0.0;
    for (; top < n; ++top) {
      const int i = ws.pattern_stack[static_cast<std::size_t>(top)];
      const Complex yi = ws.y[static_cast<std::size_t>(i)];
      ws.y[static_cast<std::size_t>(i)] = 0.0;
      const int start = ws.l_start[static_cast<std::size_t>(i)];
      const int stop = start + ws.l_count[static_cast<std::size_t>(i)];
      for (int p = start; p < stop; ++p) ws.y[static_cast<std::size_t>(ws.l_rows[static_cast<std::size_t>(p)])] -= ws.l_values[static_cast<std::size_t>(p)] * yi;
      const Complex lki = yi / ws.d[static_cast<std::size_t>(i)];
      dk -= lki * yi;
      ws.l_rows[static_cast<std::size_t>(stop)] = k;
      ws.l_values[static_cast<std::size_t>(stop)] = lki;
      ++ws.l_count[static_cast<std::size_t>(i)];
    }
    if (dk == Complex(0.0) || !std::isfinite(dk.real()) || !std::isfinite(dk.imag())) return false;
    ws.d[static_cast<std::size_t>(k)] = dk;
  }
  return true;
}

// x = A^-1 x over the leading `size` unknowns with the factors (the rest left as they are).
void ldl_solve(const QuarterWorkspace::LossyState& ws, int size, Eigen::VectorXcd& x) {
  for (int j = 0; j < size; ++j) {
    const Complex xj = x[j];
    const int start = ws.l_start[static_cast<std::size_t>(j)];
    for (int p = start; p < start + ws.l_count[static_cast<std::size_t>(j)]; ++p) {
      const int r = ws.l_rows[static_cast<std::size_t>(p)];
      if (r < size) x[r] -= ws.l_values[static_cast<std::size_t>(p)] * xj;
    }
  }
  for (int j = 0; j < size; ++j) x[j] /= ws.d[static_cast<std::size_t>(j)];
  for (int j = size; j-- > 0;) {
    Complex sum = x[j];
    const int start = ws.l_start[static_cast<std::size_t>(j)];
    for (int p = start; p < start + ws.l_count[static_cast<std::size_t>(j)]; ++p) {
      const int r = ws.l_rows[static_cast<std::size_t>(p)];
      if (r < size) sum -= ws.l_values[static_cast<std::size_t>(p)] * x[r];
    }
    x[j] = sum;
  }
}

// r = b - A x over the leading `size` unknowns of the symmetric matrix `values` (upper triangle);
// returns |A| |x| + |b| in the largest entry, the scale the residual is judged against.
double leading_residual(const Eigen::SparseMatrix<double>& upper, const std::vector<Complex>& values, int size,
                        const Eigen::VectorXcd& b, const Eigen::VectorXcd& x, Eigen::VectorXcd& r) {
  r = b;
  r.tail(r.size() - size).setZero();
  const int* ap = upper.outerIndexPtr();
  const int* ai = upper.innerIndexPtr();
  double norm = 0.0;
  std::vector<double> sums(static_cast<std::size_t>(size), 0.0);
  for (int col = 0; col < size; ++col) {
    for (int p = ap[col]; p < ap[col + 1]; ++p) {
      const int row = ai[p];
      if (row >= size) break;
      const Complex v = values[static_cast<std::size_t>(p)];
      r[row] -= v * x[col];
      sums[static_cast<std::size_t>(row)] += std::abs(v);
      if (row != col) {
        r[col] -= v * x[row];
        sums[static_cast<std::size_t>(col)] += std::abs(v);
      }
    }
  }
  for (double v : sums) norm = std::max(norm, v);
  return norm * x.head(size).cwiseAbs().maxCoeff() + b.cwiseAbs().maxCoeff();
}

// The matrix of every wall case at f_hz (no wall imposed), into ws.upper.
void assemble_lossy(const QuarterModel& model, double f_hz, double a, const WallImpedance& walls,
                    QuarterWorkspace::LossyState& ws) {
  const QuarterMesh& mesh = model.mesh;
  const QuarterSystem& sys = model.system();
  const int p = mesh.order;
  const int n1 = p + 1;
  const double kc2 = cutoff_wavenumber_squared(f_hz, a);
  const LossTerms t = loss_terms(f_hz, a, walls.zs);
  ws.terms = t;
  if (ws.edge_local.empty()) detail::split_element_nodes(p, ws.edge_local, ws.inner_local);
  const auto ne = static_cast<Eigen::Index>(ws.edge_local.size());
  const auto ni = static_cast<Eigen::Index>(ws.inner_local.size());
  ws.element.resize(n1 * n1, n1 * n1);
  ws.a_ee.resize(ne, ne);
  ws.a_ei.resize(ne, ni);
  ws.a_ii.resize(ni, ni);
  ws.upper.assign(static_cast<std::size_t>(sys.pattern.nonZeros()), Complex(0.0));
  const int* position = sys.element_positions.data();
  const int columns = mesh.z_cell_count();
  for (int cz = 0; cz < columns; ++cz) {
    const LineElement& ez = model.z_elements[static_cast<std::size_t>(cz)];
    const int top = mesh.column_top[static_cast<std::size_t>(cz)];
    for (int cy = 0; cy < top; ++cy) {
      const LineElement& ey = model.y_elements[static_cast<std::size_t>(cy)];
      for (int a1 = 0; a1 < n1; ++a1) {
        for (int b1 = 0; b1 < n1; ++b1) {
          for (int a2 = 0; a2 < n1; ++a2) {
            for (int b2 = 0; b2 < n1; ++b2) {
              const auto zz = static_cast<std::size_t>(a1 * n1 + a2);
              const auto yy = static_cast<std::size_t>(b1 * n1 + b2);
              ws.element(a1 * n1 + b1, a2 * n1 + b2) =
                  t.stiffness * (ez.stiffness[zz] * ey.mass[yy] + ez.mass[zz] * ey.stiffness[yy]) -
                  kc2 * ez.mass[zz] * ey.mass[yy];
            }
          }
        }
      }
      // Metal edges of the cell: the outer broad wall, a metal top, and a face across the line
      // where the neighbouring column is lower.
      auto along_z = [&](int b) {
        for (int a1 = 0; a1 < n1; ++a1) {
          for (int a2 = 0; a2 < n1; ++a2) {
            const auto zz = static_cast<std::size_t>(a1 * n1 + a2);
            ws.element(a1 * n1 + b, a2 * n1 + b) += t.edge_mass * ez.mass[zz] + t.edge_stiffness * ez.stiffness[zz];
          }
        }
      };
      auto along_y = [&](int a_side) {
        for (int b1 = 0; b1 < n1; ++b1) {
          for (int b2 = 0; b2 < n1; ++b2) {
            const auto yy = static_cast<std::size_t>(b1 * n1 + b2);
            ws.element(a_side * n1 + b1, a_side * n1 + b2) += t.edge_mass * ey.mass[yy] + t.edge_stiffness * ey.stiffness[yy];
          }
        }
      };
      if (cy == 0) along_z(0);
      if (cy == top - 1 && !mesh.column_s1[static_cast<std::size_t>(cz)]) along_z(p);
      if (walls.junction_faces) {
        if (cz > 0 && cy >= mesh.column_top[static_cast<std::size_t>(cz) - 1]) along_y(0);
        if (cz + 1 < columns && cy >= mesh.column_top[static_cast<std::size_t>(cz) + 1]) along_y(p);
      }
      for (Eigen::Index i = 0; i < ne; ++i) {
        const int li = ws.edge_local[static_cast<std::size_t>(i)];
        for (Eigen::Index j = 0; j < ne; ++j) ws.a_ee(i, j) = ws.element(li, ws.edge_local[static_cast<std::size_t>(j)]);
        for (Eigen::Index j = 0; j < ni; ++j) ws.a_ei(i, j) = ws.element(li, ws.inner_local[static_cast<std::size_t>(j)]);
      }
      if (ni > 0) {
        for (Eigen::Index i = 0; i < ni; ++i) {
          for (Eigen::Index j = 0; j < ni; ++j) {
            ws.a_ii(i, j) = ws.element(ws.inner_local[static_cast<std::size_t>(i)], ws.inner_local[static_cast<std::size_t>(j)]);
          }
        }
        // The matrix is symmetric, so A_ie = A_ei^T.
        ws.inner.compute(ws.a_ii);
        ws.condensed.noalias() = ws.a_ee - ws.a_ei * ws.inner.solve(ws.a_ei.transpose());
      } else {
        ws.condensed = ws.a_ee;
      }
      for (Eigen::Index i = 0; i < ne; ++i) {
        for (Eigen::Index j = 0; j < ne; ++j, ++position) {
          if (*position >= 0) ws.upper[static_cast<std::size_t>(*position)] += ws.condensed(i, j);
        }
      }
    }
  }
  // The port condition. Along z the lossy guide's modes are orthogonal in the form
  // m(u, v) = (1 + e) int u v dy + zeta kx^2 (u v at y = 0 and y = b), the second part from the walls'
  // tangential term, which carries on past the port plane; with w~_n = m(N_i, u_n) and
  // N_n = m(u_n, u_n) the port adds j beta_n w~_n w~_n^T / N_n, and the incident fundamental
  // 2 j beta_0 w~_0. Without the walls' part the cut-off wall term would reflect about alpha / beta.
  const double b = model.profile.port_height;
  const std::size_t np = sys.port_unknowns.size();
  const Eigen::MatrixXd& w = model.port_weights;
  ws.beta.resize(static_cast<std::size_t>(model.port_modes));
  ws.port_weights.resize(static_cast<Eigen::Index>(np), model.port_modes);
  ws.port_norms.resize(model.port_modes);
  for (int n = 0; n < model.port_modes; ++n) {
    ws.beta[static_cast<std::size_t>(n)] = lossy_port_beta(t, kc2, b, n);
    const double edge = std::sqrt((n == 0 ? 1.0 : 2.0) / b);  // |u_n| at either wall
    ws.port_weights.col(n) = t.stiffness * w.col(n).cast<Complex>();
    ws.port_norms[n] = t.stiffness;
    // Only for the propagating modes: an evanescent mode's part, j beta_n ~ n pi / b times the
    // walls' values, would grow without bound with the modes kept (the field at the corner has no
    // convergent modal derivative), and its own effect dies out over the stub anyway.
    if (n * std::numbers::pi / b >= std::sqrt(kc2)) continue;
    ws.port_weights(0, n) += t.edge_stiffness * edge;
    ws.port_weights(static_cast<Eigen::Index>(np) - 1, n) += t.edge_stiffness * edge * (n % 2 == 0 ? 1.0 : -1.0);
    ws.port_norms[n] += 2.0 * edge * edge * t.edge_stiffness;
  }
  for (std::size_t i = 0; i < np; ++i) {
    for (std::size_t j = 0; j < np; ++j) {
      const int pos = sys.port_block_position[i * np + j];
      if (pos < 0) continue;
      Complex sum = 0.0;
      for (int n = 0; n < model.port_modes; ++n) {
        sum += ws.beta[static_cast<std::size_t>(n)] / ws.port_norms[n] *
               (ws.port_weights(static_cast<Eigen::Index>(i), n) * ws.port_weights(static_cast<Eigen::Index>(j), n));
      }
      ws.upper[static_cast<std::size_t>(pos)] += Complex(0.0, 1.0) * sum;
    }
  }
  ws.factored = false;
  ws.factored_s1 = -1;
  ws.assembled_f = f_hz;
  ws.assembled_a = a;
  ws.assembled_zs = walls.zs;
  ws.assembled_faces = walls.junction_faces;
}

}  // namespace

core::Expected<Reflection> lossy_quarter_reflection(const QuarterModel& model, double f_hz, double a,
                                                    const WallImpedance& walls, Wall s1, Wall end,
                                                    QuarterWorkspace& workspace) {
  Reflection result;
  const QuarterSystem& sys = model.system();
  const WallCase& wc = model.wall_case(s1, end);
  const int unknowns = static_cast<int>(sys.pattern.rows());
  result.unknowns = unknowns - static_cast<int>(wc.fixed_unknowns.size());
  const double kc2 = cutoff_wavenumber_squared(f_hz, a);
  if (!(kc2 > 0.0)) {
    return core::Error{core::ErrorCode::invalid_argument, "the fundamental mode of the port guide is below cut-off", "f", 0};
  }
  if (!std::isfinite(walls.zs.real()) || !std::isfinite(walls.zs.imag())) {
    return core::Error{core::ErrorCode::invalid_argument, "the surface impedance of the walls is not finite", "walls", 0};
  }
  QuarterWorkspace::LossyState& ws = workspace.lossy();
  if (ws.model != &model || ws.mesh_nodes != static_cast<std::size_t>(model.mesh.node_count)) {
    ws.model = &model;
    ws.mesh_nodes = static_cast<std::size_t>(model.mesh.node_count);
    ws.analysed = false;
    ws.symbolic = false;
    ws.assembled_f = 0.0;
    full_pattern(sys.pattern, ws);
  }
  if (ws.assembled_f != f_hz || ws.assembled_a != a || ws.assembled_zs != walls.zs || ws.assembled_faces != walls.junction_faces) {
    assemble_lossy(model, f_hz, a, walls, ws);
  }
  // Excitation by the incident fundamental (A_0 = 1): 2 j beta_0 w~_0.
  const Complex beta0 = ws.beta[0];
  const Complex drive = 2.0 * Complex(0.0, 1.0) * beta0;
  const std::size_t np = sys.port_unknowns.size();
  ws.rhs.setZero(unknowns);
  for (std::size_t i = 0; i < np; ++i) ws.rhs[sys.port_unknowns[i]] = drive * ws.port_weights(static_cast<Eigen::Index>(i), 0);
  for (int u : wc.fixed_unknowns) ws.rhs[u] = 0.0;

  // The matrix of the S1 wall with the end plane free, factorised without pivoting; its leading
  // block serves the open end. The matrix is indefinite, so the solve is refined once and checked
  // by its residual; one that stays inaccurate is redone by the pivoting LU of the case's matrix.
  const WallCase& shorted = model.wall_case(s1, Wall::electric);
  if (!ws.factored || ws.factored_s1 != static_cast<int>(s1)) {
    ws.cased = ws.upper;
    for (int pos : shorted.cleared_positions) ws.cased[static_cast<std::size_t>(pos)] = 0.0;
    for (int pos : shorted.diagonal_positions) ws.cased[static_cast<std::size_t>(pos)] = 1.0;
    if (!ws.symbolic) ldl_symbolic(sys.pattern, ws);
    ws.factored = ldl_numeric(sys.pattern, ws);
    ws.factored_s1 = static_cast<int>(s1);
  }
  const int size = end == Wall::magnetic ? unknowns - sys.end_unknowns : unknowns;
  bool solved = false;
  if (ws.factored) {
    constexpr double accurate = 1e-11;  // residual relative to |A| |x| + |b| after one refinement
    ws.solution = ws.rhs;
    ws.solution.tail(unknowns - size).setZero();
    ldl_solve(ws, size, ws.solution);
    leading_residual(sys.pattern, ws.cased, size, ws.rhs, ws.solution, ws.residual);
    ldl_solve(ws, size, ws.residual);
    ws.solution.head(size) += ws.residual.head(size);
    const double scale = leading_residual(sys.pattern, ws.cased, size, ws.rhs, ws.solution, ws.residual);
    solved = ws.solution.allFinite() && std::isfinite(scale) && ws.residual.cwiseAbs().maxCoeff() <= accurate * scale;
  }
  if (!solved) {
    std::vector<Complex> values = ws.upper;
    for (int pos : wc.cleared_positions) values[static_cast<std::size_t>(pos)] = 0.0;
    for (int pos : wc.diagonal_positions) values[static_cast<std::size_t>(pos)] = 1.0;
    Complex* full = ws.full.valuePtr();
    for (std::size_t k = 0; k < ws.full_from_upper.size(); ++k) full[k] = values[static_cast<std::size_t>(ws.full_from_upper[k])];
    if (!ws.analysed) {
      ws.lu.analyzePattern(ws.full);
      ws.analysed = true;
    }
    ws.lu.factorize(ws.full);
    if (ws.lu.info() == Eigen::Success) ws.solution = ws.lu.solve(ws.rhs);
    if (ws.lu.info() != Eigen::Success || !ws.solution.allFinite()) {
      return core::Error{core::ErrorCode::analysis_failed, "the finite-element matrix is singular at this frequency", "f", 0};
    }
  }
  Complex c0 = 0.0;  // the fundamental's amplitude A_0 + B_0 at the port plane
  for (std::size_t i = 0; i < np; ++i) c0 += ws.port_weights(static_cast<Eigen::Index>(i), 0) * ws.solution[sys.port_unknowns[i]];
  c0 /= ws.port_norms[0];
  const Complex reflection_h = (c0 - 1.0) * std::exp(Complex(0.0, 2.0) * beta0 * model.port_stub);
  result.value = -reflection_h;
  return result;
}

}  // namespace velmor::fem
