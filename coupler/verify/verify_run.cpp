/*
 * Checks one field solver against another by comparing their scattering parameters frequency by
 * frequency. Each method's answers are brought into a MethodPoints, with results and notes indexed
 * like the requested frequencies, either directly from the finite element model or through the
 * general engine interface. The comparison pairs them by index and asks whether the largest
 * deviation stays within the sum of both error estimates. A point that fails keeps its reason as a
 * note and the others go on, while a cancelled engine sweep is handed back as an error.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string_view>
#include <utility>

#include "coupler/verify/verify.hpp"

#include "coupler/physics/conductor.hpp"

namespace velmor::verify {

// Picks evenly spread samples of the sweep, both ends included: 4 points out of 8 take the indexes
// 0, 2, 5 and 7.
std::vector<double> verify_frequencies(std::span<const double> sweep_hz, int points) {
  const std::size_t n = sweep_hz.size();
  // A count of zero or less means the whole sweep, as does one that reaches its length. Past this
  // line the sweep has more entries than points wanted, so an empty sweep never gets to the
  // indexing below.
  if (points <= 0 || static_cast<std::size_t>(points) >= n) return {sweep_hz.begin(), sweep_hz.end()};
  // Handled apart because the spacing below divides by points - 1.
  if (points == 1) return {sweep_hz[n / 2]};
  std::vector<double> chosen;
  for (int i = 0; i < points; ++i) {
    const auto k = static_cast<std::size_t>(std::lround(double(i) * double(n - 1) / double(points - 1)));
    // The step between indexes is greater than one, so they do not repeat; this skips equal
    // neighbours that the sweep itself contains.
    if (chosen.empty() || chosen.back() != sweep_hz[k]) chosen.push_back(sweep_hz[k]);
  }
  return chosen;
}

VerifyOptions VerifyOptions::for_accuracy(double tolerance) {
  VerifyOptions options;
  // Tighter tolerances get denser meshes: 1e-4 takes density 4, 3e-5 takes 6 and anything below
  // 1e-5 takes 8.
  const double fine = tolerance >= 1e-4 ? 4.0 : tolerance >= 1e-5 ? 6.0 : 8.0;
  // Below 2e-6, quartic elements on the density-8 mesh: the cubics gain little past density 10
  // (2e-8 ... 5e-8 from the converged engine on the bundled designs at 10 and at 15 alike, the
  // finer meshes' thinner graded cells costing what the smaller elements gain), where the
  // quartics on about as many unknowns come within 1e-8 ... 2e-8, half as far.
  const int order = tolerance >= 2e-6 ? 3 : 4;
  // Both meshes get the same order, so that they differ in density alone.
  for (fem::FemOptions* o : {&options.fem_fine, &options.fem_coarse}) o->mesh.order = order;
  options.fem_fine.mesh.density = fine;
  options.fem_coarse.mesh.density = fine / fem::EstimatedFemCoupler::default_ratio;
  return options;
}

// Computes both meshes itself instead of calling the model point by point, so that the pool can
// spread fine and coarse work over one queue. Results are combined only after the pool has
// finished.
MethodPoints fem_reference(const core::Geometry& geometry, std::span<const double> frequencies_hz, const VerifyOptions& options,
                           core::WorkerPool& pool) {
  MethodPoints out;
  out.points.resize(frequencies_hz.size());
  out.notes.resize(frequencies_hz.size());
  const double ratio = options.fem_coarse.mesh.density > 0.0 ? options.fem_fine.mesh.density / options.fem_coarse.mesh.density : 0.0;
  fem::FemOptions fine = options.fem_fine;
  const fem::EstimatedFemCoupler model(geometry, fine, ratio);
  // The fine mesh at every point, then the coarse one, as one loop: a worker left without fine
  // points goes on to coarse ones while the others finish theirs, instead of waiting for them.
  // Points are claimed in ascending order, so a worker that took a coarse point takes no more fine
  // ones and lets go of its fine factors: it holds the factors of one mesh at a time (each kept
  // across its points), not of both.
  const std::size_t n = frequencies_hz.size();
  // The slots hold a placeholder error until their task fills them. Each task writes to its own
  // index, so the workers need no lock.
  std::vector<core::Expected<fem::FemPoint>> fine_points(n, core::Error{}), coarse_points(n, core::Error{});
  const std::size_t workers = static_cast<std::size_t>(pool.size());
  std::vector<fem::QuarterWorkspace> fine_workspaces(workers), coarse_workspaces(workers);
  // Characters rather than vector<bool>, whose packed bits would make neighbouring workers write
  // to the same memory.
  std::vector<char> on_coarse(workers, 0);
  // Tasks below n are fine points, the rest coarse ones: with n = 3, task 4 is the coarse solve of
  // frequency 1.
  pool.run(2 * n, [&](std::size_t task, int worker) {
    const std::size_t w = static_cast<std::size_t>(worker);
    if (task < n) {
      fine_points[task] = model.fine().point(frequencies_hz[task], fine_workspaces[w]);
      return;
    }
    if (!on_coarse[w]) {
      on_coarse[w] = 1;
      // Assigning an empty workspace releases the fine factors before the first coarse solve
      // builds its own.
      fine_workspaces[w] = fem::QuarterWorkspace{};
    }
    coarse_points[task - n] = model.coarse().point(frequencies_hz[task - n], coarse_workspaces[w]);
  });
  std::vector<int> unknowns(frequencies_hz.size(), 0);
  for (std::size_t i = 0; i < frequencies_hz.size(); ++i) {
    const core::Expected<fem::FemPoint> p = model.combine(std::move(fine_points[i]), coarse_points[i]);
    if (p) {
      out.points[i] = p->result;
      unknowns[i] = p->unknowns;
    } else {
      // The result was never assigned here, so the frequency has to be entered by hand.
      out.points[i].f_hz = frequencies_hz[i];  // not computed
      out.points[i].computed = false;
      out.notes[i] = p.error().message;
    }
  }
  for (int u : unknowns) out.unknowns = std::max(out.unknowns, u);
  return out;
}

namespace {

// The finite elements of verify behind the engine interface: one estimated model per sweep, a
// workspace per worker.
class FemReferenceEngine final : public core::Engine {
 public:
  explicit FemReferenceEngine(const VerifyOptions& options) : options_(options) {}

  std::string_view name() const override { return "fem-reference"; }

  // Tests validity and symmetry without building a mesh. It shares quarter_of with sweep, so a
  // line refused here is refused there too, but a model that cannot be set up shows only in sweep.
  core::Status check(const core::LineGeometry& line) const override {
    const core::Expected<core::Geometry> quarter = quarter_of(line);
    if (!quarter) return quarter.error();
    return {};
  }

  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    const core::Expected<core::Geometry> quarter = quarter_of(line);
    if (!quarter) return quarter.error();
    const double ratio =
        options_.fem_coarse.mesh.density > 0.0 ? options_.fem_fine.mesh.density / options_.fem_coarse.mesh.density : 0.0;
    const fem::EstimatedFemCoupler model(*quarter, options_.fem_fine, ratio);
    if (!model.status()) {
      return core::Error{core::ErrorCode::refused, "finite elements: " + model.status().error().message, "line"};
    }
    core::Sweep out;
    out.points.resize(f_hz.size());
    std::vector<std::string> failures(f_hz.size());
    std::vector<int> unknowns(f_hz.size(), 0);
    core::PointLoop loop(settings, f_hz.size());
    std::vector<fem::EstimatedFemCoupler::Workspace> workspaces(static_cast<std::size_t>(loop.workers()));
    // A failing point leaves its message in its own slot and lets the loop continue. Messages are
    // joined afterwards on one thread, since out.method is shared.
    const core::Status run = loop.run([&](std::size_t i, int worker) {
      const core::Expected<fem::FemPoint> p = model.point(f_hz[i], workspaces[static_cast<std::size_t>(worker)]);
      if (p) {
        out.points[i] = p->result;
        unknowns[i] = p->unknowns;
      } else {
        out.points[i].computed = false;
        failures[i] = p.error().message;
      }
      // Set after the branch, because assigning the result replaces the whole point, and a failed
      // point needs its frequency as well.
      out.points[i].f_hz = f_hz[i];
    });
    if (!run) return run.error();
    for (std::size_t i = 0; i < f_hz.size(); ++i) {
      // A point the mesh could not solve is not computed; its reason is lost to the interface,
      // so it is said in the method line.
      if (!failures[i].empty()) {
        out.points[i].computed = false;
        // A reason already present is not added again, so twenty points failing alike add it once.
        if (out.method.find(failures[i]) == std::string::npos) out.method += "; " + failures[i];
      }
      if (out.points[i].computed) out.estimated_error = std::max(out.estimated_error, out.points[i].estimated_error);
      out.unknowns = std::max(out.unknowns, unknowns[i]);
    }
    char densities[96];
    std::snprintf(densities, sizeof densities, "finite elements of the quarter section, densities %g and %g",
                  options_.fem_fine.mesh.density, options_.fem_coarse.mesh.density);
    // The failures gathered so far begin with "; ", so the description of the method goes in front
    // of them.
    out.method = densities + out.method;
    // An accuracy of zero or less sets no target and counts as reached.
    out.reached = settings.accuracy <= 0.0 || out.estimated_error <= settings.accuracy;
    out.density = options_.fem_fine.mesh.density;
    return out;
  }

  // Ignores the line and the frequencies: the engine keeps nothing but its options between sweeps,
  // so a new one with the same options serves as well.
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry&, std::span<const double>) const override {
    return std::make_unique<FemReferenceEngine>(options_);
  }

 private:
  // The line is validated before it is folded; fold then returns nothing for a line without the
  // required symmetry, which becomes a refusal.
  static core::Expected<core::Geometry> quarter_of(const core::LineGeometry& line) {
    if (const core::Status s = core::check_line(line); !s) return s.error();
    const std::optional<core::Geometry> quarter = core::fold(line);
    if (!quarter) {
      return core::Error{core::ErrorCode::refused,
                         "the finite elements solve a quarter section, so the coupler must be symmetric about S2",
                         "line"};
    }
    return *quarter;
  }

  VerifyOptions options_;
};

// The result lies within half a turn, so phases of 179 and -179 degrees differ by -2, not 358.
double phase_difference_deg(std::complex<double> a, std::complex<double> b) {
  // arg(a / b) without forming the quotient of two tiny values
  return std::arg(a * std::conj(b)) * 180.0 / std::numbers::pi;
}

// Reduces a point to one number, the largest of the four magnitude differences and the two phase
// differences turned into lengths. The caller must have set both estimates first, as the last line
// tests against them.
void compare(PointComparison& c) {
  const auto& s = c.converged.s1;
  const auto& q = c.fem.s1;
  double worst = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    c.magnitude_difference[k] = std::abs(s[k]) - std::abs(q[k]);
    worst = std::max(worst, std::abs(c.magnitude_difference[k]));
  }
  c.phase13_difference_deg = phase_difference_deg(s[2], q[2]);
  c.phase14_difference_deg = phase_difference_deg(s[3], q[3]);
  const double to_rad = std::numbers::pi / 180.0;
  // An angle times a magnitude is an arc in the plane of S, comparable to a magnitude difference:
  // 0.01 degrees at 0.7 counts as about 1.2e-4. Taking the smaller magnitude keeps the ill-defined
  // phase of a nearly vanishing value from dominating.
  worst = std::max(worst, std::min(std::abs(s[2]), std::abs(q[2])) * std::abs(c.phase13_difference_deg) * to_rad);
  worst = std::max(worst, std::min(std::abs(s[3]), std::abs(q[3])) * std::abs(c.phase14_difference_deg) * to_rad);
  c.worst_difference = worst;
  c.compared = true;
  c.within = worst <= c.converged_estimate + c.fem_estimate;
}

}  // namespace

VerifyReport compare_methods(const core::Geometry& geometry, std::span<const double> frequencies_hz, const MethodPoints& converged,
                             const MethodPoints& fem, const VerifyOptions& options, std::string description) {
  VerifyReport report;
  report.description = std::move(description);
  report.geometry = geometry;
  report.fem_density_fine = options.fem_fine.mesh.density;
  report.fem_density_coarse = options.fem_coarse.mesh.density;
  report.fem_order = options.fem_fine.mesh.order;
  report.fem_unknowns = fem.unknowns;
  // An empty walls text stands for no wall loss in the report, and decides there whether the
  // dissipation table and panel appear.
  if (options.fem_fine.wall_loss) {
    report.walls = physics::wall_loss_text(*options.fem_fine.wall_loss);
    if (!options.fem_fine.junction_faces && !options.fem_fine.wall_loss->perfect_faces) report.walls += "; the faces across the line taken as perfect by both methods";
  }
  report.points.resize(frequencies_hz.size());
  // Results are paired by index alone, so if either list differs in length no point is compared at
  // all.
  bool all_present = converged.points.size() == frequencies_hz.size() && fem.points.size() == frequencies_hz.size();
  for (std::size_t i = 0; i < frequencies_hz.size(); ++i) {
    PointComparison& c = report.points[i];
    c.f_hz = frequencies_hz[i];
    if (!all_present) {
      c.note = "a method gave no result at this frequency";
      continue;
    }
    c.converged = converged.points[i];
    c.converged_estimate = converged.points[i].estimated_error;
    c.fem = fem.points[i];
    c.fem_estimate = fem.points[i].estimated_error;
    // If both methods failed, only the converged engine's reason is noted.
    if (!converged.notes[i].empty()) {
      c.note = "converged engine: " + converged.notes[i];
    } else if (!fem.notes[i].empty() || !fem.points[i].computed) {
      c.note = "finite elements: " + (fem.notes[i].empty() ? std::string("no result") : fem.notes[i]);
    } else {
      compare(c);
      // The fields first collect the sum of |S1k|^2 and are then turned into what is missing from
      // one: a sum of 0.998 leaves 0.002 dissipated.
      for (const std::complex<double>& s : c.converged.s1) c.converged_dissipated += std::norm(s);
      for (const std::complex<double>& s : c.fem.s1) c.fem_dissipated += std::norm(s);
      c.converged_dissipated = 1.0 - c.converged_dissipated;
      c.fem_dissipated = 1.0 - c.fem_dissipated;
    }
  }

  // An empty report does not count as agreement, and a single point that is not compared or not
  // within its estimates withdraws it.
  report.agree = !report.points.empty();
  for (const PointComparison& c : report.points) {
    if (!c.compared || !c.within) report.agree = false;
    if (!c.compared) continue;
    // On equal differences the later point wins, so worst_f_hz names the last of them.
    if (c.worst_difference >= report.worst_difference) {
      report.worst_difference = c.worst_difference;
      report.worst_f_hz = c.f_hz;
    }
    for (double d : c.magnitude_difference) report.worst_magnitude_difference = std::max(report.worst_magnitude_difference, std::abs(d));
    report.worst_phase_difference_deg =
        std::max({report.worst_phase_difference_deg, std::abs(c.phase13_difference_deg), std::abs(c.phase14_difference_deg)});
  }
  return report;
}

std::unique_ptr<core::Engine> fem_reference_engine(const VerifyOptions& options) {
  return std::make_unique<FemReferenceEngine>(options);
}

// Turns a sweep into the form compare_methods expects, with exactly one entry per requested
// frequency.
core::Expected<MethodPoints> engine_points(const core::Engine& engine, const core::LineGeometry& line,
                                           std::span<const double> frequencies_hz, const core::SweepSettings& settings) {
  MethodPoints out;
  out.points.resize(frequencies_hz.size());
  out.notes.resize(frequencies_hz.size());
  // Filled in beforehand so that after a failed or shorter sweep the remaining entries still carry
  // their frequency and count as not computed.
  for (std::size_t i = 0; i < frequencies_hz.size(); ++i) {
    out.points[i].f_hz = frequencies_hz[i];
    out.points[i].computed = false;
  }
  const core::Expected<core::Sweep> sweep = engine.sweep(line, frequencies_hz, settings);
  if (!sweep) {
    // Cancelling ends the whole verification. Other errors are copied to every point's note, so a
    // report can still be made that says why nothing was compared.
    if (sweep.error().code == core::ErrorCode::cancelled) return sweep.error();
    for (std::string& note : out.notes) note = sweep.error().message;
    out.reached = false;
    return out;
  }
  for (std::size_t i = 0; i < frequencies_hz.size() && i < sweep->points.size(); ++i) {
    out.points[i] = sweep->points[i];
    out.points[i].f_hz = frequencies_hz[i];
    if (!out.points[i].computed)
      out.notes[i] = "no answer at this frequency (at or below the cut-off, or beyond the single-mode range)";
  }
  out.unknowns = sweep->unknowns;
  out.estimated_error = sweep->estimated_error;
  out.reached = sweep->reached;
  return out;
}

// The check engine takes the converged side of the report and the reference the finite elements'
// side, which fixes the sign of the differences. The options are used here only to describe the
// reference, so they should be those it was built with.
core::Expected<VerifyReport> verify_engines(const core::Geometry& geometry, std::span<const double> frequencies_hz,
                                            const core::Engine& check, const core::SweepSettings& check_settings,
                                            const core::Engine& reference,
                                            const core::SweepSettings& reference_settings,
                                            const VerifyOptions& options, std::string description) {
  // Engines work on the full line, so the quarter geometry is unfolded once and both get the same
  // one.
  const core::LineGeometry line = core::unfold(geometry);
  const core::Expected<MethodPoints> checked = engine_points(check, line, frequencies_hz, check_settings);
  if (!checked) return checked.error();
  const core::Expected<MethodPoints> referred = engine_points(reference, line, frequencies_hz, reference_settings);
  if (!referred) return referred.error();
  return compare_methods(geometry, frequencies_hz, *checked, *referred, options, std::move(description));
}

}  // namespace velmor::verify
