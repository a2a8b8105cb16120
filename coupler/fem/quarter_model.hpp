#pragma once
// The reduced field problem of the quarter section and its solution by tensor-product Lagrange
// finite elements. Every field of the coupler varies as sin(pi x / a) across the broad wall, which leaves
// a scalar phi(y, z), proportional to H_x, with
//     phi_yy + phi_zz + kc^2 phi = 0,   kc^2 = k0^2 - (pi / a)^2,
// dphi/dn = 0 on every metal wall (E_y and E_z, which follow from the derivatives of H_x, have no
// tangential part there), dphi/dn = 0 on an electric symmetry wall and phi = 0 on a magnetic one.
// The port guide is closed by its exact modal (Dirichlet-to-Neumann) condition with the
// evanescent modes cos(n pi y / b) kept up to the resolution of the mesh on the port plane.
//
// Only the propagating port modes make the matrix complex, and only through a term of low rank
// (j beta_n w_n w_n^T): the rest is real and symmetric. A point therefore factorises the real
// matrix (LDL^T, half the fill of an LU and a quarter of the arithmetic of a complex one) and
// takes the propagating modes in by the Woodbury identity, which keeps the result exactly of
// unit modulus for a single-mode port.

#include <array>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "coupler/core/error.hpp"
#include "coupler/fem/graded_mesh.hpp"
#include "coupler/fem/quarter_profile.hpp"

namespace velmor::fem {

// Boundary condition of a symmetry plane (S1 on the tops of the branch regions, or the end plane).
enum class Wall {
  electric,  // tangential E = 0: dphi/dn = 0 (a short for the end plane)
  magnetic,  // tangential H = 0: phi = 0 (an open end)
};

// The unknowns and the matrix structure, one for all four combinations of the S1 wall and the
// end wall: a node where a case imposes phi = 0 keeps its unknown, with its row and column
// cleared and a unit diagonal, so that one symbolic analysis serves every case. The nodes inside
// the elements are condensed out element by element (their field follows from the element's
// boundary), so the unknowns are the nodes on the cell edges only: about half as many for cubics,
// and the factorisation is the cost of a point.
struct QuarterSystem {
  std::vector<int> unknown_of_node;     // -1 inside an element; numbered in elimination order
  int end_unknowns = 0;                 // the last unknowns, those on the end plane
  Eigen::SparseMatrix<double> pattern;  // upper triangle of the condensed matrix (values unused)
  std::vector<int> port_unknowns;       // unknowns on the port plane, bottom to top
  std::vector<int> port_block_position; // value index of entry (i, j) (stored as (j, i)), i >= j, of the port block, i * n + j; else -1
  // Per element, in the order of the cells (z outer, y inner), the value index in the pattern of
  // entry (i, j) of its condensed matrix (stored as (j, i)), edge nodes i, j in local order; -1 where
  // the unknown of i comes before that of j.
  std::vector<int> element_positions;
};

// What one wall case changes in the common system: the unknowns with phi = 0, and the value
// indices of their off-diagonal entries (cleared) and of their diagonals (set to one).
struct WallCase {
  std::vector<int> fixed_unknowns;
  std::vector<int> cleared_positions;
  std::vector<int> diagonal_positions;
};

// A run of z cells [first_cell, end_cell) of the quarter, between two grid lines of cell edges
// (the port plane before the first run, the end plane after the last). The runs are eliminated
// one after the other from the end plane to the port, as the mode matching cascades its cells:
// the Schur complement of everything right of a run's right line onto that line enters the run's
// matrix, and the run's factorisation leaves in its trailing block the complement onto its left
// line, for the next run. Only one run's factors exist at a time, so the memory of a point is
// that of the largest run, not of the whole quarter. Fixed by the mesh (the symbolic analysis
// included) and shared by every thread.
struct QuarterChunk {
  int first_cell = 0, end_cell = 0;
  // Local unknowns in elimination order: the interior ones in their nested-dissection order,
  // then the whole right line bottom to top, then the left line as far as the run touches it.
  int interior = 0, right = 0, left = 0;
  std::vector<int> left_line;             // per left unknown, its index on its line
  Eigen::SparseMatrix<double> pattern;    // upper triangle (values unused)
  std::vector<int> element_positions;     // as QuarterSystem's, for the run's cells
  std::vector<int> right_block_position;  // value index of (i, j), i >= j, of the right line, i * right + j
  std::vector<int> s1_cleared, s1_diagonal;    // value indices a magnetic S1 clears and sets to one
  std::vector<int> end_cleared, end_diagonal;  // the same for an open end (last run only)
  std::vector<int> parent, l_start;            // elimination tree and column starts of L (LDL^T)

  int unknowns() const { return interior + right + left; }
};

// Unknowns per run the partitioned elimination aims at; 0 solves the quarter as one system. A
// stretch between two lines under metal much longer than this (a branch region with its graded
// zones) is cut through the air into runs of about this size. On 11 branches at density 10
// (186,000 unknowns, 13 runs) the largest run's factors hold 1.4 million entries and a further
// worker of a sweep takes about 28 MB (57 MB when runs were cut under metal only and ordered by
// minimum degree, 214 MB for the whole quarter). Smaller runs cut a branch region more than once,
// and a run with a line of the region's full height at both ends costs more than it saves: at
// 8,000 the largest factors hold 1.0 million entries, but a point takes 40 % longer.
inline constexpr int default_chunk_unknowns = 14000;

// The order-p line element on [0, h]: its mass and stiffness matrices, (p + 1)^2 entries each,
// row-major.
struct LineElement {
  std::vector<double> mass, stiffness;
};

// Everything about a quarter section that does not depend on frequency: mesh, the runs of the
// partitioned elimination with their symbolic analyses, and the projections of the port modes.
// Read-only once built, so one model serves any number of threads.
struct QuarterModel {
  QuarterProfile profile;
  QuarterMesh mesh;
  double port_stub = 0.0;  // m, port guide in the mesh ahead of z = 0
  int port_modes = 0;      // modes of the port guide in the modal port condition
  // port_weights(i, n) = int over the port plane of u_n(y) N_i(y) dy, i over the port nodes bottom to
  // top, u_n = sqrt((2 - delta_n0) / b) cos(n pi y / b) (unit square integral over the port height).
  Eigen::MatrixXd port_weights;
  std::vector<LineElement> z_elements, y_elements;  // of every z cell and every y cell
  // The partitioned elimination's runs from the port to the end plane, and the unknowns on each
  // of their boundary lines (line c is the left one of run c, line 0 the port plane); no runs:
  // the quarter is solved as one system.
  std::vector<QuarterChunk> chunks;
  std::vector<int> line_size;
  // The unknowns of the quarter (the nodes on the cell edges), and per wall case (index
  // 2 * s1 + end, Wall::electric = 0) how many of them it holds at phi = 0.
  int unknown_count = 0;
  std::array<int, 4> fixed_count{};

  // The quarter as one system with the matrix structure of the four wall cases: what the lossy
  // walls and a point the runs cannot solve take. Made with the model when it has no runs, else
  // at its first use (once, whichever thread asks first); a model in runs mostly never needs it.
  const QuarterSystem& system() const;
  const WallCase& wall_case(Wall s1, Wall end) const;

  struct Whole;
  std::shared_ptr<Whole> whole;
};

// The model of a profile. port_modes = 0 keeps as many port modes as the coarsest cell on the
// port plane resolves (p per cell, at most 40): modes finer than the mesh only bring the noise of
// their projections. chunk_unknowns: the size of the runs of the partitioned elimination (a run
// ends at the first edge between two columns under metal where it holds at least that many
// unknowns, or on lines through the air where there is none for much longer); 0 makes no runs,
// and every point factorises the whole quarter at once (the whole system is then made here). The profile must be valid (quarter_profile)
// and options.density >= 1.
QuarterModel quarter_model(const QuarterProfile& profile, const MeshOptions& options, int port_modes = 0,
                           int chunk_unknowns = default_chunk_unknowns);

struct Reflection {
  // Reflection of the fundamental mode in the transverse electric field E_y, referred to z = 0.
  std::complex<double> value;
  int unknowns = 0;
};

// What one worker keeps from point to point. With runs (QuarterModel::chunks): the factors of one
// run at a time (their symbolic analysis is the model's, made once per mesh), the complements on
// one line per end, and the reflections of the last frequency and S1 wall. Without runs, or for a
// point the runs cannot solve to rounding: the assembled matrix of the last frequency, the matrix
// of a wall case and its factorisation, whose symbolic analysis (ordering and elimination tree) is
// made at the first such point and reused for every case and frequency. And the element scratch.
// Bound to the model it was first used with; another model resets it.
class QuarterWorkspace {
 public:
  QuarterWorkspace();
  ~QuarterWorkspace();
  QuarterWorkspace(QuarterWorkspace&&) noexcept;
  QuarterWorkspace& operator=(QuarterWorkspace&&) noexcept;

  struct State;
  State& state() { return *state_; }
  // The complex system of lossy walls (lossy_quarter.hpp), made at the first lossy point.
  struct LossyState;
  LossyState& lossy();

 private:
  using LossyPointer = std::unique_ptr<LossyState, void (*)(LossyState*)>;
  std::unique_ptr<State> state_;
  LossyPointer lossy_{nullptr, nullptr};
};

// Sign and conjugation. phi ~ H_x, and a wave's H_x is -Y E_y travelling towards +z but +Y E_y
// travelling back, so the reflection of E_y is minus that of phi. Time runs as exp(+j omega t)
// here and a forward wave as exp(-j beta z); the mode-matching engines compute with exp(+j beta z)
// forward and report the complex conjugates of their results, which are therefore the values
// returned here, with the same reference planes.
//
// Reflection of the quarter with the given walls at kc^2 = k0^2 - (pi / a)^2 (rad^2 / m^2). The
// fundamental of the port guide must propagate (kc^2 > 0): otherwise ErrorCode::invalid_argument;
// a matrix singular at this frequency is ErrorCode::analysis_failed. With runs, the first call
// at a frequency and S1 wall eliminates every run for both end walls (two numeric factorisations
// of each run's boundary rows, one of its interior); otherwise one numeric factorisation of the
// whole real symmetric matrix per S1 wall. Safe to call from several threads on one model, each
// with its own workspace.
core::Expected<Reflection> quarter_reflection(const QuarterModel& model, double kc_squared, Wall s1, Wall end,
                                              QuarterWorkspace& workspace);
// The same with a workspace of its own (the symbolic analysis made anew).
core::Expected<Reflection> quarter_reflection(const QuarterModel& model, double kc_squared, Wall s1, Wall end);

}  // namespace velmor::fem
