#pragma once
// Scattering parameters of a branch-guide coupler by the finite-element solution of its quarter
// section: the independent second method against which the mode matching is checked.
//
// For each wall at S1 (electric, magnetic) the quarter is solved with S2 a short and with S2 an
// open end; the four reflections give the two-ports of the two S1 cases, even and odd about S2,
//     s11 = (r_open + r_short) / 2,  s12 = (r_open - r_short) / 2,
// and these combine into S11 ... S14 exactly as the mode matching combines its wall cases:
//     S11 = (e11 + m11) / 2, S12 = (e11 - m11) / 2, S13 = (e12 + m12) / 2, S14 = (e12 - m12) / 2.
// Reference planes, sign and conjugation are those of core::PointResult (see quarter_model.hpp).

#include <complex>
#include <optional>
#include <string>

#include "coupler/core/error.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/core/wall_loss.hpp"
#include "coupler/fem/graded_mesh.hpp"
#include "coupler/fem/quarter_model.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::fem {

inline constexpr double speed_of_light = physics::speed_of_light;  // m/s

struct FemOptions {
  MeshOptions mesh;    // density (>= 1), order, grading, port stub
  int port_modes = 0;  // modes in the port condition; 0: as many as the mesh resolves on the port plane
  // Walls of finite conductivity (lossy_quarter.hpp); none: perfect conductors, the real path.
  std::optional<core::WallLoss> wall_loss{};
  // With wall_loss: false takes the faces across the line (branch side walls, septum ends) as
  // perfect, to compare with a model that neglects them (as does wall_loss->perfect_faces).
  bool junction_faces = true;
  // Unknowns per run of the partitioned elimination (quarter_model): the memory of a point goes
  // with it. 0 factorises the whole quarter at once.
  int chunk_unknowns = default_chunk_unknowns;
};

// The four quarter reflections (E_y, referred to the outermost branch junction) of one point.
struct QuarterReflections {
  std::complex<double> electric_short, electric_open, magnetic_short, magnetic_open;
};

struct FemPoint {
  core::PointResult result;      // S11 ... S14, S33 = S11, S34 = S12, port_wavelengths
  QuarterReflections quarters;
  int unknowns = 0;              // of the largest of the four systems
};

// The finite-element model of one coupler at one mesh density, built once and evaluated at any
// frequency. Its evaluation is const: one model serves every thread, each worker with its own
// workspace (kept from point to point, it holds the factorisations analysed once per mesh).
class FemCoupler {
 public:
  explicit FemCoupler(const core::Geometry& geometry, const FemOptions& options = {});

  // Why the geometry or the mesh options were refused (ErrorCode::refused, invalid_argument).
  const core::Status& status() const { return status_; }
  int node_count() const { return model_.mesh.node_count; }
  const QuarterModel& model() const { return model_; }

  // The point at f_hz (Hz). Fails for a refused geometry (the refusal), a frequency at or below
  // the cut-off of the port guide's fundamental mode (c / 2a; invalid_argument) or a singular
  // system (analysis_failed).
  core::Expected<FemPoint> point(double f_hz, QuarterWorkspace& workspace) const;
  core::Expected<FemPoint> point(double f_hz) const;  // with a workspace of its own

 private:
  core::Geometry geometry_;
  core::Status status_;
  QuarterModel model_;
  std::optional<core::WallLoss> wall_loss_;
  bool junction_faces_ = true;
};

// The finite elements with an estimate of their own error at every point: one coupler on two
// meshes, the finer one giving the result. On the graded mesh the cubics converge like h^5 to h^6
// at steps and T-junctions once the mesh resolves the fields (measured on the bundled designs and
// the WR-10 design: a re-entrant corner's r^(2/3) under the grading), but only like h^3 to h^4 at
// the densities used where a metal top meets the plane S1 on one straight line (r^(1/2), a section
// as tall as t). Below the asymptotic range the observed order is lower: on the WR-10 design at
// the band's lower edge, the density-10 mesh is 1.1 times further from the converged engine (itself
// within 5e-10) than |S_fine - S_coarse| / (1.5^4 - 1). So the estimate assumes one order less
// than the asymptotic one: with q from estimate_order, the error of the finer mesh is at most
// about |S_fine - S_coarse| / (r^q - 1), r the ratio of the densities, pessimistic by about 3
// where the order reaches 5.5. Both models are read-only once built.
class EstimatedFemCoupler {
 public:
  // The fine mesh has options.mesh.density; the coarse one that divided by ratio (> 1). At 1.5 the
  // coarse mesh has about 45 % of the fine one's unknowns.
  static constexpr double default_ratio = 1.5;
  EstimatedFemCoupler(const core::Geometry& geometry, const FemOptions& options, double ratio = default_ratio);

  // What a worker keeps across points: with the partitioned elimination (perfect walls) `fine`
  // serves both meshes, the larger one's scratch held once; otherwise one workspace per mesh.
  struct Workspace {
    QuarterWorkspace fine, coarse;
  };
  bool shares_workspace() const;

  // The fine mesh's refusal, else the coarse one's (a ratio not above 1 refuses the coarse mesh).
  const core::Status& status() const { return fine_.status() ? coarse_.status() : fine_.status(); }
  const FemCoupler& fine() const { return fine_; }
  const FemCoupler& coarse() const { return coarse_; }

  // The fine point with result.estimated_error: the largest |S1k(fine) - S1k(coarse)| over
  // k = 1 ... 4 divided by r^q - 1. Fails where either mesh fails.
  core::Expected<FemPoint> point(double f_hz, Workspace& workspace) const;
  // The same from the two meshes' points computed apart (fine().point, coarse().point), so that a
  // sweep can hold the workspaces of one mesh at a time.
  core::Expected<FemPoint> combine(core::Expected<FemPoint> fine, const core::Expected<FemPoint>& coarse) const;

 private:
  FemCoupler fine_, coarse_;
  double divisor_ = 1.0;
};

// The order q the estimate assumes for elements of this order: 2 where a metal top meets the
// plane S1 at equal height (the port guide or a section as tall as the branch region beside
// it), else 3. Quartic elements, at the densities 5.3 ... 8 where verify takes them, converge
// no faster than h^2.6 on the bundled designs (their corners are not yet resolved, and the
// graded cells' rounding is a few 1e-9), so for them q is 2 everywhere: against the converged
// engine their true error is then at most 0.7 times the estimate, a third of it at the median.
int estimate_order(const QuarterProfile& profile, int element_order = 3);

// kc^2 = (2 pi f / c)^2 - (pi / a)^2 in rad^2/m^2.
double cutoff_wavenumber_squared(double f_hz, double a);

}  // namespace velmor::fem
