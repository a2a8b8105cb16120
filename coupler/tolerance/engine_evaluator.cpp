#include "coupler/tolerance/engine_evaluator.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "coupler/physics/constants.hpp"

namespace velmor::tolerance {
namespace {

// Every port guide must be above its cut-off c / 2a; a band that reaches below it is refused
// here rather than handed to the engine.
core::Status above_cutoff(const core::LineGeometry& line, std::span<const double> f_hz) {
  const double cutoff_hz = physics::speed_of_light / (2.0 * line.a);
  for (const double f : f_hz) {
    if (!(f > cutoff_hz)) {
      char text[120];
      std::snprintf(text, sizeof text, "%.6g GHz is not above the cut-off %.6g GHz of the port guides", f * 1e-9,
                    cutoff_hz * 1e-9);
      return core::Error{core::ErrorCode::invalid_argument, text, "frequency", 0};
    }
  }
  return {};
}

core::Expected<SweepOutcome> swept(const core::Engine& engine, double accuracy, const core::LineGeometry& line,
                                   std::span<const double> f) {
  if (core::Status above = above_cutoff(line, f); !above) return above.error();
  core::SweepSettings settings;
  settings.accuracy = accuracy;
  settings.point_estimates = false;  // a sample is judged on its S-parameters
  core::Expected<core::Sweep> sweep = engine.sweep(line, f, settings);
  if (!sweep) return sweep.error();
  SweepOutcome out;
  if (!sweep->reached) {
    char text[160];
    std::snprintf(text, sizeof text, "accuracy %.3g not reached: estimated error %.3g", accuracy,
                  sweep->estimated_error);
    out.warning = text;
  }
  out.points = std::move(sweep->points);
  return out;
}

}  // namespace

core::Expected<SampleEvaluator> engine_evaluator(std::shared_ptr<const core::Engine> engine,
                                                 const core::LineGeometry& nominal, std::span<const double> f_hz,
                                                 std::optional<double> accuracy) {
  if (const core::Status s = engine->check(nominal); !s) return s.error();
  SampleEvaluator chosen;
  std::shared_ptr<const core::Engine> used = accuracy ? std::move(engine) : std::shared_ptr<const core::Engine>(engine->held_near(nominal, f_hz));
  const double a = accuracy.value_or(0.0);
  if (accuracy) {
    char label[120];
    std::snprintf(label, sizeof label, "%s engine, each sweep to an accuracy of %.3g on |S|",
                  std::string(used->name()).c_str(), a);
    chosen.label = label;
  } else {
    // The method says what the held settings are; one point is enough to learn it (the band's
    // first, or one in the middle of the port guides' single-mode range).
    const std::vector<double> one{f_hz.empty() ? 0.75 * physics::speed_of_light / nominal.a : f_hz.front()};
    core::Expected<core::Sweep> probe = used->sweep(nominal, one, core::SweepSettings{});
    chosen.label = probe ? probe->method + ", held for the nominal design" : std::string(used->name()) + " engine";
  }
  chosen.evaluate = [used, a](const core::LineGeometry& line, std::span<const double> f) {
    return swept(*used, a, line, f);
  };
  return chosen;
}

}  // namespace velmor::tolerance
