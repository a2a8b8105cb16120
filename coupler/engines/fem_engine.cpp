/*
 * Sweeps a coupler by solving a quarter of it with finite elements at each frequency. The line is
 * first folded into its quarter section, one model is built from that for all workers, and a point
 * loop then hands out the frequencies, each worker solving in its own workspace. Results and
 * failures go into slots numbered like the frequencies and are gathered once the loop has ended.
 * One failed point turns the whole sweep into an error, while a point at or below cut-off is only
 * marked as not computed.
 */
#include "coupler/engines/fem_engine.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "coupler/fem/fem_solver.hpp"
#include "coupler/physics/conductor.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::engines {
namespace {

using core::Error;
using core::ErrorCode;

fem::FemOptions at_density(double density, const std::optional<core::WallLoss>& wall_loss) {
  fem::FemOptions o;
  o.mesh.density = density;
  o.wall_loss = wall_loss;  // the faces across the line lossy unless wall_loss->perfect_faces
  return o;
}

class FemEngine final : public core::Engine {
 public:
  explicit FemEngine(std::optional<core::WallLoss> wall_loss) : wall_loss_(std::move(wall_loss)) {}

  std::string_view name() const override { return "fem"; }

  core::Status check(const core::LineGeometry& line) const override {
    const core::Expected<core::Geometry> quarter = quarter_of(line);
    if (!quarter) return quarter.error();
    if (wall_loss_) {
      if (const core::Status s = physics::check_wall_loss(*wall_loss_); !s) return s;
    }
    return {};
  }

  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    const core::Expected<core::Geometry> quarter = quarter_of(line);
    if (!quarter) return quarter.error();
    for (const double f : f_hz) {
      if (!std::isfinite(f)) return Error{ErrorCode::invalid_argument, "a frequency of the sweep is not finite", "f"};
    }
    // Each worker keeps its workspaces (and with them the symbolic analysis of both meshes) from
    // point to point.
    const fem::EstimatedFemCoupler model(*quarter, at_density(fem_fine_density, wall_loss_), fem_fine_density / fem_coarse_density);
    // Trouble met while building the model shows up in its status, so this is asked before any
    // point is solved.
    if (!model.status()) return Error{ErrorCode::refused, "finite elements: " + model.status().error().message, "line"};

    const double cut_off = physics_cut_off(line.a);
    core::Sweep out;
    out.points.resize(f_hz.size());
    // One slot per frequency, written only by the worker that holds that index, so the workers
    // need no lock between them.
    std::vector<std::optional<Error>> failures(f_hz.size());
    core::PointLoop loop(settings, f_hz.size());
    std::vector<fem::EstimatedFemCoupler::Workspace> workspaces(static_cast<std::size_t>(loop.workers()));
    const core::Status run = loop.run([&](std::size_t i, int worker) {
      core::PointResult& p = out.points[i];
      p.f_hz = f_hz[i];
      if (!(f_hz[i] > cut_off)) {
        p.computed = false;
        return;
      }
      const core::Expected<fem::FemPoint> a = model.point(f_hz[i], workspaces[static_cast<std::size_t>(worker)]);
      if (!a) {
        failures[i] = Error{ErrorCode::refused, "finite elements: " + a.error().message, "f"};
        return;
      }
      // The assignment replaces the whole result, f_hz included, so the frequency has to be set
      // again after it.
      p = a->result;
      p.f_hz = f_hz[i];
    });
    if (!run) return run.error();
    // Scanned in the order of f_hz: if several points failed, the one with the lowest index is
    // returned, whichever worker finished first.
    for (const auto& f : failures)
      if (f) return *f;
    for (const core::PointResult& p : out.points) out.estimated_error = std::max(out.estimated_error, p.estimated_error);
    // The densities are fixed, so a missed accuracy is not refined but reported as not reached. An
    // accuracy of 0 or less sets no target and counts as reached.
    out.reached = settings.accuracy <= 0.0 || out.estimated_error <= settings.accuracy;
    out.method = "finite elements of the quarter section, densities 6 and 4";
    out.density = fem_fine_density;
    return out;
  }

  // The mesh densities depend on neither the line nor the frequencies, so an engine with the same
  // walls already holds them.
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry&, std::span<const double>) const override {
    return std::make_unique<FemEngine>(wall_loss_);
  }

 private:
  std::optional<core::WallLoss> wall_loss_;

  // In Hz for a in metres: a = 0.02286 gives about 6.557 GHz.
  static double physics_cut_off(double a) { return physics::speed_of_light / (2.0 * a); }

  static core::Expected<core::Geometry> quarter_of(const core::LineGeometry& line) {
    if (const core::Status s = core::check_line(line); !s) return s.error();
    const std::optional<core::Geometry> quarter = core::fold(line);
    if (!quarter) {
      return Error{ErrorCode::refused,
                   "the finite elements solve a quarter section, so the coupler must be symmetric about S2: the "
                   "heights, lengths and widths of the line must read the same from either port",
                   "line"};
    }
    return *quarter;
  }
};

}  // namespace

std::unique_ptr<core::Engine> make_fem_engine() { return std::make_unique<FemEngine>(std::nullopt); }

std::unique_ptr<core::Engine> make_lossy_fem_engine(const core::WallLoss& wall_loss) {
  return std::make_unique<FemEngine>(wall_loss);
}

}  // namespace velmor::engines
