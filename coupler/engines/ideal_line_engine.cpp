/*
 * Runs the ideal transmission-line model over all frequencies in one call on the calling thread,
 * then goes through the points to blank those without a propagating mode and to report progress.
 * Cancellation is therefore looked at once, before the model runs, and on_point is called only
 * after every point has been computed.
 */
#include "coupler/engines/ideal_line_engine.hpp"

#include <cmath>

#include "coupler/engines/ideal_line.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::engines {
namespace {

class IdealLineEngine final : public core::Engine {
 public:
  std::string_view name() const override { return "ideal-line"; }

  core::Status check(const core::LineGeometry& line) const override { return core::check_line(line); }

  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    if (const core::Status s = check(line); !s) return s.error();
    if (settings.cancel != nullptr && settings.cancel->requested()) {
      return core::Error{core::ErrorCode::cancelled, "the sweep was stopped before its last point", {}};
    }
    const double cut_off = physics::speed_of_light / (2.0 * line.a);
    core::Sweep out;
    out.points = equivalent_line_sweep(line, f_hz);
    // At or below cut-off the phase constant is 0, so tan(theta / 2) is 0 and the magnetic-wall
    // reactance -z / t is not finite. The whole result is replaced so that none of those values
    // gets out.
    for (core::PointResult& p : out.points) {
      // At or below cut-off the model has no propagating line to speak of.
      if (!(p.f_hz > cut_off)) {
        core::PointResult none;
        none.f_hz = p.f_hz;
        none.computed = false;
        p = none;
      }
      if (settings.on_point) settings.on_point();
    }
    out.method = "ideal transmission-line model (single mode, ideal series junctions)";
    return out;
  }

  std::unique_ptr<core::Engine> held_near(const core::LineGeometry&, std::span<const double>) const override {
    return std::make_unique<IdealLineEngine>();
  }
};

}  // namespace

std::unique_ptr<core::Engine> make_ideal_line_engine() { return std::make_unique<IdealLineEngine>(); }

}  // namespace velmor::engines
