#include "coupler/fem/quarter_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>

#include "coupler/fem/sparse_ldl_detail.hpp"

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

// Gauss quadrature of p + 1 points integrates the line element's matrices exactly.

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
using detail::interior_node;

// The sparsity pattern of a union of cliques, upper triangle: every pair of unknowns below n that
// share a group (a cell, or the port plane; group g holds members[start[g] ... start[g + 1])).
// Built column by column from the groups of each unknown: the triplets of every pair would take
// several times the memory of the pattern itself, and set the peak of building a model.
Eigen::SparseMatrix<double> clique_pattern(const std::vector<int>& start, const std::vector<int>& members, int n) {
  std::vector<int> first(static_cast<std::size_t>(n) + 1, 0);
  for (int u : members) {
    if (u >= 0 && u < n) ++first[static_cast<std::size_t>(u) + 1];
  }
  for (int u = 0; u < n; ++u) first[static_cast<std::size_t>(u) + 1] += first[static_cast<std::size_t>(u)];
  std::vector<int> groups(static_cast<std::size_t>(first.back()));
  {
    std::vector<int> next(first.begin(), first.end() - 1);
    for (std::size_t g = 0; g + 1 < start.size(); ++g) {
      for (int k = start[g]; k < start[g + 1]; ++k) {
        const int u = members[static_cast<std::size_t>(k)];
        if (u >= 0 && u < n) groups[static_cast<std::size_t>(next[static_cast<std::size_t>(u)]++)] = static_cast<int>(g);
      }
    }
  }
  Eigen::SparseMatrix<double> pattern(n, n);
  std::vector<int> rows;
  auto column = [&](int c) {
    rows.clear();
    for (int k = first[static_cast<std::size_t>(c)]; k < first[static_cast<std::size_t>(c) + 1]; ++k) {
      const auto g = static_cast<std::size_t>(groups[static_cast<std::size_t>(k)]);
      for (int m = start[g]; m < start[g + 1]; ++m) {
        const int r = members[static_cast<std::size_t>(m)];
        if (r >= 0 && r <= c) rows.push_back(r);
      }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  };
  Eigen::Index nonzeros = 0;
  for (int c = 0; c < n; ++c) {
    column(c);
    nonzeros += static_cast<Eigen::Index>(rows.size());
  }
  pattern.resizeNonZeros(nonzeros);
  int* outer = pattern.outerIndexPtr();
  int* inner = pattern.innerIndexPtr();
  outer[0] = 0;
  for (int c = 0; c < n; ++c) {
    column(c);
    std::copy(rows.begin(), rows.end(), inner + outer[c]);
    outer[c + 1] = outer[c] + static_cast<int>(rows.size());
  }
  std::fill(pattern.valuePtr(), pattern.valuePtr() + nonzeros, 0.0);
  return pattern;
}

QuarterSystem quarter_system(const QuarterMesh& mesh, const std::vector<int>& port_nodes) {
  QuarterSystem sys;
  const int p = mesh.order;
  const int n1 = p + 1;
  std::vector<bool> inner(static_cast<std::size_t>(mesh.node_count), false);
  for (int cz = 0; cz < mesh.z_cell_count(); ++cz) {
    for (int cy = 0; cy < mesh.column_top[static_cast<std::size_t>(cz)]; ++cy) {
      for (int a = 1; a < p; ++a) {
        for (int b = 1; b < p; ++b) inner[static_cast<std::size_t>(mesh.node(p * cz + a, p * cy + b))] = true;
      }
    }
  }
  // The nodes of the end plane come last, so that the matrix of an open end (phi = 0 there) is
  // the leading block of that of a short, whose factorisation then serves both; the others in
  // the fill-reducing order (AMD) of their own block.
  std::vector<bool> on_end(static_cast<std::size_t>(mesh.node_count), false);
  for (int iy = 0; iy < mesh.y_nodes; ++iy) {
    const int id = mesh.node(mesh.z_nodes - 1, iy);
    if (id >= 0) on_end[static_cast<std::size_t>(id)] = true;
  }
  sys.unknown_of_node.assign(static_cast<std::size_t>(mesh.node_count), -1);
  int unknowns = 0;
  for (int i = 0; i < mesh.node_count; ++i) {
    if (!inner[static_cast<std::size_t>(i)] && !on_end[static_cast<std::size_t>(i)]) sys.unknown_of_node[static_cast<std::size_t>(i)] = unknowns++;
  }
  const int leading = unknowns;
  for (int i = 0; i < mesh.node_count; ++i) {
    if (on_end[static_cast<std::size_t>(i)]) sys.unknown_of_node[static_cast<std::size_t>(i)] = unknowns++;
  }
  sys.end_unknowns = unknowns - leading;

  // The groups of unknowns coupled with one another: every cell's edge nodes in local order, and
  // the port plane's nodes bottom to top (the port condition couples every pair of them).
  std::vector<int> start{0}, members;
  for (int cz = 0; cz < mesh.z_cell_count(); ++cz) {
    for (int cy = 0; cy < mesh.column_top[static_cast<std::size_t>(cz)]; ++cy) {
      for (int a = 0; a < n1; ++a) {
        for (int b = 0; b < n1; ++b) {
          if (!interior_node(p, a, b)) members.push_back(sys.unknown_of_node[static_cast<std::size_t>(mesh.node(p * cz + a, p * cy + b))]);
        }
      }
      start.push_back(static_cast<int>(members.size()));
    }
  }
  const std::size_t cells = start.size() - 1;
  for (int node : port_nodes) members.push_back(sys.unknown_of_node[static_cast<std::size_t>(node)]);
  start.push_back(static_cast<int>(members.size()));
  {
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> order;  // order.indices()[k]: the k-th eliminated
    Eigen::AMDOrdering<int>()(clique_pattern(start, members, leading), order);
    std::vector<int> renumbered(static_cast<std::size_t>(leading));
    for (int k = 0; k < leading; ++k) renumbered[static_cast<std::size_t>(order.indices()[k])] = k;
    for (int& u : sys.unknown_of_node) {
      if (u >= 0 && u < leading) u = renumbered[static_cast<std::size_t>(u)];
    }
    for (int& u : members) {
      if (u < leading) u = renumbered[static_cast<std::size_t>(u)];
    }
  }
  for (int node : port_nodes) sys.port_unknowns.push_back(sys.unknown_of_node[static_cast<std::size_t>(node)]);
  sys.pattern = clique_pattern(start, members, unknowns);

  for (std::size_t g = 0; g < cells; ++g) {
    for (int i = start[g]; i < start[g + 1]; ++i) {
      for (int j = start[g]; j < start[g + 1]; ++j) {
        const int r = members[static_cast<std::size_t>(i)], c = members[static_cast<std::size_t>(j)];
        sys.element_positions.push_back(r >= c ? value_position(sys.pattern, c, r) : -1);
      }
    }
  }
  const std::size_t n = sys.port_unknowns.size();
  sys.port_block_position.assign(n * n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const int r = sys.port_unknowns[i];
      const int c = sys.port_unknowns[j];
      if (r >= c) sys.port_block_position[i * n + j] = value_position(sys.pattern, c, r);
    }
  }
  return sys;
}

// Per node, whether the wall case holds it at phi = 0: the tops of the columns under S1 for a
// magnetic S1, the end plane for an open end.
std::vector<bool> fixed_nodes(const QuarterMesh& mesh, Wall s1, Wall end) {
  const int p = mesh.order;
  std::vector<bool> fixed(static_cast<std::size_t>(mesh.node_count), false);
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
  return fixed;
}

WallCase case_structure(const QuarterMesh& mesh, const QuarterSystem& sys, Wall s1, Wall end) {
  const std::vector<bool> fixed = fixed_nodes(mesh, s1, end);
  WallCase wc;
  std::vector<bool> fixed_unknown(static_cast<std::size_t>(sys.pattern.rows()), false);
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    if (fixed[i] && sys.unknown_of_node[i] >= 0) {
      wc.fixed_unknowns.push_back(sys.unknown_of_node[i]);
      fixed_unknown[static_cast<std::size_t>(sys.unknown_of_node[i])] = true;
    }
  }
  const Eigen::SparseMatrix<double>& m = sys.pattern;
  for (int col = 0; col < m.outerSize(); ++col) {
    for (int k = m.outerIndexPtr()[col]; k < m.outerIndexPtr()[col + 1]; ++k) {
      const int row = m.innerIndexPtr()[k];
      if (!fixed_unknown[static_cast<std::size_t>(row)] && !fixed_unknown[static_cast<std::size_t>(col)]) continue;
      (row == col ? wc.diagonal_positions : wc.cleared_positions).push_back(k);
    }
  }
  return wc;
}

using detail::ldl_symbolic;

// The elimination order of a run's interior by nested dissection on its grid: the nodes are
// split by the grid line of cell edges nearest their median along z or along y, whichever
// line holds fewer of them (no cell crosses such a line, so it separates the two sides); each
// side is ordered the same way, and the line comes after both. On these graded meshes its
// factors are much smaller than minimum degree's (AMD): the 11-branch coupler at density 10 in
// runs of 8,000 unknowns, 15.7 against 25.2 million entries in all, for 4.1 against 10.1 billion
// multiply-adds (METIS's nested dissection: 16.6 million and 4.2 billion, with five times the
// time to order, and it swaps the process's signal handlers while it runs). z[k], y[k]: the grid
// indices of interior unknown k; order[k]: the unknown eliminated k-th.
void dissect(const std::vector<int>& z, const std::vector<int>& y, int p, std::vector<int> nodes, std::vector<int>& order) {
  constexpr std::size_t leaf = 16;  // fewer nodes are taken as they come
  std::vector<int> values;
  // The cell line along one axis nearest the nodes' median, strictly inside their extent, and
  // how many of them it holds; {-1, 0} where there is none.
  auto cut = [&](const std::vector<int>& c) -> std::pair<int, std::size_t> {
    values.clear();
    for (int k : nodes) values.push_back(c[static_cast<std::size_t>(k)]);
    std::sort(values.begin(), values.end());
    const int low = values.front(), high = values.back();
    const int first = (low / p + 1) * p, last = ((high - 1) / p) * p;
    if (high - low < 2 || first > last) return {-1, 0};
    const int median = values[values.size() / 2];
    const int line = std::clamp((median + p / 2) / p * p, first, last);
    const auto range = std::equal_range(values.begin(), values.end(), line);
    return {line, static_cast<std::size_t>(range.second - range.first)};
  };
  if (nodes.size() <= leaf) {
    order.insert(order.end(), nodes.begin(), nodes.end());
    return;
  }
  const auto along_z = cut(z), along_y = cut(y);
  if (along_z.first < 0 && along_y.first < 0) {
    order.insert(order.end(), nodes.begin(), nodes.end());
    return;
  }
  const bool by_z = along_y.first < 0 || (along_z.first >= 0 && along_z.second <= along_y.second);
  const std::vector<int>& c = by_z ? z : y;
  const int line = by_z ? along_z.first : along_y.first;
  std::vector<int> before, after, separator;
  for (int k : nodes) {
    const int v = c[static_cast<std::size_t>(k)];
    (v < line ? before : v > line ? after : separator).push_back(k);
  }
  nodes.clear();
  nodes.shrink_to_fit();
  dissect(z, y, p, std::move(before), order);
  dissect(z, y, p, std::move(after), order);
  order.insert(order.end(), separator.begin(), separator.end());
}

// The runs of the partitioned elimination: a run ends at the first cell edge between two columns
// under metal after which it holds chunk_unknowns unknowns (counted on the grid lines past its
// left one).
void quarter_chunks(const QuarterMesh& mesh, int chunk_unknowns, QuarterModel& model) {
  const int p = mesh.order;
  const int n1 = p + 1;
  const int cells = mesh.z_cell_count();
  const auto node_count = static_cast<std::size_t>(mesh.node_count);
  std::vector<int> node_z(node_count, -1), node_y(node_count, -1);
  for (int iz = 0; iz < mesh.z_nodes; ++iz) {
    for (int iy = 0; iy < mesh.y_nodes; ++iy) {
      if (const int id = mesh.node(iz, iy); id >= 0) {
        node_z[static_cast<std::size_t>(id)] = iz;
        node_y[static_cast<std::size_t>(id)] = iy;
      }
    }
  }
  // Unknowns on the grid lines up to each cell edge (a node is an unknown unless it lies inside a
  // cell, off the p-fold grid's cell lines).
  std::vector<long> held_to(static_cast<std::size_t>(cells) + 1, 0);
  for (int cz = 0; cz < cells; ++cz) {
    long held = 0;
    for (int iz = p * cz + 1; iz <= p * cz + p; ++iz) {
      for (int iy = 0; iy < mesh.y_nodes; ++iy) {
        if (mesh.node(iz, iy) >= 0 && (iz % p == 0 || iy % p == 0)) ++held;
      }
    }
    held_to[static_cast<std::size_t>(cz) + 1] = held_to[static_cast<std::size_t>(cz)] + held;
  }
  // A stretch ends at the first edge between two columns under metal (a section or the port
  // guide, whose line is only as tall as the section) after which it holds chunk_unknowns. A
  // stretch much longer than that (a branch region with its graded zones has no such edge) is cut
  // further, on lines through the air, into runs of about equal size: their dense blocks are
  // those of lines as tall as the branch region, small beside the fill of the runs they split.
  std::vector<int> cuts{0};
  for (int from = 0; from < cells;) {
    int to = from + 1;
    while (to < cells && !(held_to[static_cast<std::size_t>(to)] - held_to[static_cast<std::size_t>(from)] >= chunk_unknowns &&
                           !mesh.column_s1[static_cast<std::size_t>(to) - 1] && !mesh.column_s1[static_cast<std::size_t>(to)])) {
      ++to;
    }
    const double total = static_cast<double>(held_to[static_cast<std::size_t>(to)] - held_to[static_cast<std::size_t>(from)]);
    const long pieces = std::max(1L, std::lround(total / chunk_unknowns));
    int edge = from;
    for (long k = 1; k < pieces; ++k) {
      const double target = static_cast<double>(held_to[static_cast<std::size_t>(from)]) + total * static_cast<double>(k) / static_cast<double>(pieces);
      ++edge;
      while (edge + 1 < to && static_cast<double>(held_to[static_cast<std::size_t>(edge)]) < target) ++edge;
      if (edge >= to) break;
      cuts.push_back(edge);
    }
    if (to < cells) cuts.push_back(to);
    from = to;
  }
  cuts.push_back(cells);
  // A node lies on one grid line at most: one table holds its index on its line for every line.
  std::vector<int> line_index(node_count, -1);
  for (int cut : cuts) {
    int k = 0;
    for (int iy = 0; iy < mesh.y_nodes; ++iy) {
      if (const int id = mesh.node(p * cut, iy); id >= 0) line_index[static_cast<std::size_t>(id)] = k++;
    }
    model.line_size.push_back(k);
  }
  std::vector<int> local(node_count, -1);
  // Each run made in its place: Eigen's sparse patterns are copied, not moved.
  model.chunks.reserve(cuts.size() - 1);
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    QuarterChunk& ch = model.chunks.emplace_back();
    ch.first_cell = cuts[c];
    ch.end_cell = cuts[c + 1];
    const int left_z = p * ch.first_cell, right_z = p * ch.end_cell;
    std::vector<int> start{0}, members, touched;
    for (int cz = ch.first_cell; cz < ch.end_cell; ++cz) {
      for (int cy = 0; cy < mesh.column_top[static_cast<std::size_t>(cz)]; ++cy) {
        for (int a = 0; a < n1; ++a) {
          for (int b = 0; b < n1; ++b) {
            if (interior_node(p, a, b)) continue;
            const int id = mesh.node(p * cz + a, p * cy + b);
            members.push_back(id);
            if (local[static_cast<std::size_t>(id)] == -1) {
              local[static_cast<std::size_t>(id)] = -2;
              touched.push_back(id);
            }
          }
        }
        start.push_back(static_cast<int>(members.size()));
      }
    }
    // The right line whole (the Schur complement carried onto it couples every pair of its
    // nodes, also those only the next run touches), the left one as far as the run touches it.
    std::vector<int> left_nodes;
    for (int id : touched) {
      const int iz = node_z[static_cast<std::size_t>(id)];
      if (iz == left_z) {
        left_nodes.push_back(id);
      } else if (iz != right_z) {
        local[static_cast<std::size_t>(id)] = ch.interior++;
      }
    }
    auto by_line = [&](int u, int v) { return line_index[static_cast<std::size_t>(u)] < line_index[static_cast<std::size_t>(v)]; };
    std::sort(left_nodes.begin(), left_nodes.end(), by_line);
    ch.right = model.line_size[c + 1];
    ch.left = static_cast<int>(left_nodes.size());
    for (int iy = 0; iy < mesh.y_nodes; ++iy) {
      if (const int id = mesh.node(right_z, iy); id >= 0) local[static_cast<std::size_t>(id)] = ch.interior + line_index[static_cast<std::size_t>(id)];
    }
    for (int k = 0; k < ch.left; ++k) {
      const int id = left_nodes[static_cast<std::size_t>(k)];
      local[static_cast<std::size_t>(id)] = ch.interior + ch.right + k;
      ch.left_line.push_back(line_index[static_cast<std::size_t>(id)]);
    }
    for (int& u : members) u = local[static_cast<std::size_t>(u)];
    if (ch.interior > 0) {
      std::vector<int> z(static_cast<std::size_t>(ch.interior)), y(static_cast<std::size_t>(ch.interior)), all, order;
      for (int id : touched) {
        if (const int u = local[static_cast<std::size_t>(id)]; u >= 0 && u < ch.interior) {
          z[static_cast<std::size_t>(u)] = node_z[static_cast<std::size_t>(id)];
          y[static_cast<std::size_t>(u)] = node_y[static_cast<std::size_t>(id)];
        }
      }
      for (int u = 0; u < ch.interior; ++u) all.push_back(u);
      order.reserve(static_cast<std::size_t>(ch.interior));
      dissect(z, y, p, std::move(all), order);
      std::vector<int> renumbered(static_cast<std::size_t>(ch.interior));
      for (int k = 0; k < ch.interior; ++k) renumbered[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = k;
      for (int& u : members) {
        if (u < ch.interior) u = renumbered[static_cast<std::size_t>(u)];
      }
      for (int id : touched) {
        int& u = local[static_cast<std::size_t>(id)];
        if (u < ch.interior) u = renumbered[static_cast<std::size_t>(u)];
      }
    }
    const std::size_t cell_groups = start.size() - 1;
    for (int k = 0; k < ch.right; ++k) members.push_back(ch.interior + k);
    start.push_back(static_cast<int>(members.size()));
    const int n = ch.unknowns();
    ch.pattern = clique_pattern(start, members, n);
    for (std::size_t g = 0; g < cell_groups; ++g) {
      for (int i = start[g]; i < start[g + 1]; ++i) {
        for (int j = start[g]; j < start[g + 1]; ++j) {
          const int r = members[static_cast<std::size_t>(i)], col = members[static_cast<std::size_t>(j)];
          ch.element_positions.push_back(r >= col ? value_position(ch.pattern, col, r) : -1);
        }
      }
    }
    const auto mr = static_cast<std::size_t>(ch.right);
    ch.right_block_position.assign(mr * mr, -1);
    for (std::size_t i = 0; i < mr; ++i) {
      for (std::size_t j = 0; j <= i; ++j) ch.right_block_position[i * mr + j] = value_position(ch.pattern, ch.interior + static_cast<int>(j), ch.interior + static_cast<int>(i));
    }
    std::vector<bool> fixed(static_cast<std::size_t>(n), false);
    for (int cz = ch.first_cell; cz < ch.end_cell; ++cz) {
      if (!mesh.column_s1[static_cast<std::size_t>(cz)]) continue;
      const int iy = p * mesh.column_top[static_cast<std::size_t>(cz)];
      for (int iz = p * cz; iz <= p * cz + p; ++iz) fixed[static_cast<std::size_t>(local[static_cast<std::size_t>(mesh.node(iz, iy))])] = true;
    }
    const bool last = c + 2 == cuts.size();
    for (int col = 0; col < n; ++col) {
      for (int k = ch.pattern.outerIndexPtr()[col]; k < ch.pattern.outerIndexPtr()[col + 1]; ++k) {
        const int row = ch.pattern.innerIndexPtr()[k];
        if (fixed[static_cast<std::size_t>(row)] || fixed[static_cast<std::size_t>(col)]) (row == col ? ch.s1_diagonal : ch.s1_cleared).push_back(k);
        auto on_end = [&](int u) { return last && u >= ch.interior && u < ch.interior + ch.right; };
        if (on_end(row) || on_end(col)) (row == col ? ch.end_diagonal : ch.end_cleared).push_back(k);
      }
    }
    ldl_symbolic(ch.pattern, ch.parent, ch.l_start);
    for (int id : touched) local[static_cast<std::size_t>(id)] = -1;
    for (int iy = 0; iy < mesh.y_nodes; ++iy) {
      if (const int id = mesh.node(right_z, iy); id >= 0) local[static_cast<std::size_t>(id)] = -1;
    }
  }
}

}  // namespace

struct QuarterModel::Whole {
  std::once_flag made;
  QuarterSystem system;
  std::array<WallCase, 4> cases;
};

QuarterModel quarter_model(const QuarterProfile& profile, const MeshOptions& options, int port_modes, int chunk_unknowns) {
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

  for (int c = 0; c < mesh.z_cell_count(); ++c) {
    model.z_elements.push_back(line_element(p, mesh.z_cells[static_cast<std::size_t>(c) + 1] - mesh.z_cells[static_cast<std::size_t>(c)]));
  }
  for (int c = 0; c < mesh.y_cell_count(); ++c) {
    model.y_elements.push_back(line_element(p, mesh.y_cells[static_cast<std::size_t>(c) + 1] - mesh.y_cells[static_cast<std::size_t>(c)]));
  }
  for (int iz = 0; iz < mesh.z_nodes; ++iz) {
    for (int iy = 0; iy < mesh.y_nodes; ++iy) {
      if (mesh.node(iz, iy) >= 0 && (iz % p == 0 || iy % p == 0)) ++model.unknown_count;
    }
  }
  for (Wall s1 : {Wall::electric, Wall::magnetic}) {
    for (Wall end : {Wall::electric, Wall::magnetic}) {
      const std::vector<bool> fixed = fixed_nodes(mesh, s1, end);
      model.fixed_count[static_cast<std::size_t>(2 * static_cast<int>(s1) + static_cast<int>(end))] =
          static_cast<int>(std::count(fixed.begin(), fixed.end(), true));
    }
  }
  model.whole = std::make_shared<QuarterModel::Whole>();
  if (chunk_unknowns > 0) {
    quarter_chunks(mesh, chunk_unknowns, model);
  } else {
    model.system();
  }
  return model;
}

const QuarterSystem& QuarterModel::system() const {
  std::call_once(whole->made, [this] {
    const int p = mesh.order;
    std::vector<int> port_nodes;
    for (int iy = 0; iy <= p * mesh.column_top[0]; ++iy) port_nodes.push_back(mesh.node(0, iy));
    whole->system = quarter_system(mesh, port_nodes);
    for (Wall s1 : {Wall::electric, Wall::magnetic}) {
      for (Wall end : {Wall::electric, Wall::magnetic}) {
        whole->cases[static_cast<std::size_t>(2 * static_cast<int>(s1) + static_cast<int>(end))] = case_structure(mesh, whole->system, s1, end);
      }
    }
  });
  return whole->system;
}

const WallCase& QuarterModel::wall_case(Wall s1, Wall end) const {
  system();
  return whole->cases[static_cast<std::size_t>(2 * static_cast<int>(s1) + static_cast<int>(end))];
}

namespace {

using RealMatrix = Eigen::SparseMatrix<double>;
// The unknowns are numbered in elimination order already (quarter_system); factorised per
// frequency and S1 wall without pivoting, the end plane free (a short), and the open end solved
// with the leading block of the same factors. The matrix is indefinite, so a pivot may be small:
// every solve is refined once and checked by its residual, and a solve that stays inaccurate is
// redone by the pivoting LU.
// The upper triangle is stored: the factorisation then reads the matrix in place, where from the
// lower one it would make a transposed copy at every frequency.
using SymmetricSolver = Eigen::SimplicialLDLT<RealMatrix, Eigen::Upper, Eigen::NaturalOrdering<int>>;
using PivotingSolver = Eigen::SparseLU<RealMatrix, Eigen::COLAMDOrdering<int>>;

}  // namespace

struct QuarterWorkspace::State {
  const QuarterModel* model = nullptr;
  std::size_t mesh_nodes = 0;
  double assembled_kc2 = 0.0;       // kc^2 of `matrix`; 0: none yet
  // The common matrix as assembled with the S1 wall `imposed_s1` imposed on it, the end plane free;
  // `saved` holds the assembled values at the positions a magnetic S1 alters, so that one copy of
  // the values serves both walls.
  RealMatrix matrix;
  std::vector<double> saved;
  int imposed_s1 = 0;
  SymmetricSolver symmetric;
  bool symmetric_analysed = false;
  double factored_kc2 = 0.0;        // kc^2 and S1 wall of the factors; kc^2 = 0: none
  int factored_s1 = -1;
  bool factored = false;            // the LDL^T succeeded
  RealMatrix fallback;              // of one wall case, for the pivoting LU
  std::unique_ptr<PivotingSolver> pivoting;  // only made for a matrix the LDL^T cannot solve
  Eigen::MatrixXd rhs, solution, residual, correction;
  Eigen::VectorXd row_sums;
  Eigen::MatrixXd element, condensed, a_ee, a_ei, a_ii, reduced;
  Eigen::LDLT<Eigen::MatrixXd> inner;
  std::vector<int> edge_local, inner_local;

  // The partitioned elimination: the reflections of both ends at kc^2 `runs_kc2` (0: none) with
  // the S1 wall `runs_s1`, and the scratch of one run at a time, sized by the largest run.
  double runs_kc2 = 0.0;
  int runs_s1 = -1;
  bool runs_solved = false;  // false: the runs met a pivot too small, the point takes the whole quarter
  std::array<Complex, 2> runs_reflection{};  // end electric (a short), magnetic (an open end)
  std::vector<double> run_values, run_saved, l_values, d, y, sums;
  std::vector<int> l_rows, l_count, interior_count, flag, stack;
  Eigen::MatrixXd lower, scaled, schur, port_solution;
  // Per end, the Schur complement of everything right of a line onto it (symmetric, held whole
  // for the dense products), replaced by the complement onto the run's left line once the run is
  // factorised.
  std::array<Eigen::MatrixXd, 2> kept;
};

QuarterWorkspace::QuarterWorkspace() : state_(std::make_unique<State>()) {}
QuarterWorkspace::~QuarterWorkspace() = default;
QuarterWorkspace::QuarterWorkspace(QuarterWorkspace&&) noexcept = default;
QuarterWorkspace& QuarterWorkspace::operator=(QuarterWorkspace&&) noexcept = default;

namespace {

// y = A x over the leading `size` unknowns of the symmetric matrix stored by one triangle.
void multiply_leading(const RealMatrix& a, Eigen::Index size, const Eigen::MatrixXd& x, Eigen::MatrixXd& y) {
  y.setZero(x.rows(), x.cols());
  const int* start = a.outerIndexPtr();
  const int* rows = a.innerIndexPtr();
  const double* values = a.valuePtr();
  for (Eigen::Index c = 0; c < x.cols(); ++c) {
    const double* u = x.col(c).data();
    double* v = y.col(c).data();
    for (Eigen::Index col = 0; col < size; ++col) {
      for (int k = start[col]; k < start[col + 1] && rows[k] < size; ++k) {
        v[rows[k]] += values[k] * u[col];
        if (rows[k] != col) v[col] += values[k] * u[rows[k]];
      }
    }
  }
}

// x = A^-1 x over the leading `size` unknowns, with the factors of A: the leading block of
// L D L^T is the factorisation of the leading block of A.
void solve_leading(const SymmetricSolver& factors, Eigen::Index size, Eigen::MatrixXd& x) {
  const RealMatrix& l = factors.matrixL().nestedExpression();
  const auto& d = factors.vectorD();
  const int* start = l.outerIndexPtr();
  const int* rows = l.innerIndexPtr();
  const double* values = l.valuePtr();
  // Rows ascend within a column: a column's part inside the block ends at the first row >= size.
  for (Eigen::Index c = 0; c < x.cols(); ++c) {
    double* v = x.col(c).data();
    for (Eigen::Index j = 0; j < size; ++j) {
      const double vj = v[j];
      for (int k = start[j]; k < start[j + 1] && rows[k] < size; ++k) {
        if (rows[k] > j) v[rows[k]] -= values[k] * vj;
      }
    }
    for (Eigen::Index j = 0; j < size; ++j) v[j] /= d[j];
    for (Eigen::Index j = size; j-- > 0;) {
      double sum = v[j];
      for (int k = start[j]; k < start[j + 1] && rows[k] < size; ++k) {
        if (rows[k] > j) sum -= values[k] * v[rows[k]];
      }
      v[j] = sum;
    }
  }
}

// |A| (infinity norm) of the leading block from the row and column sums of its stored triangle.
double leading_norm(const RealMatrix& a, Eigen::Index size, Eigen::VectorXd& sums) {
  sums.setZero(size);
  for (Eigen::Index col = 0; col < size; ++col) {
    for (RealMatrix::InnerIterator it(a, col); it; ++it) {
      if (it.row() >= size) break;
      sums[it.row()] += std::abs(it.value());
      if (it.row() != col) sums[col] += std::abs(it.value());
    }
  }
  return size > 0 ? sums.maxCoeff() : 0.0;
}

// Solves the wall case with `size` leading unknowns (the rest held at zero) into work.solution
// with the factors of work.matrix, refined once; false when the result is not accurate.
bool solve_with_factors(QuarterWorkspace::State& work, Eigen::Index size) {
  constexpr double accurate = 1e-11;  // residual relative to |A| |x| + |b| after one refinement
  const Eigen::Index n = work.matrix.rows();
  work.solution = work.rhs;
  work.solution.bottomRows(n - size).setZero();
  solve_leading(work.symmetric, size, work.solution);
  for (int pass = 0; pass < 2; ++pass) {
    multiply_leading(work.matrix, size, work.solution, work.residual);
    work.residual = work.rhs - work.residual;
    work.residual.bottomRows(n - size).setZero();
    if (pass == 1) break;
    solve_leading(work.symmetric, size, work.residual);
    work.solution += work.residual;
  }
  const double norm = leading_norm(work.matrix, size, work.row_sums);
  const double scale = norm * work.solution.cwiseAbs().maxCoeff() + work.rhs.cwiseAbs().maxCoeff();
  return work.solution.allFinite() && std::isfinite(scale) && work.residual.cwiseAbs().maxCoeff() <= accurate * scale;
}

// The element scratch of ws, sized for the model's order.
void prepare_elements(const QuarterModel& model, QuarterWorkspace::State& ws) {
  if (!ws.edge_local.empty()) return;
  const int n1 = model.mesh.order + 1;
  detail::split_element_nodes(model.mesh.order, ws.edge_local, ws.inner_local);
  const auto ne = static_cast<Eigen::Index>(ws.edge_local.size());
  const auto ni = static_cast<Eigen::Index>(ws.inner_local.size());
  ws.element.resize(n1 * n1, n1 * n1);
  ws.condensed.resize(ne, ne);
  ws.a_ee.resize(ne, ne);
  ws.a_ei.resize(ne, ni);
  ws.a_ii.resize(ni, ni);
}

// The condensed matrix of cell (cz, cy) at kc^2 into ws.condensed, rows and columns its edge nodes
// in local order. A_e = Kz (x) My + Mz (x) Ky - kc^2 Mz (x) My (the line elements' tensor
// products), its interior nodes condensed out, S_e = A_ee - A_ei A_ii^-1 A_ie. The interior block
// is that of the element with phi = 0 on its edges, whose lowest eigenvalue, about
// pi^2 (1/hz^2 + 1/hy^2), lies above any kc^2 < (pi / b)^2 of a single-mode port guide as long as
// no cell is larger than the port height b (density >= 1): A_ii is then never singular.
void condense_element(const QuarterModel& model, int cz, int cy, double kc_squared, QuarterWorkspace::State& ws) {
  const int n1 = model.mesh.order + 1;
  const std::vector<int>& edge_local = ws.edge_local;
  const std::vector<int>& inner_local = ws.inner_local;
  const auto ne = static_cast<Eigen::Index>(edge_local.size());
  const auto ni = static_cast<Eigen::Index>(inner_local.size());
  const LineElement& ez = model.z_elements[static_cast<std::size_t>(cz)];
  const LineElement& ey = model.y_elements[static_cast<std::size_t>(cy)];
  for (int a1 = 0; a1 < n1; ++a1) {
    for (int b1 = 0; b1 < n1; ++b1) {
      for (int a2 = 0; a2 < n1; ++a2) {
        for (int b2 = 0; b2 < n1; ++b2) {
          const auto zz = static_cast<std::size_t>(a1 * n1 + a2);
          const auto yy = static_cast<std::size_t>(b1 * n1 + b2);
          ws.element(a1 * n1 + b1, a2 * n1 + b2) = ez.stiffness[zz] * ey.mass[yy] + ez.mass[zz] * ey.stiffness[yy] -
                                                   kc_squared * ez.mass[zz] * ey.mass[yy];
        }
      }
    }
  }
  for (Eigen::Index i = 0; i < ne; ++i) {
    for (Eigen::Index j = 0; j < ne; ++j) ws.a_ee(i, j) = ws.element(edge_local[static_cast<std::size_t>(i)], edge_local[static_cast<std::size_t>(j)]);
    for (Eigen::Index j = 0; j < ni; ++j) ws.a_ei(i, j) = ws.element(edge_local[static_cast<std::size_t>(i)], inner_local[static_cast<std::size_t>(j)]);
  }
  if (ni > 0) {
    for (Eigen::Index i = 0; i < ni; ++i) {
      for (Eigen::Index j = 0; j < ni; ++j) ws.a_ii(i, j) = ws.element(inner_local[static_cast<std::size_t>(i)], inner_local[static_cast<std::size_t>(j)]);
    }
    ws.inner.compute(ws.a_ii);
    ws.reduced = ws.inner.solve(ws.a_ei.transpose());
    ws.condensed.noalias() = ws.a_ee - ws.a_ei * ws.reduced;
  } else {
    ws.condensed = ws.a_ee;
  }
}

// The common matrix at kc^2 (every wall case alike), the evanescent port modes included, into
// ws.matrix, with the values a magnetic S1 alters kept in ws.saved.
void assemble(const QuarterModel& model, double kc_squared, const std::vector<double>& alpha, int propagating,
              QuarterWorkspace::State& ws) {
  const QuarterMesh& mesh = model.mesh;
  const QuarterSystem& sys = model.system();
  prepare_elements(model, ws);
  const auto ne = static_cast<Eigen::Index>(ws.edge_local.size());
  if (ws.matrix.rows() != sys.pattern.rows()) ws.matrix = sys.pattern;
  double* values = ws.matrix.valuePtr();
  std::fill(values, values + ws.matrix.nonZeros(), 0.0);
  const int* position = sys.element_positions.data();
  for (int cz = 0; cz < mesh.z_cell_count(); ++cz) {
    for (int cy = 0; cy < mesh.column_top[static_cast<std::size_t>(cz)]; ++cy) {
      condense_element(model, cz, cy, kc_squared, ws);
      // Local rows i, columns j, as element_positions lists them.
      for (Eigen::Index i = 0; i < ne; ++i) {
        for (Eigen::Index j = 0; j < ne; ++j, ++position) {
          if (*position >= 0) values[*position] += ws.condensed(i, j);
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
      double sum = 0.0;
      for (std::size_t m = 0; m < alpha.size(); ++m) {
        const auto n = static_cast<Eigen::Index>(m) + propagating;
        sum += alpha[m] * w(static_cast<Eigen::Index>(i), n) * w(static_cast<Eigen::Index>(j), n);
      }
      values[pos] += sum;
    }
  }
  const WallCase& magnetic = model.wall_case(Wall::magnetic, Wall::electric);
  ws.saved.clear();
  for (int pos : magnetic.cleared_positions) ws.saved.push_back(values[pos]);
  for (int pos : magnetic.diagonal_positions) ws.saved.push_back(values[pos]);
  ws.imposed_s1 = static_cast<int>(Wall::electric);  // which fixes no unknown
  ws.assembled_kc2 = kc_squared;
}

// Puts the S1 wall s1 on ws.matrix (the end plane free).
void impose_s1(const QuarterModel& model, Wall s1, QuarterWorkspace::State& ws) {
  if (ws.imposed_s1 == static_cast<int>(s1)) return;
  const WallCase& magnetic = model.wall_case(Wall::magnetic, Wall::electric);
  double* values = ws.matrix.valuePtr();
  if (s1 == Wall::magnetic) {
    for (int pos : magnetic.cleared_positions) values[pos] = 0.0;
    for (int pos : magnetic.diagonal_positions) values[pos] = 1.0;
  } else {
    std::size_t i = 0;
    for (int pos : magnetic.cleared_positions) values[pos] = ws.saved[i++];
    for (int pos : magnetic.diagonal_positions) values[pos] = ws.saved[i++];
  }
  ws.imposed_s1 = static_cast<int>(s1);
}

// The wall case by the pivoting LU, its fixed unknowns as unit rows; false when singular. The
// matrix carries the case's S1 wall already.
bool solve_pivoting(QuarterWorkspace::State& ws, const QuarterSystem& sys, const WallCase& wc) {
  if (ws.fallback.rows() != sys.pattern.rows()) ws.fallback = sys.pattern;
  double* values = ws.fallback.valuePtr();
  std::copy(ws.matrix.valuePtr(), ws.matrix.valuePtr() + ws.matrix.nonZeros(), values);
  for (int pos : wc.cleared_positions) values[pos] = 0.0;
  for (int pos : wc.diagonal_positions) values[pos] = 1.0;
  // The pivoting LU needs both triangles; every case has the same pattern, analysed once.
  const RealMatrix full = ws.fallback.selfadjointView<Eigen::Upper>();
  if (!ws.pivoting) {
    ws.pivoting = std::make_unique<PivotingSolver>();
    ws.pivoting->analyzePattern(full);
  }
  ws.pivoting->factorize(full);
  if (ws.pivoting->info() != Eigen::Success) return false;
  ws.solution = ws.pivoting->solve(ws.rhs);
  return ws.solution.allFinite();
}

// The workspace's state, reset where it last served another model (or the same one remeshed).
// The runs' scratch keeps its storage, as it is sized run by run: a workspace that goes from one
// mesh to another and back (the fine and the coarse one of an estimate) then holds the larger of
// the two, not both, and allocates nothing once it has seen both.
QuarterWorkspace::State& bound_state(const QuarterModel& model, QuarterWorkspace& workspace) {
  if (workspace.state().model != &model || workspace.state().mesh_nodes != static_cast<std::size_t>(model.mesh.node_count)) {
    QuarterWorkspace fresh;
    QuarterWorkspace::State& from = workspace.state();
    QuarterWorkspace::State& to = fresh.state();
    for (auto member : {&QuarterWorkspace::State::run_values, &QuarterWorkspace::State::run_saved, &QuarterWorkspace::State::l_values,
                        &QuarterWorkspace::State::d, &QuarterWorkspace::State::y, &QuarterWorkspace::State::sums}) {
      (to.*member).swap(from.*member);
    }
    for (auto member : {&QuarterWorkspace::State::l_rows, &QuarterWorkspace::State::l_count, &QuarterWorkspace::State::interior_count,
                        &QuarterWorkspace::State::flag, &QuarterWorkspace::State::stack}) {
      (to.*member).swap(from.*member);
    }
    workspace = std::move(fresh);
    workspace.state().model = &model;
    workspace.state().mesh_nodes = static_cast<std::size_t>(model.mesh.node_count);
  }
  return workspace.state();
}

// Port guide z < -stub: phi = sum_n (A_n exp(-j beta_n z') + B_n exp(+j beta_n z')) u_n(y), z'
// from the port plane. With c_n = int phi u_n = A_n + B_n the outward derivative is
// dphi/dn = sum_n j beta_n (2 A_n - c_n) u_n, so the port adds j beta_n w_n w_n^T to the matrix
// and 2 j beta_0 A_0 w_0 to the right-hand side; beta_n = -j alpha_n below cut-off, where
// j beta_n = alpha_n > 0 and the mode decays away from the structure. The evanescent modes
// go into the real matrix R; the propagating ones, n < k, stay apart as D = diag(j beta_n).
struct PortModes {
  std::vector<double> beta, alpha;  // propagating, evanescent
};

PortModes port_modes(const QuarterModel& model, double kc_squared) {
  const double b = model.profile.port_height;
  PortModes modes;
  for (int n = 0; n < model.port_modes; ++n) {
    const double ky = n * std::numbers::pi / b;
    const double d = kc_squared - ky * ky;
    if (d > 0.0 && modes.alpha.empty()) {
      modes.beta.push_back(std::sqrt(d));
    } else {
      modes.alpha.push_back(std::sqrt(std::max(0.0, -d)));
    }
  }
  return modes;
}

// The real matrix R at kc^2 with this S1 wall and the end plane free, assembled and factored
// unless the workspace holds it already: the factors serve both ends.
void factor_for_s1(const QuarterModel& model, double kc_squared, Wall s1, const PortModes& modes,
                   QuarterWorkspace::State& ws) {
  if (ws.assembled_kc2 != kc_squared) assemble(model, kc_squared, modes.alpha, static_cast<int>(modes.beta.size()), ws);
  if (ws.factored_kc2 != kc_squared || ws.factored_s1 != static_cast<int>(s1)) {
    impose_s1(model, s1, ws);
    if (!ws.symmetric_analysed) {
      ws.symmetric.analyzePattern(ws.matrix);
      ws.symmetric_analysed = true;
    }
    ws.symmetric.factorize(ws.matrix);
    ws.factored = ws.symmetric.info() == Eigen::Success;
    ws.factored_kc2 = kc_squared;
    ws.factored_s1 = static_cast<int>(s1);
  }
}

// The weights W of the k propagating port modes as right-hand sides (a node with phi = 0 takes
// no part in W).
void load_port_weights(const QuarterModel& model, const WallCase& wc, Eigen::Index k, QuarterWorkspace::State& ws) {
  const QuarterSystem& sys = model.system();
  const std::size_t np = sys.port_unknowns.size();
  const Eigen::MatrixXd& w = model.port_weights;
  ws.rhs.setZero(sys.pattern.rows(), k);
  for (std::size_t i = 0; i < np; ++i) {
    const int r = sys.port_unknowns[i];
    for (Eigen::Index n = 0; n < k; ++n) ws.rhs(r, n) = w(static_cast<Eigen::Index>(i), n);
  }
  for (int u : wc.fixed_unknowns) ws.rhs.row(u).setZero();
}

// The reflection of E_y at z = 0 from G = W^T R^-1 W. A = R + W D W^T, the excitation
// 2 j beta_0 w_0, and with Y = R^-1 W, A^-1 W = Y (I + D G)^-1, so c_0 = w_0^T A^-1 (2 j beta_0 w_0)
// = 2 j beta_0 [G (I + D G)^-1]_00; B_0 / A_0 at the port plane is c_0 - 1.
Complex port_reflection(const QuarterModel& model, const std::vector<double>& beta, const Eigen::MatrixXd& g) {
  const auto k = static_cast<Eigen::Index>(beta.size());
  const double beta0 = beta[0];
  Eigen::MatrixXcd system = Eigen::MatrixXcd::Identity(k, k);
  for (Eigen::Index n = 0; n < k; ++n) system.row(n) += Complex(0.0, beta[static_cast<std::size_t>(n)]) * g.row(n).cast<Complex>();
  // [G (I + D G)^-1]_00 = e_0^T G (I + D G)^-1 e_0 = ((I + D G)^-T G^T e_0)_0.
  const Eigen::VectorXcd gt0 = g.row(0).transpose().cast<Complex>();
  const Eigen::VectorXcd z = system.transpose().partialPivLu().solve(gt0);
  const Complex c0 = Complex(0.0, 2.0 * beta0) * z[0];
  // Carried over the stub to z = 0, and turned from H_x into E_y.
  const Complex reflection_h = (c0 - 1.0) * std::exp(Complex(0.0, 2.0 * beta0 * model.port_stub));
  return -reflection_h;
}

// The run's cells at kc^2 with the S1 wall s1 into ws.run_values; returns the largest absolute
// row sum, the scale a pivot is judged against.
double assemble_run(const QuarterModel& model, const QuarterChunk& run, double kc_squared, Wall s1, QuarterWorkspace::State& ws) {
  const QuarterMesh& mesh = model.mesh;
  prepare_elements(model, ws);
  const auto ne = static_cast<Eigen::Index>(ws.edge_local.size());
  ws.run_values.assign(static_cast<std::size_t>(run.pattern.nonZeros()), 0.0);
  double* values = ws.run_values.data();
  const int* position = run.element_positions.data();
  for (int cz = run.first_cell; cz < run.end_cell; ++cz) {
    for (int cy = 0; cy < mesh.column_top[static_cast<std::size_t>(cz)]; ++cy) {
      condense_element(model, cz, cy, kc_squared, ws);
      for (Eigen::Index i = 0; i < ne; ++i) {
        for (Eigen::Index j = 0; j < ne; ++j, ++position) {
          if (*position >= 0) values[*position] += ws.condensed(i, j);
        }
      }
    }
  }
  if (s1 == Wall::magnetic) {
    for (int pos : run.s1_cleared) values[pos] = 0.0;
    for (int pos : run.s1_diagonal) values[pos] = 1.0;
  }
  const int n = run.unknowns();
  ws.sums.assign(static_cast<std::size_t>(n), 0.0);
  const int* start = run.pattern.outerIndexPtr();
  const int* rows = run.pattern.innerIndexPtr();
  for (int col = 0; col < n; ++col) {
    for (int k = start[col]; k < start[col + 1]; ++k) {
      ws.sums[static_cast<std::size_t>(rows[k])] += std::abs(values[k]);
      if (rows[k] != col) ws.sums[static_cast<std::size_t>(col)] += std::abs(values[k]);
    }
  }
  return n > 0 ? *std::max_element(ws.sums.begin(), ws.sums.end()) : 0.0;
}

// The numeric LDL^T of ws.run_values over the run's symbolic analysis, rows `first` on (the rows
// before them are those of the interior, alike for both ends: rows from run.interior on take the
// factors of the interior rows as left by the call from row 0); false at a pivot below 1e-13 of
// `scale` (the matrix is indefinite and is not pivoted).
bool factor_run(const QuarterChunk& run, double scale, int first_row, QuarterWorkspace::State& ws) {
  const int n = run.unknowns();
  const auto un = static_cast<std::size_t>(n);
  const int* ap = run.pattern.outerIndexPtr();
  const int* ai = run.pattern.innerIndexPtr();
  const double* ax = ws.run_values.data();
  const int* parent = run.parent.data();
  const int* l_start = run.l_start.data();
  if (first_row == 0) {
    ws.l_rows.resize(static_cast<std::size_t>(run.l_start[un]));
    ws.l_values.resize(static_cast<std::size_t>(run.l_start[un]));
    ws.d.resize(un);
    ws.y.assign(un, 0.0);
    ws.l_count.resize(un);
    ws.stack.resize(un);
  } else {
    std::copy(ws.interior_count.begin(), ws.interior_count.end(), ws.l_count.begin());
  }
  ws.flag.assign(un, -1);
  const double tiny = 1e-13 * scale;
  double* y = ws.y.data();
  int* flag = ws.flag.data();
  int* count = ws.l_count.data();
  int* stack = ws.stack.data();
  int* lr = ws.l_rows.data();
  double* lx = ws.l_values.data();
  double* d = ws.d.data();
  for (int k = first_row; k < n; ++k) {
    if (k == run.interior && first_row == 0) ws.interior_count.assign(ws.l_count.begin(), ws.l_count.end());
    int top = n;
    flag[k] = k;
    count[k] = 0;
    for (int q = ap[k]; q < ap[k + 1]; ++q) {
      int i = ai[q];
      y[i] += ax[q];
      int len = 0;
      for (; flag[i] != k; i = parent[i]) {
        stack[len++] = i;
        flag[i] = k;
      }
      while (len > 0) stack[--top] = stack[--len];
    }
    double dk = y[k];
    y[k] = 0.0;
    for (; top < n; ++top) {
      const int i = stack[top];
      const double yi = y[i];
      y[i] = 0.0;
      const int first = l_start[i];
      const int stop = first + count[i];
      for (int q = first; q < stop; ++q) y[lr[q]] -= lx[q] * yi;
      const double lki = yi / d[i];
      dk -= lki * yi;
      lr[stop] = k;
      lx[stop] = lki;
      ++count[i];
    }
    if (!(std::abs(dk) > tiny) || !std::isfinite(dk)) return false;
    d[k] = dk;
  }
  return true;
}

// The Schur complement onto the run's left line from the trailing block of its factors,
// L_ll D_l L_ll^T, into `out` by line index (zero on the nodes the run does not touch).
void left_complement(const QuarterChunk& run, int line_size, QuarterWorkspace::State& ws, Eigen::MatrixXd& out) {
  const int b = run.left;
  const int first_left = run.interior + run.right;
  ws.lower.setZero(b, b);
  for (int j = 0; j < b; ++j) {
    const int col = first_left + j;
    ws.lower(j, j) = 1.0;
    const int first = run.l_start[static_cast<std::size_t>(col)];
    const int stop = first + ws.l_count[static_cast<std::size_t>(col)];
    for (int q = first; q < stop; ++q) ws.lower(ws.l_rows[static_cast<std::size_t>(q)] - first_left, j) = ws.l_values[static_cast<std::size_t>(q)];
  }
  ws.scaled = ws.lower * Eigen::Map<const Eigen::VectorXd>(ws.d.data() + first_left, b).asDiagonal();
  // A run that touches its whole left line (all but those that start at a step up) writes the
  // complement in place, without a third block of the line's size.
  if (b == line_size) {  // left_line then runs 0, 1, ..., b - 1
    out.resize(b, b);
    out.noalias() = ws.scaled.triangularView<Eigen::Lower>() * ws.lower.transpose();
    return;
  }
  ws.schur.resize(b, b);
  ws.schur.noalias() = ws.scaled.triangularView<Eigen::Lower>() * ws.lower.transpose();
  out.setZero(line_size, line_size);
  for (int j = 0; j < b; ++j) {
    const int lj = run.left_line[static_cast<std::size_t>(j)];
    for (int i = 0; i < b; ++i) out(run.left_line[static_cast<std::size_t>(i)], lj) = ws.schur(i, j);
  }
}

// The scratch of one run at a time sized once for the model's largest run: grown run by run, a
// vector would take up to twice the room (its capacity doubles), and the factors are most of a
// worker's memory.
void reserve_runs(const QuarterModel& model, QuarterWorkspace::State& ws) {
  std::size_t unknowns = 0, entries = 0, factors = 0, saved = 0;
  for (const QuarterChunk& run : model.chunks) {
    unknowns = std::max(unknowns, static_cast<std::size_t>(run.unknowns()));
    saved = std::max(saved, std::max(run.right_block_position.size(), run.end_cleared.size()) + run.end_diagonal.size());
    entries = std::max(entries, static_cast<std::size_t>(run.pattern.nonZeros()));
    factors = std::max(factors, static_cast<std::size_t>(run.l_start.back()));
  }
  ws.l_rows.reserve(factors);
  ws.l_values.reserve(factors);
  ws.run_values.reserve(entries);
  ws.run_saved.reserve(saved);
  for (std::vector<double>* v : {&ws.d, &ws.y, &ws.sums}) v->reserve(unknowns);
  for (std::vector<int>* v : {&ws.l_count, &ws.interior_count, &ws.flag, &ws.stack}) v->reserve(unknowns);
}

// The reflections of both end walls with the S1 wall s1 by the partitioned elimination, into
// ws.runs_reflection. From the end plane to the port, per end, the complement K of everything
// right of a run's right line is added to the run's matrix on that line, and the run's
// factorisation leaves the complement onto its left line; K = 0 on the end plane for a short, and
// the end plane's unknowns are held at zero for an open end. On the port plane,
// G = W^T (K + the evanescent modes)^-1 W. False where a pivot is too small for the result to
// hold to rounding: the point then factorises the whole quarter.
bool solve_by_runs(const QuarterModel& model, double kc_squared, Wall s1, const PortModes& modes, QuarterWorkspace::State& ws) {
  constexpr double conditioned = 1e-10;  // least reciprocal condition of the port plane's block
  const auto runs = static_cast<int>(model.chunks.size());
  reserve_runs(model, ws);
  for (int c = runs - 1; c >= 0; --c) {
    const QuarterChunk& run = model.chunks[static_cast<std::size_t>(c)];
    const double scale = assemble_run(model, run, kc_squared, s1, ws);
    const auto mr = static_cast<std::size_t>(run.right);
    double* values = ws.run_values.data();
    // The values the end cases alter: the right line's block (its complement added) or, on the
    // end plane, the open end's cleared entries.
    const std::vector<int>& altered = c < runs - 1 ? run.right_block_position : run.end_cleared;
    ws.run_saved.clear();
    for (int pos : altered) ws.run_saved.push_back(pos >= 0 ? values[pos] : 0.0);
    for (int pos : run.end_diagonal) ws.run_saved.push_back(values[pos]);
    for (std::size_t e = 0; e < 2; ++e) {
      if (e == 1) {
        std::size_t i = 0;
        for (int pos : altered) {
          if (pos >= 0) values[pos] = ws.run_saved[i];
          ++i;
        }
        for (int pos : run.end_diagonal) values[pos] = ws.run_saved[i++];
      }
      if (c < runs - 1) {
        const Eigen::MatrixXd& k = ws.kept[e];
        for (std::size_t i = 0; i < mr; ++i) {
          for (std::size_t j = 0; j <= i; ++j) values[run.right_block_position[i * mr + j]] += k(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
        }
      } else if (e == 1) {
        for (int pos : run.end_cleared) values[pos] = 0.0;
        for (int pos : run.end_diagonal) values[pos] = 1.0;
      }
      if (!factor_run(run, scale, e == 0 ? 0 : run.interior, ws)) return false;
      // This end's complement onto the right line is in the run's matrix now: its block takes
      // the complement onto the left line, for the next run.
      left_complement(run, model.line_size[static_cast<std::size_t>(c)], ws, ws.kept[e]);
    }
  }
  const auto k = static_cast<Eigen::Index>(modes.beta.size());
  const Eigen::MatrixXd& w = model.port_weights;
  for (std::size_t e = 0; e < 2; ++e) {
    Eigen::MatrixXd& port = ws.kept[e];
    for (std::size_t m = 0; m < modes.alpha.size(); ++m) {
      const auto n = static_cast<Eigen::Index>(m) + k;
      port.noalias() += modes.alpha[m] * w.col(n) * w.col(n).transpose();
    }
    const Eigen::PartialPivLU<Eigen::Ref<Eigen::MatrixXd>> lu(port);  // factorised in place
    if (!(lu.rcond() > conditioned)) return false;
    ws.port_solution = lu.solve(w.leftCols(k));
    const Eigen::MatrixXd g = w.leftCols(k).transpose() * ws.port_solution;
    ws.runs_reflection[e] = port_reflection(model, modes.beta, g);
  }
  return true;
}

}  // namespace

core::Expected<Reflection> quarter_reflection(const QuarterModel& model, double kc_squared, Wall s1, Wall end) {
  QuarterWorkspace workspace;
  return quarter_reflection(model, kc_squared, s1, end, workspace);
}

core::Expected<Reflection> quarter_reflection(const QuarterModel& model, double kc_squared, Wall s1, Wall end,
                                              QuarterWorkspace& workspace) {
  if (!(kc_squared > 0.0)) {
    return core::Error{core::ErrorCode::invalid_argument, "the fundamental mode of the port guide is below cut-off", "f", 0};
  }
  const int unknowns = model.unknown_count;
  const int held = unknowns - model.fixed_count[static_cast<std::size_t>(2 * static_cast<int>(s1) + static_cast<int>(end))];
  QuarterWorkspace::State& ws = bound_state(model, workspace);
  const PortModes modes = port_modes(model, kc_squared);
  if (!model.chunks.empty()) {
    if (ws.runs_kc2 != kc_squared || ws.runs_s1 != static_cast<int>(s1)) {
      ws.runs_solved = solve_by_runs(model, kc_squared, s1, modes, ws);
      ws.runs_kc2 = kc_squared;
      ws.runs_s1 = static_cast<int>(s1);
    }
    if (ws.runs_solved) {
      Reflection result;
      result.value = ws.runs_reflection[static_cast<std::size_t>(end)];
      result.unknowns = held;
      return result;
    }
  }
  const QuarterSystem& sys = model.system();
  const WallCase& wc = model.wall_case(s1, end);
  factor_for_s1(model, kc_squared, s1, modes, ws);
  load_port_weights(model, wc, static_cast<Eigen::Index>(modes.beta.size()), ws);
  const Eigen::Index size = end == Wall::magnetic ? unknowns - sys.end_unknowns : unknowns;
  if (!(ws.factored && solve_with_factors(ws, size)) && !solve_pivoting(ws, sys, wc)) {
    return core::Error{core::ErrorCode::analysis_failed, "the finite-element matrix is singular at this frequency", "f", 0};
  }
  const Eigen::MatrixXd g = ws.rhs.transpose() * ws.solution;
  Reflection result;
  result.value = port_reflection(model, modes.beta, g);
  result.unknowns = held;
  return result;
}

namespace detail {

void split_element_nodes(int order, std::vector<int>& edge, std::vector<int>& inner) {
  const int n1 = order + 1;
  edge.clear();
  inner.clear();
  for (int a = 0; a < n1; ++a) {
    for (int b = 0; b < n1; ++b) (interior_node(order, a, b) ? inner : edge).push_back(a * n1 + b);
  }
}

void ldl_symbolic(const Eigen::SparseMatrix<double>& upper, std::vector<int>& parent, std::vector<int>& l_start) {
  const auto n = static_cast<std::size_t>(upper.rows());
  const int* ap = upper.outerIndexPtr();
  const int* ai = upper.innerIndexPtr();
  std::vector<int> flag(n, -1), count(n, 0);
  parent.assign(n, -1);
  for (int k = 0; k < static_cast<int>(n); ++k) {
    flag[static_cast<std::size_t>(k)] = k;
    for (int q = ap[k]; q < ap[k + 1]; ++q) {
      for (int i = ai[q]; i < k && flag[static_cast<std::size_t>(i)] != k; i = parent[static_cast<std::size_t>(i)]) {
        if (parent[static_cast<std::size_t>(i)] == -1) parent[static_cast<std::size_t>(i)] = k;
        ++count[static_cast<std::size_t>(i)];
        flag[static_cast<std::size_t>(i)] = k;
      }
    }
  }
  l_start.assign(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) l_start[k + 1] = l_start[k] + count[k];
}

}  // namespace detail

}  // namespace velmor::fem
