#pragma once
// A structured mesh of rectangles over the quarter section, graded towards every re-entrant
// corner. The field behaves like r^(2/3) at a 270-degree corner (and like r^(1/2) where the top
// boundary changes from metal to a magnetic S1 on one straight line); on a uniform mesh the
// scattering parameters then converge only like h^(4/3) whatever the element order. An algebraic
// grading x = R (s)^gamma towards the corner makes them converge like h^(2 gamma lambda), as long
// as the elements allow: gamma = 4 gives h^4 at the change of wall and h^5.3 at a re-entrant corner.
//
// The mesh is the tensor product of a partition of z and a partition of y; a cell is kept where
// it lies inside the section. Nodes are those of tensor-product Lagrange elements of order p
// (Q_p): each cell carries (p + 1) x (p + 1) equally spaced nodes on the p-fold refined grid.

#include <vector>

#include "coupler/fem/quarter_profile.hpp"

namespace velmor::fem {

struct MeshOptions {
  // Elements across the height of the port guide away from the corners; the target size of an
  // element is port_height / density. Two densities estimate the discretisation error.
  double density = 8.0;
  // p of the Q_p elements, 1 ... 4. Cubics: the corners limit the order to h^4 anyway, but the
  // dispersion of a line several guide wavelengths long falls like h^6 instead of h^4.
  int order = 3;
  // Exponent gamma of the grading, 1: uniform. gamma = 4 makes the slowest corner (lambda = 1/2)
  // converge like h^4 and, measured on the bundled designs, the error of the cubics at a given
  // density about 5 times smaller than gamma = 3; larger values give cells so thin that the
  // factorisation loses digits (at density 24, gamma = 4 already costs a few 1e-8).
  double grading_exponent = 4.0;
  double grading_radius = 0.5;    // graded zone around a corner, in port heights
  double port_stub = 0.5;         // port guide kept in the mesh ahead of z = 0, in port heights
};

// Breakpoints x0 < x1 < ... < xn of [start, stop]: uniform of size about h, graded towards an
// end that is flagged, over a zone of length min(radius, the interval, or half of it when both ends
// are graded), with points R (i/m)^gamma from that end and m chosen so that the last graded
// element is about h. At least one element; h, radius > 0, stop > start.
std::vector<double> graded_breakpoints(double start, double stop, bool grade_start, bool grade_stop, double h,
                                       double radius, double gamma);

struct QuarterMesh {
  std::vector<double> z_cells;  // cell boundaries along the line, from -stub to the end plane
  std::vector<double> y_cells;  // cell boundaries across the height, from 0 to the tallest top
  std::vector<int> column_stretch;  // per z cell: the stretch it belongs to, -1 for the port guide
  std::vector<int> column_top;      // per z cell: index into y_cells of the top of its column
  std::vector<bool> column_s1;      // per z cell: the top of its column is the plane S1

  // Node numbering over the p-fold grid: node (iz, iy), 0 <= iz <= p (z cells), 0 <= iy <= p
  // (y cells), has the number node_id[iz * y_nodes + iy], -1 where the node lies outside.
  int order = 2;
  int z_nodes = 0;
  int y_nodes = 0;
  std::vector<int> node_id;
  int node_count = 0;

  int z_cell_count() const { return static_cast<int>(z_cells.size()) - 1; }
  int y_cell_count() const { return static_cast<int>(y_cells.size()) - 1; }
  int node(int iz, int iy) const { return node_id[static_cast<std::size_t>(iz) * static_cast<std::size_t>(y_nodes) + static_cast<std::size_t>(iy)]; }
  double z_node(int iz) const;  // coordinate of grid index iz
  double y_node(int iy) const;
};

// The mesh of a profile. The port guide occupies [-stub, 0] with stub = port_stub * port_height.
QuarterMesh quarter_mesh(const QuarterProfile& profile, const MeshOptions& options);

}  // namespace velmor::fem
