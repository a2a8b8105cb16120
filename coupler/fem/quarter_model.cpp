#include "coupler/fem/quarter_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <Eigen/Dense>
#include <Eigen/SparseLU>

namespace velmor::fem {

namespace {

using Complex = std::complex<double>;

// Gauss-Legendre points and weights on [0, 1] (Newton on the Legendre recurrence).
void gauss_legendre(int n, std::vector<double>& points, std::vector<double>& weights) {
  points.assign(static_cast<std::size_t>(n), 0.0);
  weights.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    double x = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
    double dp = 1.0;
    for (int iter = 0; iter < 100; ++iter) {
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      if (std::abs(dx) < 1e-16) break;
    }
    points[static_cast<std::size_t>(i)] = 0.5 * (1.0 - x);
    weights[static_cast<std::size_t>(i)] = 1.0 / ((1.0 - x * x) * dp * dp);
  }
}

// Lagrange basis of order p on [0, 1] at the equally spaced nodes k / p: values and derivatives at s.
void lagrange_basis(int order, double s, double* value, double* derivative) {
  for (int i = 0; i <= order; ++i) {
    const double si = double(i) / order;
    double v = 1.0, d = 0.0;
    for (int j = 0; j <= order; ++j) {
      if (j == i) continue;
      const double sj = double(j) / order;
      // product rule, carried along with the product
      d = d * (s - sj) / (si - sj) + v / (si - sj);
      v *= (s - sj) / (si - sj);
    }
    value[i] = v;
    if (derivative != nullptr) derivative[i] = d;
  }
}

// Mass and stiffness matrices of the order-p line element on [0, h], (p + 1)^2 entries each,
// row-major; Gauss quadrature of p + 1 points integrates both exactly.
struct LineElement {
  std::vector<double> mass, stiffness;
};

LineElement line_element(int order, double h) {
  std::vector<double> gp, gw;
  gauss_legendre(order + 1, gp, gw);
  const int n = order + 1;
  LineElement e{std::vector<double>(static_cast<std::size_t>(n * n), 0.0), std::vector<double>(static_cast<std::size_t>(n * n), 0.0)};
  double v[5], d[5];
  for (std::size_t q = 0; q < gp.size(); ++q) {
    lagrange_basis(order, gp[q], v, d);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        e.mass[static_cast<std::size_t>(i * n + j)] += gw[q] * h * v[i] * v[j];
        e.stiffness[static_cast<std::size_t>(i * n + j)] += gw[q] * d[i] * d[j] / h;
      }
    }
  }
  return e;
}

int value_position(const Eigen::SparseMatrix<double>& m, int row, int col) {
  const int* inner = m.innerIndexPtr();
  const int* begin = inner + m.outerIndexPtr()[col];
  const int* end = inner + m.outerIndexPtr()[col + 1];
  const int* it = std::lower_bound(begin, end, row);
  return static_cast<int>(it - inner);
}

// Local numbering of an element's (p + 1)^2 nodes: a * (p + 1) + b for the node a along z, b along y.
bool interior(int order, int a, int b) { return a > 0 && a < order && b > 0 && b < order; }

WallCaseSystem wall_case(const QuarterMesh& mesh, const std::vector<int>& port_nodes, Wall s1, Wall end) {
  WallCaseSystem sys;
  const int p = mesh.order;
  const int n1 = p + 1;
  std::vector<bool> fixed(static_cast<std::size_t>(mesh.node_count), false);
  std::vector<bool> inner(static_cast<std::size_t>(mesh.node_count), false);
  for (int cz = 0; cz < mesh.z_cell_count(); ++cz) {
    for (int cy = 0; cy < mesh.column_top[static_cast<std::size_t>(cz)]; ++cy) {
      for (int a = 1; a < p; ++a) {
        for (int b = 1; b < p; ++b) inner[static_cast<std::size_t>(mesh.node(p * cz + a, p * cy + b))] = true;
      }
    }
  }
  if (s1 == Wall::magnetic) {
    for (int c = 0; c < mesh.z_cell_count(); ++c) {
      if (!mesh.column_s1[static_cast<std::size_t>(c)]) continue;
      const int iy = p * mesh.column_top[static_cast<std::size_t>(c)];
      for (int iz = p * c; iz <= p * c + p; ++iz) fixed[static_cast<std::size_t>(mesh.node(iz, iy))] = true;
    }
  }
  if (end == Wall::magnetic) {
    for (int iy = 0; iy < mesh.y_nodes; ++iy) {
      const int id = mesh.node(mesh.z_nodes - 1, iy);
      if (id >= 0) fixed[static_cast<std::size_t>(id)] = true;
    }
  }
  sys.unknown_of_node.assign(static_cast<std::size_t>(mesh.node_count), -1);
  int unknowns = 0;
  for (int i = 0; i < mesh.node_count; ++i) {
    if (!fixed[static_cast<std::size_t>(i)] && !inner[static_cast<std::size_t>(i)]) sys.unknown_of_node[static_cast<std::size_t>(i)] = unknowns++;
  }
  for (int node : port_nodes) sys.port_unknowns.push_back(sys.unknown_of_node[static_cast<std::size_t>(node)]);

  std::vector<Eigen::Triplet<double>> entries;
  std::vector<int> edge_unknowns;
  for (int cz = 0; cz < mesh.z_cell_count(); ++cz) {
    for (int cy = 0; cy < mesh.column_top[static_cast<std::size_t>(cz)]; ++cy) {
      edge_unknowns.clear();
      for (int a = 0; a < n1; ++a) {
        for (int b = 0; b < n1; ++b) {
          if (interior(p, a, b)) continue;
          const int u = sys.unknown_of_node[static_cast<std::size_t>(mesh.node(p * cz + a, p * cy + b))];
          if (u >= 0) edge_unknowns.push_back(u);
        }
      }
      for (int r : edge_unknowns) {
        for (int c : edge_unknowns) entries.emplace_back(r, c, 0.0);
      }
    }
  }
  // The port condition couples every pair of nodes on the port plane.
  for (int r : sys.port_unknowns) {
    for (int c : sys.port_unknowns) {
      if (r >= 0 && c >= 0) entries.emplace_back(r, c, 0.0);
    }
  }
  sys.pattern.resize(unknowns, unknowns);
  sys.pattern.setFromTriplets(entries.begin(), entries.end());
  sys.pattern.makeCompressed();
  const std::size_t n = sys.port_unknowns.size();
  sys.port_block_position.assign(n * n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const int r = sys.port_unknowns[i];
      const int c = sys.port_unknowns[j];
      if (r >= 0 && c >= 0) sys.port_block_position[i * n + j] = value_position(sys.pattern, r, c);
    }
  }
  return sys;
}

}  // namespace

QuarterModel quarter_model(const QuarterProfile& profile, const MeshOptions& options, int port_modes) {
  QuarterModel model;
  model.profile = profile;
  model.mesh = quarter_mesh(profile, options);
  model.port_stub = options.port_stub * profile.port_height;
  const QuarterMesh& mesh = model.mesh;

  const int p = mesh.order;

  // Port plane z = -stub: the nodes of the first column, bottom to top.
  std::vector<int> port_nodes;
  const int port_cells = mesh.column_top[0];
  for (int iy = 0; iy <= p * port_cells; ++iy) port_nodes.push_back(mesh.node(0, iy));
  const int nodes = static_cast<int>(port_nodes.size());
  // Modes beyond what the coarsest cell on the port plane resolves (p nodes per cell) would only
  // bring the noise of their projections, amplified by their large alpha_n; the ones that matter
  // have decayed to exp(-n pi stub / b) at the port plane anyway.
  double coarsest = 0.0;
  for (int cy = 0; cy < port_cells; ++cy) {
    coarsest = std::max(coarsest, mesh.y_cells[static_cast<std::size_t>(cy) + 1] - mesh.y_cells[static_cast<std::size_t>(cy)]);
  }
  const double b = profile.port_height;
  const int resolved = static_cast<int>(std::floor(p * b / coarsest)) + 1;
  model.port_modes = port_modes > 0 ? port_modes : std::min({nodes, resolved, 40});
  model.port_weights = Eigen::MatrixXd::Zero(nodes, model.port_modes);
  // Enough points per cell for the fastest mode kept, with a margin for the shape functions.
  std::vector<double> gp, gw;
  gauss_legendre(std::min(64, 8 + p + static_cast<int>(std::ceil(2.0 * model.port_modes * coarsest / b))), gp, gw);
  for (int cy = 0; cy < port_cells; ++cy) {
    const double y0 = mesh.y_cells[static_cast<std::size_t>(cy)];
    const double h = mesh.y_cells[static_cast<std::size_t>(cy) + 1] - y0;
    for (std::size_t q = 0; q < gp.size(); ++q) {
      const double s = gp[q];
      const double y = y0 + s * h;
      double shape[5];
      lagrange_basis(p, s, shape, nullptr);
      for (int n = 0; n < model.port_modes; ++n) {
        const double u = std::sqrt((n == 0 ? 1.0 : 2.0) / b) * std::cos(n * std::numbers::pi * y / b);
        for (int a = 0; a <= p; ++a) model.port_weights(p * cy + a, n) += gw[q] * h * u * shape[a];
      }
    }
  }

  for (Wall s1 : {Wall::electric, Wall::magnetic}) {
    for (Wall end : {Wall::electric, Wall::magnetic}) {
      model.cases[static_cast<std::size_t>(2 * static_cast<int>(s1) + static_cast<int>(end))] =
          wall_case(mesh, port_nodes, s1, end);
    }
  }
  return model;
}

Reflection quarter_reflection(const QuarterModel& model, double kc_squared, Wall s1, Wall end) {
  Reflection result;
  const WallCaseSystem& sys = model.system(s1, end);
  const int unknowns = static_cast<int>(sys.pattern.rows());
  result.unknowns = unknowns;
  if (!(kc_squared > 0.0)) {
    result.error = "the fundamental mode of the port guide is below cut-off";
    return result;
  }
  // Port guide z < -stub: phi = sum_n (A_n exp(-j beta_n z') + B_n exp(+j beta_n z')) u_n(y), z'
  // from the port plane. With c_n = int phi u_n = A_n + B_n the outward derivative is
  // dphi/dn = sum_n j beta_n (2 A_n - c_n) u_n, so the port adds j beta_n w_n w_n^T to the matrix
  // and 2 j beta_0 A_0 w_0 to the right-hand side; beta_n = -j alpha_n below cut-off, where
  // j beta_n = alpha_n > 0 and the mode decays away from the structure.
  const double b = model.profile.port_height;
  std::vector<Complex> admittance(static_cast<std::size_t>(model.port_modes));  // j beta_n
  for (int n = 0; n < model.port_modes; ++n) {
    const double ky = n * std::numbers::pi / b;
    const double d = kc_squared - ky * ky;
    admittance[static_cast<std::size_t>(n)] = d > 0.0 ? Complex(0.0, std::sqrt(d)) : Complex(std::sqrt(-d), 0.0);
  }
  const double beta0 = std::sqrt(kc_squared);

  // Element by element: A_e = Kz (x) My + Mz (x) Ky - kc^2 Mz (x) My (the line elements'
  // tensor products), its interior nodes condensed out, S_e = A_ee - A_ei A_ii^-1 A_ie, and S_e
  // added on the edge unknowns. The interior block is that of the element with phi = 0 on its
  // edges, whose lowest eigenvalue, about pi^2 (1/hz^2 + 1/hy^2), lies above any kc^2 < (pi / b)^2
  // of a single-mode port guide as long as no cell is larger than the port height b (density >= 1):
  // A_ii is then never singular.
  const QuarterMesh& mesh = model.mesh;
  const int p = mesh.order;
  const int n1 = p + 1;
  std::vector<LineElement> z_elements, y_elements;
  for (int c = 0; c < mesh.z_cell_count(); ++c) {
    z_elements.push_back(line_element(p, mesh.z_cells[static_cast<std::size_t>(c) + 1] - mesh.z_cells[static_cast<std::size_t>(c)]));
  }
  for (int c = 0; c < mesh.y_cell_count(); ++c) {
    y_elements.push_back(line_element(p, mesh.y_cells[static_cast<std::size_t>(c) + 1] - mesh.y_cells[static_cast<std::size_t>(c)]));
  }
  std::vector<int> edge_local, inner_local;
  for (int a = 0; a < n1; ++a) {
    for (int b = 0; b < n1; ++b) (interior(p, a, b) ? inner_local : edge_local).push_back(a * n1 + b);
  }
  const auto ne = static_cast<Eigen::Index>(edge_local.size());
  const auto ni = static_cast<Eigen::Index>(inner_local.size());
  Eigen::MatrixXd element(n1 * n1, n1 * n1), condensed(ne, ne);
  Eigen::MatrixXd a_ee(ne, ne), a_ei(ne, ni), a_ii(ni, ni);
  std::vector<int> unknown(static_cast<std::size_t>(ne));

  Eigen::SparseMatrix<Complex> a = sys.pattern.cast<Complex>();
  Complex* values = a.valuePtr();
  for (Eigen::Index i = 0; i < a.nonZeros(); ++i) values[i] = 0.0;
  for (int cz = 0; cz < mesh.z_cell_count(); ++cz) {
    const LineElement& ez = z_elements[static_cast<std::size_t>(cz)];
    for (int cy = 0; cy < mesh.column_top[static_cast<std::size_t>(cz)]; ++cy) {
      const LineElement& ey = y_elements[static_cast<std::size_t>(cy)];
      for (int a1 = 0; a1 < n1; ++a1) {
        for (int b1 = 0; b1 < n1; ++b1) {
          for (int a2 = 0; a2 < n1; ++a2) {
            for (int b2 = 0; b2 < n1; ++b2) {
              const auto zz = static_cast<std::size_t>(a1 * n1 + a2);
              const auto yy = static_cast<std::size_t>(b1 * n1 + b2);
              element(a1 * n1 + b1, a2 * n1 + b2) = ez.stiffness[zz] * ey.mass[yy] + ez.mass[zz] * ey.stiffness[yy] -
                                                    kc_squared * ez.mass[zz] * ey.mass[yy];
            }
          }
        }
      }
      for (Eigen::Index i = 0; i < ne; ++i) {
        for (Eigen::Index j = 0; j < ne; ++j) a_ee(i, j) = element(edge_local[static_cast<std::size_t>(i)], edge_local[static_cast<std::size_t>(j)]);
        for (Eigen::Index j = 0; j < ni; ++j) a_ei(i, j) = element(edge_local[static_cast<std::size_t>(i)], inner_local[static_cast<std::size_t>(j)]);
      }
      for (Eigen::Index i = 0; i < ni; ++i) {
        for (Eigen::Index j = 0; j < ni; ++j) a_ii(i, j) = element(inner_local[static_cast<std::size_t>(i)], inner_local[static_cast<std::size_t>(j)]);
      }
      if (ni > 0) {
        condensed = a_ee - a_ei * a_ii.ldlt().solve(a_ei.transpose());
      } else {
        condensed = a_ee;
      }
      for (Eigen::Index i = 0; i < ne; ++i) {
        const int local = edge_local[static_cast<std::size_t>(i)];
        unknown[static_cast<std::size_t>(i)] =
            sys.unknown_of_node[static_cast<std::size_t>(mesh.node(p * cz + local / n1, p * cy + local % n1))];
      }
      for (Eigen::Index j = 0; j < ne; ++j) {
        const int c = unknown[static_cast<std::size_t>(j)];
        if (c < 0) continue;
        for (Eigen::Index i = 0; i < ne; ++i) {
          const int r = unknown[static_cast<std::size_t>(i)];
          if (r >= 0) values[value_position(sys.pattern, r, c)] += condensed(i, j);
        }
      }
    }
  }
  const std::size_t np = sys.port_unknowns.size();
  const Eigen::MatrixXd& w = model.port_weights;
  for (std::size_t i = 0; i < np; ++i) {
    for (std::size_t j = 0; j < np; ++j) {
      const int pos = sys.port_block_position[i * np + j];
      if (pos < 0) continue;
      Complex sum = 0.0;
      for (int n = 0; n < model.port_modes; ++n) {
        sum += admittance[static_cast<std::size_t>(n)] * w(static_cast<Eigen::Index>(i), n) * w(static_cast<Eigen::Index>(j), n);
      }
      values[pos] += sum;
    }
  }
  Eigen::VectorXcd rhs = Eigen::VectorXcd::Zero(unknowns);
  for (std::size_t i = 0; i < np; ++i) {
    const int r = sys.port_unknowns[i];
    if (r >= 0) rhs[r] = 2.0 * admittance[0] * w(static_cast<Eigen::Index>(i), 0);
  }

  Eigen::SparseLU<Eigen::SparseMatrix<Complex>, Eigen::COLAMDOrdering<int>> lu;
  lu.analyzePattern(a);
  lu.factorize(a);
  if (lu.info() != Eigen::Success) {
    result.error = "the finite-element matrix is singular at this frequency";
    return result;
  }
  const Eigen::VectorXcd phi = lu.solve(rhs);
  Complex c0 = 0.0;
  for (std::size_t i = 0; i < np; ++i) {
    const int r = sys.port_unknowns[i];
    if (r >= 0) c0 += w(static_cast<Eigen::Index>(i), 0) * phi[r];
  }
  // B_0 / A_0 at the port plane, carried over the stub to z = 0, and turned from H_x into E_y.
  const Complex reflection_h = (c0 - 1.0) * std::exp(Complex(0.0, 2.0 * beta0 * model.port_stub));
  result.value = -reflection_h;
  return result;
}

}  // namespace velmor::fem
