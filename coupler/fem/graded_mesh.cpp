#include "coupler/fem/graded_mesh.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::fem {

namespace {

int cells_for(double length, double h) { return std::max(1, static_cast<int>(std::ceil(length / h - 1e-9))); }

// Two heights closer than this (relative to the port height) are one grid line: the description's
// heights are given to a few digits and a sliver cell would only cost unknowns.
constexpr double same_height = 1e-9;

int index_of(const std::vector<double>& lines, double value, double scale) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::abs(lines[i] - value) <= same_height * scale) return static_cast<int>(i);
  }
  return -1;
}

void append_partition(std::vector<double>& lines, const std::vector<double>& part) {
  // part starts where lines ends
  for (std::size_t i = lines.empty() ? 0 : 1; i < part.size(); ++i) lines.push_back(part[i]);
}

}  // namespace

std::vector<double> graded_breakpoints(double start, double stop, bool grade_start, bool grade_stop, double h,
                                       double radius, double gamma) {
  const double length = stop - start;
  if (!(gamma > 1.0) || (!grade_start && !grade_stop)) {
    const int n = cells_for(length, h);
    std::vector<double> x(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) x[static_cast<std::size_t>(i)] = start + length * i / n;
    x.back() = stop;
    return x;
  }
  const int graded_ends = (grade_start ? 1 : 0) + (grade_stop ? 1 : 0);
  const double zone = std::min(radius, length / graded_ends);
  // Distances r_i = R (i/m)^gamma from the corner, R the full radius and m such that the last
  // element of the full zone is about h; an interval too short for the full zone keeps the points
  // that fit. The mesh size is then one function h (r/R)^(1 - 1/gamma) of the distance, whatever
  // the interval, and shrinks with h everywhere: the condition for the optimal order.
  const int m = std::max(2, cells_for(gamma * radius, h));
  std::vector<double> zone_points{0.0};
  for (int i = 1; i <= m; ++i) {
    const double r = radius * std::pow(double(i) / m, gamma);
    if (r >= zone * (1.0 - 1e-12)) break;
    zone_points.push_back(r);
  }
  // Close the zone; a last gap much shorter than the one before merges with it.
  if (zone_points.size() >= 3) {
    const std::size_t n = zone_points.size();
    if (zone - zone_points[n - 1] < 0.3 * (zone_points[n - 1] - zone_points[n - 2])) zone_points.pop_back();
  }
  zone_points.push_back(zone);

  std::vector<double> x;
  if (grade_start) {
    for (double d : zone_points) x.push_back(start + d);
  } else {
    x.push_back(start);
  }
  const double middle_start = grade_start ? start + zone : start;
  const double middle_stop = grade_stop ? stop - zone : stop;
  const double middle = middle_stop - middle_start;
  if (middle > 1e-12 * length) {
    const int n = cells_for(middle, h);
    for (int i = 1; i <= n; ++i) x.push_back(middle_start + middle * i / n);
  }
  if (grade_stop) {
    for (std::size_t i = zone_points.size() - 1; i-- > 0;) x.push_back(stop - zone_points[i]);
  }
  x.back() = stop;
  return x;
}

namespace {

double grid_node(const std::vector<double>& cells, int order, int i) {
  const auto c = static_cast<std::size_t>(i / order);
  const int k = i % order;
  return k == 0 ? cells[c] : cells[c] + (cells[c + 1] - cells[c]) * k / order;
}

}  // namespace

double QuarterMesh::z_node(int iz) const { return grid_node(z_cells, order, iz); }

double QuarterMesh::y_node(int iy) const { return grid_node(y_cells, order, iy); }

QuarterMesh quarter_mesh(const QuarterProfile& profile, const MeshOptions& options) {
  QuarterMesh mesh;
  const double scale = profile.port_height;
  const double h = scale / options.density;
  const double radius = options.grading_radius * scale;
  const double gamma = options.grading_exponent;
  mesh.order = options.order;
  const int p = options.order;

  // Columns: the port guide (-1) and the stretches, with their heights and tops.
  struct Column {
    double z0, z1, height;
    bool s1;
    int stretch;
  };
  std::vector<Column> columns;
  columns.push_back({-options.port_stub * scale, 0.0, profile.port_height, false, -1});
  double z = 0.0;
  for (std::size_t k = 0; k < profile.stretches.size(); ++k) {
    const Stretch& s = profile.stretches[k];
    columns.push_back({z, z + s.length, s.height, s.top_is_s1, static_cast<int>(k)});
    z += s.length;
  }

  // Horizontal grid lines at every height; corners where neighbouring columns differ in height
  // (a 270-degree corner at the lower top) or, at equal height, in the kind of top wall.
  std::vector<double> heights{0.0};
  for (const Column& c : columns) {
    if (index_of(heights, c.height, scale) < 0) heights.push_back(c.height);
  }
  std::sort(heights.begin(), heights.end());
  std::vector<bool> graded_height(heights.size(), false);
  std::vector<bool> graded_joint(columns.size() + 1, false);  // joint k: left edge of column k
  for (std::size_t k = 1; k < columns.size(); ++k) {
    const Column& left = columns[k - 1];
    const Column& right = columns[k];
    const bool step = index_of(heights, left.height, scale) != index_of(heights, right.height, scale);
    if (step || left.s1 != right.s1) {
      graded_joint[k] = true;
      graded_height[static_cast<std::size_t>(index_of(heights, std::min(left.height, right.height), scale))] = true;
    }
  }

  for (std::size_t k = 0; k < columns.size(); ++k) {
    const Column& c = columns[k];
    const std::size_t first = mesh.z_cells.empty() ? 0 : mesh.z_cells.size() - 1;
    append_partition(mesh.z_cells, graded_breakpoints(c.z0, c.z1, graded_joint[k], graded_joint[k + 1], h, radius, gamma));
    const std::size_t cells = mesh.z_cells.size() - 1 - first;
    for (std::size_t i = 0; i < cells; ++i) {
      mesh.column_stretch.push_back(c.stretch);
      mesh.column_s1.push_back(c.s1);
      mesh.column_top.push_back(-1);  // set below, once the y partition is known
    }
  }
  std::vector<int> height_line(heights.size(), 0);  // index of each height in y_cells
  for (std::size_t j = 0; j + 1 < heights.size(); ++j) {
    append_partition(mesh.y_cells, graded_breakpoints(heights[j], heights[j + 1], graded_height[j], graded_height[j + 1], h,
                                                      radius, gamma));
    height_line[j + 1] = static_cast<int>(mesh.y_cells.size()) - 1;
  }
  for (std::size_t i = 0; i < mesh.column_stretch.size(); ++i) {
    const int stretch = mesh.column_stretch[i];
    const double top = stretch < 0 ? profile.port_height : profile.stretches[static_cast<std::size_t>(stretch)].height;
    mesh.column_top[i] = height_line[static_cast<std::size_t>(index_of(heights, top, scale))];
  }

  mesh.z_nodes = p * mesh.z_cell_count() + 1;
  mesh.y_nodes = p * mesh.y_cell_count() + 1;
  mesh.node_id.assign(static_cast<std::size_t>(mesh.z_nodes) * static_cast<std::size_t>(mesh.y_nodes), -1);
  // Numbered column by column, bottom to top: the bandwidth follows the short side.
  for (int iz = 0; iz < mesh.z_nodes; ++iz) {
    int top_cells = 0;
    if (iz / p < mesh.z_cell_count()) top_cells = mesh.column_top[static_cast<std::size_t>(iz / p)];
    if (iz % p == 0 && iz / p > 0) top_cells = std::max(top_cells, mesh.column_top[static_cast<std::size_t>(iz / p - 1)]);
    for (int iy = 0; iy <= p * top_cells; ++iy) {
      mesh.node_id[static_cast<std::size_t>(iz) * static_cast<std::size_t>(mesh.y_nodes) + static_cast<std::size_t>(iy)] =
          mesh.node_count++;
    }
  }
  return mesh;
}

}  // namespace velmor::fem
