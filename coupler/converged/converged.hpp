#pragma once
// The converged engine: multimode mode matching of the whole main line of an E-plane branch-guide
// coupler in double precision, with any number of modes, every point computed (smooth through
// the cut-offs of every guide mode) and an error estimate of |S| from a sequence of mode
// densities.
//
// The line runs from port 1 (section 0) to port 3 (section N) and every branch and section keeps
// its own dimensions, so a coupler that is not symmetric about S2 is analysed as it is; one that
// is its own mirror image about S2 (counts included) is computed from its even and odd halves,
// with half the cascade and the same results to rounding. The two
// main guides are alike (symmetry about S1): the electric-wall and magnetic-wall cases of S1 give
// S11 = S22, S33 = S44, S13 = S24 and S14 = S23.
//
// Conventions of the results (core::PointResult): S-parameters of the transverse electric field
// referred to the modal admittance of the fundamental mode of each port guide, phase reference at
// the outermost branch junctions (the step from section 0 into branch 0 and from branch N-1 into
// section N), port_wavelengths = l[0] / guide wavelength of section 0, sign convention of the
// legacy report.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "coupler/core/error.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/core/wall_loss.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::converged {

// Modes kept in every guide of the line.
struct ModeCounts {
  std::vector<int> section_modes;  // per line section 0 ... N, each >= 1
  int branch_modes = 0;            // per branch region (under every branch, both wall cases), >= 1
};

struct EngineOptions {
  // Modes per height relative to the legacy rule (ten modes for a guide as tall as it is wide):
  // every branch region keeps Nb = max(1, nint(10 * density * t / a)) modes and section k
  // max(1, ceil(Nb * b_k / t)), so that every guide's count is proportional to its height and no
  // section resolves a smaller transverse scale than the region it opens into.
  double density = 1.0;
  // Explicit counts instead of the density rule (comparison with the legacy engine, optimisation
  // with counts frozen so that results do not jump when a dimension crosses a rounding threshold).
  // section_modes must have one entry per line section.
  std::optional<ModeCounts> fixed_counts;
  // A below-cut-off mode of an inner section leaves the cascade (both ends of the section then
  // see it terminated in its own modal admittance, as in a semi-infinite guide) only where its
  // attenuation over the section, exp(-q L), is below this value. The default lies far below
  // double-precision effects on |S|, so a mode never drops out in a way that shows; 0 keeps
  // every mode.
  double drop_tolerance = 1e-18;
  // Drop a section mode once q L > 4, as the legacy engine does (legacy comparison only).
  bool legacy_drop_rule = false;
  // The edge-conditioned aperture expansion instead of the modal one, where it applies (every
  // section lower than the branch regions and every inner section of non-zero length; other
  // lines keep the modal expansion): at every step the aperture field is expanded in
  // `aperture_functions` functions of each of `aperture_families` families that carry the field
  // orders of the corner (1 to 3), and every guide's modal series is summed whole (its
  // asymptotic part in closed form). The mode counts above are then not used. 0: the modal
  // expansion.
  int aperture_functions = 0;
  int aperture_families = 2;
  physics::Constants constants = physics::si();
  // The walls' metal, if they are not perfect conductors: every guide mode of the sections and
  // branch regions then takes its attenuation from the surface impedance, the results are passive
  // but not lossless and no unitary projection is made. Checked with physics::check_wall_loss.
  std::optional<core::WallLoss> wall_loss;
  // With wall_loss: the metal faces across the line at every step (the part of the branch
  // region's cross-section not open to the section, the branch side walls from b to t) lossy
  // too, as series impedances between each step and the region (first order in Zs), unless
  // wall_loss->perfect_faces; false leaves them perfect conductors.
  bool lossy_faces = true;
};

// Why a geometry or an option set cannot be analysed.
enum class InputStatus {
  ok,
  bad_dimensions,   // a, t, some b, l or h not finite and positive (l may be zero), a section
                    // taller than t, no branch, or the sizes of b, l and h not N + 1, N + 1, N
  bad_counts,       // fixed_counts of the wrong size or with a count below 1, or aperture
                    // functions or families out of range
  bad_density,      // density not finite and positive
};

// Checks a line geometry and the engine options; LineAnalysis requires InputStatus::ok.
InputStatus check_input(const core::LineGeometry& line, const EngineOptions& options);

// The same check with the reason in words: core::ErrorCode::invalid_argument naming the dimension
// or option to fix (item "a", "t", "b[k]", "l[k]", "h[j]" with k the line section from 0 at port 1
// and j the branch from 0, "fixed_counts", "density"), limit_exceeded for counts above
// max_modes_per_guide. Ok exactly where check_input gives InputStatus::ok and the counts are
// within the limit.
core::Status check(const core::LineGeometry& line, const EngineOptions& options);

// The most modes one guide of a line may keep (explicit counts, the density rule or the ladder's
// densest rung): the scratch of a point grows as the square of the counts.
inline constexpr int max_modes_per_guide = 1000;

// The most aperture functions per family (EngineOptions::aperture_functions).
inline constexpr int max_aperture_functions = 16;

// Whether the converged engine computes a point at f_hz for this line: a finite frequency above
// the cut-off c / (2a) of the port guides' fundamental and at most at c / a, where the port guides
// stop being single-mode, and no higher mode of either port guide above its cut-off (the port
// guides' S-parameters are those of the fundamental alone). Elsewhere LineAnalysis::compute
// gives computed = false with zero S-parameters.
bool computable_frequency(const core::LineGeometry& line, double f_hz, const physics::Constants& constants);

// Per-thread scratch of LineAnalysis::compute: the matrices of every stage of the cascade. They
// are sized on the first point computed with a given set of mode counts and keep their sizes
// afterwards; a bordered system of a size not met before (a different number of terms in
// impedance form) allocates its LU once. Eigen's blocked products may still take scratch from
// the heap for large matrices. Not shared between threads.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(Workspace&&) noexcept;
  Workspace& operator=(Workspace&&) noexcept;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  struct Impl;

 private:
  friend class LineAnalysis;
  Impl& impl() { return *impl_; }
  std::unique_ptr<Impl> impl_;
};

// The frequency-independent tables of one geometry at one set of mode counts (coupling matrices of
// every step, both wall cases). Immutable after construction, so one LineAnalysis may be shared by
// any number of threads, each with its own Workspace.
class LineAnalysis {
 public:
  struct Tables;

  // Precondition: check_input(line, options) == InputStatus::ok.
  LineAnalysis(const core::LineGeometry& line, const EngineOptions& options);
  // From tables the engine built (a ladder that shares its closed-form sums between rungs).
  explicit LineAnalysis(std::unique_ptr<Tables> tables);
  ~LineAnalysis();
  LineAnalysis(LineAnalysis&&) noexcept;
  LineAnalysis& operator=(LineAnalysis&&) noexcept;
  LineAnalysis(const LineAnalysis&) = delete;
  LineAnalysis& operator=(const LineAnalysis&) = delete;

  // S11, S12, S13, S14, S33, S34 at f_hz (Hz) and port_wavelengths, computed = true, at every
  // frequency of the port guides' single-mode range (computable_frequency), the singular
  // frequency and every cut-off of an inner guide included. Elsewhere (at or below the port
  // guides' cut-off, where they carry a second mode, a frequency not finite) nothing is computed:
  // computed = false and the S-parameters are zero. The S-matrix of each wall case at S1 is
  // unitary and symmetric to rounding (the nearest unitary matrix to the cascade's, which is
  // lossless to about 1e-10), so the coupler is lossless and reciprocal to 1e-13. On lossy walls
  // (EngineOptions::wall_loss) the point is left as the cascade gives it: passive, reciprocal to
  // rounding, and not lossless.
  // workspace is overwritten.
  core::PointResult compute(double f_hz, Workspace& workspace) const;

  const ModeCounts& counts() const;
  const core::LineGeometry& line() const;
  const EngineOptions& options() const;

 private:
  std::unique_ptr<Tables> tables_;
};

// The counts the density rule gives for a line (EngineOptions::density).
ModeCounts counts_for_density(const core::LineGeometry& line, double density);

// Fixed counts or density, no convergence loop (optimisation, tolerance runs). One result per
// frequency (Hz), in order; results identical for every thread count. The points are shared out
// over `pool` if given (kept by a caller that sweeps many times), otherwise over `threads`
// workers started for this call. Once `cancel` is requested no further point is begun: the points
// not computed keep their frequency, computed = false and zero S-parameters.
// Precondition: check_input(line, options) == InputStatus::ok.
std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                     const EngineOptions& options, int threads = 1, core::WorkerPool* pool = nullptr,
                                     const core::Cancellation* cancel = nullptr);

struct AccuracyOptions {
  double tolerance = 1e-4;      // on |S|: the largest estimated error over the sweep, absolute
  double start_density = 1.0;   // the smallest base of the ladder of counts considered
  double max_density = 32.0;    // cap on the densest rung: reached = false if the tolerance needs more
  int threads = 1;
  // The edge-conditioned aperture expansion's ladder (EngineOptions::aperture_functions: 2, 4,
  // 6, ... functions per family, at most max_density and max_aperture_functions) wherever it
  // applies; false, or a line it does not apply to, climbs the ladder of mode counts.
  bool edge_conditioned = true;
  physics::Constants constants = physics::si();
  std::optional<core::WallLoss> wall_loss;  // as EngineOptions::wall_loss
  bool lossy_faces = true;                  // as EngineOptions::lossy_faces
  // Told of the work as it goes (for a progress line), if set: on_rung when a rung of the ladder
  // begins (its number from 1, the points it sweeps), on_point after each of its points, from
  // whichever worker computed it (several at once).
  std::function<void(int rung, std::size_t points)> on_rung;
  std::function<void()> on_point;
  // A stop asked for from outside (an interrupt), if set: checked between points, it ends the
  // sweep early with whatever it holds; the caller, who asked, knows not to use it.
  const core::Cancellation* cancel = nullptr;
};

struct ConvergedSweep {
  // One per frequency: extrapolated to infinite counts where the point's sequence is regular,
  // otherwise the values of a rung, those of the rung with the point's smallest estimate. Every
  // point is reciprocal to rounding (|S - S^T| below 1e-12) and, on perfect conductors, lossless
  // to rounding (|S^H S - I| below 1e-12; on lossy walls it is passive instead), and
  // holds its own estimate in estimated_error (equal to point_errors).
  std::vector<core::PointResult> points;
  // Largest estimate over the sweep of the error in S11 ... S34 (complex differences, so it
  // bounds the error of |S| and of the phases as well).
  double estimated_error = 0.0;
  double density = 0.0;          // of the densest rung any point climbed: its branch-region count = nint(10 density t / a)
  ModeCounts counts;             // the counts of that rung
  bool reached = false;          // every point's estimate <= tolerance within max_density
  bool cancelled = false;        // the sweep was stopped by its Cancellation before it ended
  std::vector<double> point_errors;  // per point, the estimate over its six S-parameters (0 where not computed)
  std::vector<double> densities_tried;  // of the rungs in order, m times the first; the last is `density`
  // The edge-conditioned ladder's functions per family at the top rung any point climbed (then
  // `density` and `densities_tried` hold the functions per family of the rungs, and `counts`
  // the density rule's at density 1, which that ladder does not use); 0 for the modal ladder.
  int aperture_functions = 0;
  // On lossy walls, where the lossless part came from the edge-conditioned ladder: its functions
  // per family at the top rung any point climbed (the rest of the fields are the modal ladder's);
  // 0 otherwise.
  int lossless_aperture_functions = 0;
};

// Where options.edge_conditioned is set and the line takes the edge-conditioned expansion, the
// ladder is one of aperture functions, 2, 4, 6, ... per family (at most max_density of them): a
// point's estimate is the larger of the last two changes of its six values from rung to rung
// (the error falls geometrically with the functions, but not evenly: a single change can be
// small by chance; at the second rung its one change), its values those of the rung with its
// smallest estimate, not extrapolated; a point with one rung under the cap has an infinite
// estimate. On lossy walls (wall_loss) such a line takes its lossless S from that ladder, to a
// tenth of the tolerance, and adds the walls' correction S_lossy - S_lossless of the ladder of
// mode counts below at the same counts: a point's estimate is its lossless estimate plus the
// correction's, judged by the order 1/3 of the wall currents at the steps' corners from its last
// change (never below the change before, scaled by the same law), its values those of the rung
// with its smallest estimate, not extrapolated; density, counts and densities_tried are those
// of the modal rungs, aperture_functions 0. Otherwise:
// Runs a ladder of mode counts for every point until its estimated error is below the
// tolerance, or the next rung would pass the cap (then reached = false, and the point keeps the
// values and estimate of its rung with the smallest estimate). A point within the tolerance is
// not computed again at denser rungs. Rung m = 1, 2, 3, ... keeps m times one base set of
// counts, whose section counts follow the branch-region count in the ratio of the heights b_k / t
// as closely as the rounding allows (the base is chosen for that among the branch-region counts
// from start_density up to four times it). With the ratios fixed the results converge smoothly,
// about like m^-2, and from the third rung on every point whose last three rungs follow that law
// (the order observed over the points still climbing, checked per point) is extrapolated by
// Richardson's rule from its last two rungs; its estimate is the larger of the difference of its
// last two extrapolants times (m - 1) and what the last correction would leave if the order were
// one. Other points keep their latest values, with the estimate of their own observed order (at
// most 1.5), never below their previous change scaled by the same law. A point with fewer than
// three rungs under the cap has an infinite estimate. A smaller tolerance never gives a larger
// estimate at any point. Points outside the port guides' single-mode range (computable_frequency)
// are not computed (computed = false, zero S-parameters, estimate 0).
// Precondition: check_input(line, EngineOptions{}) == InputStatus::ok and f_hz non-empty.
// The points are shared out over `pool` if given, otherwise over options.threads workers started
// for this call; either way the workspaces held at once are limited to what 100 MB beyond 10 MB
// each allows. Once `cancel` is requested the sweep ends at the next point with cancelled = true
// and reached = false.
ConvergedSweep sweep_to_accuracy(const core::LineGeometry& line, std::span<const double> f_hz,
                                 const AccuracyOptions& options, core::WorkerPool* pool = nullptr,
                                 const core::Cancellation* cancel = nullptr);

}  // namespace velmor::converged
