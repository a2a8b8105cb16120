#pragma once
// The cross-check of a coupler by two independent methods: the converged mode matching and the
// finite-element solution of the quarter section. Per point it gives the differences of the two
// in |S11| ... |S14| and in the phases of S13 and S14, and sets them against what each method
// says of its own error: the converged engine's estimate, and for the finite elements the change
// between two mesh densities. The caller (the command line) supplies the converged engine as a
// function, so that this layer does not depend on it.

#include <array>
#include <complex>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "coupler/core/geometry.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/fem/fem_solver.hpp"

namespace velmor::verify {

// What the converged engine gives at one frequency: its point and its own estimate of the error
// in S (the largest |delta S| it expects). error non-empty: no result at this frequency.
struct ConvergedPoint {
  core::PointResult result;
  double estimated_error = 0.0;
  std::string error;
};

// Called from several threads at once, once per frequency (Hz): it must be safe for that. An
// exception it throws is caught and reported as the error of that point.
using ConvergedEvaluator = std::function<ConvergedPoint(double f_hz)>;

struct VerifyOptions {
  int points = 20;   // K: points of the sweep compared, spread evenly over the band; <= 0: all
  int threads = 0;   // 0: every hardware thread
  fem::FemOptions fem_fine{};    // the solution compared
  fem::FemOptions fem_coarse{};  // the second density; its change to the fine one estimates the error
  VerifyOptions() {
    fem_fine.mesh.density = 6.0;
    fem_coarse.mesh.density = 4.0;
  }
};

struct PointComparison {
  double f_hz = 0.0;
  core::PointResult converged;
  core::PointResult fem;
  double converged_estimate = 0.0;  // as the converged engine states it
  double fem_estimate = 0.0;        // max_k |S1k(fine) - S1k(coarse)|
  std::array<double, 4> magnitude_difference{};  // |S1k| converged - |S1k| finite elements, k = 1 ... 4
  double phase13_difference_deg = 0.0;  // converged minus finite elements, wrapped to (-180, 180]
  double phase14_difference_deg = 0.0;
  // The largest difference as a change of S: the magnitudes, and the phases of S13 and S14 times
  // their magnitudes (a phase error of dphi moves S by |S| dphi).
  double worst_difference = 0.0;
  bool compared = false;   // both methods gave a result computed at this frequency
  bool within = false;     // compared and worst_difference <= converged_estimate + fem_estimate
  std::string note;        // why a point was not compared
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
};

// K frequencies of a sweep, spread evenly over it and always including both ends: indices
// round(i (n - 1) / (K - 1)); all of them when K <= 0 or K >= n.
std::vector<double> verify_frequencies(std::span<const double> sweep_hz, int points);

// Both methods at every frequency, on options.threads threads. A refused geometry or a failure
// of either method at a point leaves that point not compared (note says why) and the report in
// disagreement.
VerifyReport run_verify(const core::Geometry& geometry, std::span<const double> frequencies_hz,
                        const ConvergedEvaluator& converged, const VerifyOptions& options, std::string description = {});

// "agree within 3e-5": the worst difference rounded up to one significant digit.
std::string verdict(const VerifyReport& report);

// The text of verify.txt and the SVG of verify.svg.
std::string report_text(const VerifyReport& report);
std::string report_svg(const VerifyReport& report);

// 0 when the methods agree within their combined estimates at every point, 1 otherwise.
inline int exit_status(const VerifyReport& report) { return report.agree ? 0 : 1; }

// Writes "verify.txt" and "verify.svg" into folder (overwriting them). Returns an empty string
// on success, else a message naming the file that could not be written.
std::string write_verify_files(const VerifyReport& report, const std::filesystem::path& folder);

struct VerifyOutcome {
  VerifyReport report;
  std::string write_error;  // empty when both files were written
  int exit_status = 1;      // 0: agreement within the combined estimates and both files written
};

// The whole check of a description, for the command line: options.points frequencies of the
// sweep (verify_frequencies), both methods (run_verify), verify.txt and verify.svg written into
// folder (write_verify_files), and the exit status, 1 also when a file could not be written.
VerifyOutcome verify_sweep(const core::Geometry& geometry, std::span<const double> sweep_hz, const ConvergedEvaluator& converged,
                           const VerifyOptions& options, const std::filesystem::path& folder, std::string description);

}  // namespace velmor::verify
