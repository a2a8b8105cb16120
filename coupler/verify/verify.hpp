#pragma once
// The cross-check of a coupler by two independent methods: the converged mode matching and the
// finite-element solution of the quarter section. Per point it gives the differences of the two
// in |S11| ... |S14| and in the phases of S13 and S14, and sets them against what each method
// says of its own error at that point: the converged engine's per-point estimate, and the finite
// elements' own (from two mesh densities, fem::EstimatedFemCoupler). Either method is any
// core::Engine (engine_points, verify_engines; the program makes the check from its registry and
// the reference with fem_reference_engine), its sweep settings carrying the cancellation and the
// per-point callback of a progress line; compare_methods sets the two side by side. This layer
// does not depend on the converged engine.

#include <array>
#include <complex>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/error.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/fem/fem_solver.hpp"

namespace velmor::verify {

struct VerifyOptions {
  fem::FemOptions fem_fine{};    // the solution compared
  fem::FemOptions fem_coarse{};  // the second density (lower); its change to the fine one estimates the error
  VerifyOptions() {
    fem_fine.mesh.density = 6.0;
    fem_coarse.mesh.density = 6.0 / fem::EstimatedFemCoupler::default_ratio;
  }
  // Mesh densities whose own estimate stays below a tolerance of the converged engine. Measured
  // against a mesh of density 18 on the WR-10 5-branch design and the bundled 4-branch design,
  // 80 ... 116 GHz and 8.2 ... 12.4 GHz: the true error of |S| at most 2.1e-6 and 1.4e-5 at
  // density 4, 2.8e-7 and 1.9e-6 at 6, 6.3e-8 and 3.8e-7 at 8 (the error falls like density^-5 to
  // density^-6), the estimates 2 to 10 times larger. Densities 4, 6 and 8 serve tolerances
  // down to 1e-4, 1e-5 and 2e-6, and below that density 8 with quartic elements (cubic above);
  // the coarse mesh is the fine one's divided by 1.5.
  static VerifyOptions for_accuracy(double tolerance);
};

// One method's results at the frequencies compared, with its per-point estimate in
// result.estimated_error; a non-empty note says why a point has no result.
struct MethodPoints {
  std::vector<core::PointResult> points;
  std::vector<std::string> notes;
  int unknowns = 0;  // finite elements: of the finer mesh's largest system
  // The sweep's own verdict (engine_points): its largest estimate and whether it is within the
  // accuracy asked of it.
  double estimated_error = 0.0;
  bool reached = true;
};

// One method's points from any engine: its sweep of the line at the frequencies, with the
// settings given (accuracy, pool or threads, cancel, on_point). A point the engine could not
// answer (computed = false) has a note saying so; a line the engine refuses, or a sweep that
// failed, leaves every point with the engine's message as its note. Error: only
// ErrorCode::cancelled, when settings.cancel stopped the sweep.
core::Expected<MethodPoints> engine_points(const core::Engine& engine, const core::LineGeometry& line,
                                           std::span<const double> frequencies_hz, const core::SweepSettings& settings);

// The finite elements of the quarter section as an engine (named "fem-reference"): the fine and
// coarse meshes of options, each point's estimate from their change (fem::EstimatedFemCoupler),
// one workspace per worker kept across its points; Sweep::unknowns is the finer mesh's largest
// system. Couplers symmetric about S2 only.
std::unique_ptr<core::Engine> fem_reference_engine(const VerifyOptions& options);

// The finite-element sweep at every frequency, on the pool's workers (each with its workspace
// kept across its points). A refused geometry leaves every point with that note.
MethodPoints fem_reference(const core::Geometry& geometry, std::span<const double> frequencies_hz, const VerifyOptions& options,
                           core::WorkerPool& pool);

struct PointComparison {
  double f_hz = 0.0;
  core::PointResult converged;
  core::PointResult fem;
  double converged_estimate = 0.0;  // the converged engine's estimate for this point
  double fem_estimate = 0.0;        // the finite elements' estimate for this point (fem::EstimatedFemCoupler)
  std::array<double, 4> magnitude_difference{};  // |S1k| converged - |S1k| finite elements, k = 1 ... 4
  double phase13_difference_deg = 0.0;  // converged minus finite elements, wrapped to (-180, 180]
  double phase14_difference_deg = 0.0;
  // The largest difference as a change of S: the magnitudes, and the phases of S13 and S14 times
  // their magnitudes (a phase error of dphi moves S by |S| dphi).
  double worst_difference = 0.0;
  bool compared = false;   // both methods gave a result computed at this frequency
  bool within = false;     // compared and worst_difference <= converged_estimate + fem_estimate
  std::string note;        // why a point was not compared
  // On lossy walls: the power each method sees dissipated, 1 - sum |S1k|^2 for a unit wave into port 1.
  double converged_dissipated = 0.0, fem_dissipated = 0.0;
};

struct VerifyReport {
  std::string description;          // name of the description, for the report's title
  core::Geometry geometry;
  std::vector<PointComparison> points;  // in the order of the frequencies given
  double worst_difference = 0.0;        // over the compared points
  double worst_magnitude_difference = 0.0;
  double worst_phase_difference_deg = 0.0;
  double worst_f_hz = 0.0;              // where worst_difference occurs
  bool agree = false;                   // every point compared and within the combined estimates
  int fem_unknowns = 0;                 // of the finer mesh's largest system
  double fem_density_fine = 0.0, fem_density_coarse = 0.0;
  int fem_order = 3;  // of the elements (Q_p)
  std::string walls;  // the walls' metal in words (physics::wall_loss_text); empty: perfect conductors
};

// K frequencies of a sweep, spread evenly over it and always including both ends: indices
// round(i (n - 1) / (K - 1)); all of them when K <= 0 or K >= n.
std::vector<double> verify_frequencies(std::span<const double> sweep_hz, int points);

// The two methods side by side, point by point: a point is within when the difference is at most
// the sum of the two per-point estimates. A point that either method could not compute (or that
// the converged engine interpolated) is not compared (note says why) and leaves the report in
// disagreement.
VerifyReport compare_methods(const core::Geometry& geometry, std::span<const double> frequencies_hz, const MethodPoints& converged,
                             const MethodPoints& fem, const VerifyOptions& options, std::string description = {});

// Any two engines compared over the frequencies: `check` first, then `reference`, each with its
// own settings (a progress line per method through on_point), then compare_methods. Error: the
// sweep was cancelled.
core::Expected<VerifyReport> verify_engines(const core::Geometry& geometry, std::span<const double> frequencies_hz,
                                            const core::Engine& check, const core::SweepSettings& check_settings,
                                            const core::Engine& reference,
                                            const core::SweepSettings& reference_settings,
                                            const VerifyOptions& options, std::string description = {});

// "agree within 3e-5": the worst difference rounded up to one significant digit.
std::string verdict(const VerifyReport& report);

// The text of verify.txt and the SVG of verify.svg.
std::string report_text(const VerifyReport& report);
std::string report_svg(const VerifyReport& report);

// 0 when the methods agree within their combined estimates at every point, 1 otherwise.
inline int exit_status(const VerifyReport& report) { return report.agree ? 0 : 1; }

// Writes "verify.txt" and "verify.svg" into folder (overwriting them), each whole or not at all.
// Error (ErrorCode::io_failure): a message naming the file that could not be written.
core::Status write_verify_files(const VerifyReport& report, const std::filesystem::path& folder);

}  // namespace velmor::verify
