#pragma once
// The converged engine's own types, shared by its source files and by nothing else: the
// generalized scattering matrices of the cascade, the per-stage scratch of a workspace, the
// frequency-independent tables of a line and what every stage of one point needs to know.

#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "coupler/converged/complex_lu.hpp"
#include "coupler/converged/converged.hpp"
#include "coupler/physics/conductor.hpp"
#include "coupler/physics/edge_basis.hpp"
#include "coupler/physics/guide_modes.hpp"

namespace velmor::converged {

namespace detail {

using cd = std::complex<double>;
using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
inline constexpr cd j_unit{0.0, 1.0};
inline constexpr double inv_sqrt2 = 0.70710678118654752440;

inline int nint(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// A generalized scattering matrix of a two-port with several modes per port.
struct TwoPort {
  MatrixXcd s11, s12, s21, s22;
};

// The first lossy modes of one guide in its perfect ones (lossy_mode_vectors): per perfect mode
// beta^2 and its values at the two broad walls, and the lossy modes as columns.
struct LossyModes {
  VectorXd beta2, at0, ath;
  MatrixXcd w;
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
    MatrixXcd system, solution;
    ComplexLU lu;
  };
  std::map<Eigen::Index, Bordered> bordered_by_size;
  ComplexLU join_lu;  // the multiple reflections of a star product
  // A lossy cell's bordered system, at most two of them (the wall cases' sizes may differ by
  // their terms in impedance form): factorised in place, solved in blocks of columns, each
  // reallocated only when its size changes.
  struct LossyBordered {
    MatrixXcd system, solution;
    std::optional<Eigen::PartialPivLU<Eigen::Ref<MatrixXcd>>> lu;
  };
  std::array<LossyBordered, 2> lossy_bordered;
  Eigen::PartialPivLU<MatrixXcd> star_lu;  // a lossy section's halves
  MatrixXd b_real, scaled_left, scaled_right;
  VectorXd eta_even, eta_odd, g;
  VectorXcd shunt, rho, tau;
  MatrixXcd h, t21, t22, a12d11;
  MatrixXcd section_t22;  // the same for the join through the section
  TwoPort cell, after_section, running;
  // The termination of a half line at the plane S2: its reflection matrix, and the solve of the
  // multiple reflections against it.
  // The inner cells' real form (see inner_cell_scattering).
  MatrixXd m_real, p_real, q_real, border_vectors, pv, qv;
  Eigen::LLT<MatrixXd> cholesky;
  MatrixXcd inverse, w, schur, schur_solution;
  ComplexLU schur_lu;
  MatrixXcd termination, termination_h, termination_product;
  VectorXcd termination_rhs, termination_diagonal;
  ComplexLU termination_lu;
  std::vector<BorderTerm> border;
  std::vector<int> ext_left, ext_right, ext;  // nodes that are ports of the cell
  // On lossy walls every buffer below serves one purpose, so that it keeps its size from point
  // to point: the cell's region modes and their admittances (lossy_cells.cpp), the coupling
  // matrices seen through them, the products that form the cell admittance, and the port guides'
  // lossy modes (left and right side of the cell).
  VectorXcd lossy_sum, lossy_diff;
  const LossyModes* region_modes = nullptr;  // the workspace's, of the cell's wall case
  MatrixXcd lossy_left, lossy_right, lossy_scaled_left, lossy_scaled_right;
  std::array<LossyModes, 2> port_modes;
  std::array<MatrixXcd, 2> port_stiffness, lossy_port, port_side;
  // The section before the cell as a full two-port of its perfect modes: its lossy modes, the
  // admittances of its even and odd parts, and the section, whose two ends are alike (s11 = s22,
  // s12 = s21: only s11 and s12 are held).
  LossyModes section_modes;
  VectorXcd section_even, section_odd;
  MatrixXcd section_scaled, section_y;
  // The faces across the line at the cell's two steps: their series impedances in the region's
  // perfect modes, the region modes' whole even and odd admittances, and the region seen
  // through the faces.
  // (E^-1 + Z') factorised in place and its solution for the nodes.
  MatrixXcd face_term, face_solution;
  VectorXcd region_even, region_odd;
  VectorXd face_integrals;
  std::optional<Eigen::PartialPivLU<Eigen::Ref<MatrixXcd>>> face_lu;
  TwoPort lossy_section;
};

// One guide seen from one aperture of the edge-conditioned expansion: the overlaps of its first
// modes with the aperture's unknowns (rows: modes, columns: the unknowns) and the
// frequency-independent sums of its whole modal series, sum over nu > 0 of kappa^-p R R^T
// (p = 1, 3), that carry the asymptotic part of the series.
struct GuideSide {
  MatrixXd overlap;
  MatrixXd static1, static3;
  // What the overlaps depend on besides the functions (the height share of the aperture and the
  // modes' order offset; the modes are the overlap's rows): two sides of one table alike in
  // these have the same overlaps.
  double r = 0.0, offset = 0.0;
};

// The tables of the edge-conditioned expansion of a line: per wall case and branch, the branch
// region seen from its left and right apertures; per section, the section seen from either end
// (both ends span the whole section). Alike sides (the same guide height, aperture share, mode
// offset and modes) are one side, held once in `sides`.
struct ApertureTables {
  std::vector<physics::ApertureFunction> functions;
  // The unknowns of every aperture: the combinations of the functions that the closed-form sums
  // determine (columns, in terms of the functions; aperture_line.cpp); every GuideSide is formed
  // in them.
  MatrixXd basis;
  std::array<std::vector<const GuideSide*>, 2> region_left, region_right;
  std::vector<const GuideSide*> sections;
  std::deque<GuideSide> sides;
};

// The closed-form sums of a line's guides (physics::kummer_sums), one set per aperture share r,
// mode offset and number of families, for the functions of the largest rung asked for so far.
// They are listed by degree (the families' functions of degree n after those of degree n - 1),
// so that a higher rung only appends functions and only the sums with the new ones are formed;
// the sums of a rung are a selection of them, the same bit for bit as if summed for that rung
// alone. A ladder keeps one for all its rungs.
class ApertureSums {
 public:
  // The series of aperture_functions(per_family, families) for r and offset, and the place of
  // the rung's function i among the series' functions.
  const physics::ApertureSeries& get(int per_family, int families, double r, double offset);
  static std::size_t place(std::size_t i, int per_family, int families) {
    const auto p = static_cast<std::size_t>(per_family);
    return (i % p) * static_cast<std::size_t>(families) + i / p;
  }

 private:
  struct Entry {
    double r, offset;
    int families, per_family;
    physics::ApertureSeries series;
  };
  std::vector<Entry> entries_;
};

// The scratch of one point of the edge-conditioned expansion: the susceptance blocks of the
// block-tridiagonal aperture system of one wall case, its real block factorisation and right
// sides.
struct ApertureScratch {
  std::vector<MatrixXd> diagonal, off;
  std::vector<Eigen::PartialPivLU<MatrixXd>> lu;
  std::vector<MatrixXd> rhs, coupling;
  MatrixXd update;
  MatrixXd scaled;
  // What the guides of one point share (aperture_line.cpp), formed once per point: the modal
  // susceptances of each distinct guide (a section is the same in both wall cases, a mirror
  // line's guides come in pairs), kept while the point is the same (the rungs of a ladder), and
  // each distinct weighted product of its sides, formed anew for every point. Entries are
  // reused point after point, so that their storage is allocated only when sizes change.
  struct GuideWeights {
    double height, length, offset;
    bool semi_infinite;
    VectorXd self, mutual;
  };
  struct SideProduct {
    double left_r, right_r;
    std::size_t weights;  // the GuideWeights it is weighted by
    bool mutual;
    MatrixXd value;
  };
  std::vector<GuideWeights> weights;
  std::vector<SideProduct> products;
  std::size_t weights_used = 0, products_used = 0;
  // What the susceptances depend on besides the guide: the frequency, the guide width and the
  // physical constants (the asymptote's U and gamma^2 are the fundamental's, whatever the height).
  std::array<double, 6> weights_point{};
};

}  // namespace detail

struct Workspace::Impl {
  std::vector<detail::Stage> stages;
  // On lossy walls: the branch regions' lossy modes of each wall case, alike under every branch
  // (every region is t high), formed once per point.
  std::array<detail::LossyModes, 2> region_modes;
  detail::ApertureScratch aperture;
};

struct LineAnalysis::Tables {
  core::LineGeometry line;
  EngineOptions options;
  ModeCounts counts;
  // coupling[w][k]: overlap of the modes of line section k (rows) with the branch-region modes
  // of wall case w (columns), w = 0 electric, 1 magnetic.
  std::array<std::vector<Eigen::MatrixXd>, 2> coupling;
  // The line and its counts are their own mirror image about S2 (every section, branch and
  // count equal to its mirror's): then the even and odd halves about S2 give the line with half
  // the cascade.
  bool mirror_symmetric = false;
  // Set where the line is analysed by the edge-conditioned aperture expansion.
  std::unique_ptr<detail::ApertureTables> aperture;
};

namespace detail {

// The tables of a LineAnalysis (line_analysis.cpp), the closed-form sums of the edge-conditioned
// expansion taken from `sums` (and added to it) where given.
std::unique_ptr<LineAnalysis::Tables> make_tables(const core::LineGeometry& line, const EngineOptions& options,
                                                  ApertureSums* sums);

// Everything of one frequency point that both wall cases share.
struct PointContext {
  const core::LineGeometry& line;
  const EngineOptions& options;
  const ModeCounts& counts;
  double f_hz;
  double reference;  // G of every internal wave: the free-space admittance sqrt(eps0/mu0), S
  double port_admittance;  // modal admittance of the fundamental mode of the port guides, S
  // The walls' surface impedance (exp(+j omega t)) where they are lossy; then every guide mode
  // is computed in complex form (lossy_cells.cpp and section_matrix).
  bool lossy = false;
  cd surface_impedance{};
};

// Forget what the previous point's guides shared (aperture_line.cpp): called before each point's
// wall cases; the susceptances are kept where the point is the same as the last one.
void begin_aperture_point(const PointContext& pc, ApertureScratch& ws);

// Guide sections and modes (guide_sections.cpp).
// The propagation of mode nu of a guide of height `height` at the point's frequency: beta^2 and
// U = beta Y. Every stretch, port termination and aperture sum of the engine takes its modes from
// here.
struct ModeWave {
  double beta2;
  double u;
};
ModeWave mode_wave(const PointContext& pc, double height, double nu);
physics::StretchParts region_mode_parts(const PointContext& pc, physics::Wall wall, int q, int j);
cd reflection(double g, const physics::ImaginaryRatio& y);
void section_matrix(const PointContext& pc, int k, VectorXcd& rho, VectorXcd& tau);

// A stretch of length L of one lossy mode of a guide of height h: the admittances of its even
// part, ye = -j Y tan(beta L / 2), and odd part, yo = j Y cot(beta L / 2), and the modal
// admittance Y = U / beta, all with the lossy beta and U = kc^2 / (omega mu0), in the lossy
// mode's own normalisation (lossy_mode_vectors; guide_sections.cpp).
struct LossyStretch {
  cd even, odd;
};
cd lossy_beta(const PointContext& pc, double h, double nu, physics::TopWall top, cd& u);
LossyStretch lossy_stretch(const PointContext& pc, double h, double nu, physics::TopWall top, double length);
cd lossy_modal_admittance(const PointContext& pc, double h, double nu, physics::TopWall top);

// The first `count` modes of a guide of height h on lossy walls in terms of its perfect modes
// (columns: the lossy modes), to first order in Zs: the broad walls couple every pair of modes.
void lossy_mode_vectors(const PointContext& pc, double h, physics::Wall wall, physics::TopWall top, int count,
                        LossyModes& modes);
// The first `count` lossy modes of a port guide of height h seen from its perfect ones: W^T A,
// which takes the voltages of the perfect modes at the junction to those of the lossy modes
// (`stiffness` holds A).
void lossy_port_modes(const PointContext& pc, double h, int count, LossyModes& modes, MatrixXcd& stiffness,
                      MatrixXcd& out);
// The metal face y in [b, h] at a step from a section of height b into a guide of height h (its
// `count` perfect modes of wall case `wall`, open at y = h), as a series impedance in those modes
// at the step: first order in Zs.
// z is count x count; `integrals` is its scratch (the face's cosine integrals, one per order).
void face_impedance(const PointContext& pc, double b, double h, physics::Wall wall, int count, Eigen::Ref<MatrixXcd> z,
                    VectorXd& integrals);
// Section k on lossy walls as a full two-port of its perfect modes, its ends alike: out.s11 (=
// s22) and out.s12 (= s21) only.
void lossy_section_matrix(const PointContext& pc, int k, Stage& ws, TwoPort& out);

// The scattering matrix of a cell from its bordered system [Y + G + shunt, V; -V^T, Z], whose block
// Y the caller has written into solver.system (zeroed, of size nodes + ws.border.size()): the
// references ws.g and terminations ws.shunt on its diagonal, the terms in impedance form ws.border
// around it, solved for a unit wave a at every external node e, b = 2 (system^-1)[:, e] G_e - a.
void bordered_cell_scattering(const MatrixXd& cl, const MatrixXd& cr, Stage::Bordered& solver, Stage& ws, TwoPort& out);
// The same with the region modes seen through complex coupling matrices (lossy walls), the
// block Y written into solver.system likewise.
void bordered_cell_scattering(const MatrixXcd& cl, const MatrixXcd& cr, Stage::LossyBordered& solver, Stage& ws,
                              TwoPort& out);

// A branch cell on lossy walls, every region mode and port termination complex (lossy_cells.cpp);
// the same network as cell_matrix.
void lossy_cell_matrix(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int j, Stage& ws, TwoPort& out);

// Branch cells (branch_cells.cpp).
void cell_matrix(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int j, Stage& ws, TwoPort& out);
void half_cell_reflection(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int j, bool odd,
                          Stage& ws, MatrixXcd& out);

// The cascade of one wall case (cascade.cpp): S11, S13 and S33 of the line between the port
// fundamentals.
std::array<cd, 3> line_case(const PointContext& pc, const LineAnalysis::Tables& tb, int w, Workspace::Impl& ws);

// The edge-conditioned aperture expansion (aperture_line.cpp): whether a line can take it, its
// tables, and one wall case (S11, S13, S33 as line_case).
bool aperture_expansion_applies(const core::LineGeometry& line);
std::unique_ptr<ApertureTables> make_aperture_tables(const core::LineGeometry& line, int per_family, int families,
                                                     ApertureSums& sums);
std::array<cd, 3> aperture_line_case(const PointContext& pc, const LineAnalysis::Tables& tb, int w, ApertureScratch& ws);

}  // namespace detail
}  // namespace velmor::converged
