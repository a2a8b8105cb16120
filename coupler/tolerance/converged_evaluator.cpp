/*
 * Builds the function that sweeps each sample of a tolerance run on the converged engine, in one
 * of two modes chosen by whether an accuracy is given. The nominal line is checked once up front,
 * and a refusal comes back as text with no function set. Otherwise the returned closure holds its
 * own copy of the options and puts each sample's line through the same check, then the cut-off
 * test, before sweeping it. Refusals travel as strings throughout, where an empty one means carry
 * on.
 */
#include "coupler/tolerance/converged_evaluator.hpp"

#include <cstdio>

#include "coupler/converged/converged.hpp"

namespace velmor::tolerance {
namespace {

std::string refusal(converged::InputStatus status) {
  switch (status) {
    case converged::InputStatus::ok:
      return {};
    case converged::InputStatus::bad_dimensions:
      return "the converged engine refuses the dimensions of the line";
    case converged::InputStatus::bad_counts:
      return "the converged engine refuses the mode counts";
    case converged::InputStatus::bad_density:
      return "the converged engine refuses the mode density";
  }
  // Reached only by a status the switch does not list. The text must not be empty, since callers
  // would take that for acceptance.
  return "the converged engine refuses the line";
}

// Section counts of 4 and 5 with 8 branch modes read "sections 4 5, branch regions 8".
std::string counts_text(const converged::ModeCounts& counts) {
  std::string text = "sections";
  for (int n : counts.section_modes) {
    text += ' ';
    text += std::to_string(n);
  }
  text += ", branch regions ";
  text += std::to_string(counts.branch_modes);
  return text;
}

// The engine needs every port guide above its cut-off c / 2a; a band that reaches below it is
// refused here rather than handed to the engine.
std::string below_cutoff(const core::LineGeometry& line, std::span<const double> f_hz, double c) {
  // With a = 19.05 mm and c = 299792458 m/s this is about 7.87 GHz.
  const double cutoff_hz = c / (2.0 * line.a);
  for (const double f : f_hz) {
    // Written as a negation so that a NaN frequency is refused too, as is one exactly at the
    // cut-off.
    if (!(f > cutoff_hz)) {
      char text[120];
      std::snprintf(text, sizeof text, "%.6g GHz is not above the cut-off %.6g GHz of the port guides", f * 1e-9,
                    cutoff_hz * 1e-9);
      return text;
    }
  }
  return {};
}

}  // namespace

SampleEvaluator converged_evaluator(const core::LineGeometry& nominal, std::optional<double> accuracy) {
  SampleEvaluator chosen;
  if (accuracy) {
    converged::AccuracyOptions options;
    options.tolerance = *accuracy;
    options.threads = 1;
    chosen.failure = refusal(converged::check_input(nominal, converged::EngineOptions{}));
    if (!chosen.failure.empty()) return chosen;
    char label[120];
    std::snprintf(label, sizeof label, "converged mode matching, each sweep to an accuracy of %.3g on |S|", *accuracy);
    chosen.label = label;
    chosen.evaluate = [options](const core::LineGeometry& line, std::span<const double> f) {
      SweepOutcome out;
      out.failure = refusal(converged::check_input(line, converged::EngineOptions{}));
      // Runs only when the line itself passed, so the first reason found is the one reported.
      if (out.failure.empty()) out.failure = below_cutoff(line, f, options.constants.c);
      if (!out.failure.empty()) return out;
      converged::ConvergedSweep sweep = converged::sweep_to_accuracy(line, f, options);
      // Missing the accuracy is a warning and not a failure, so the points below are still handed
      // over.
      if (!sweep.reached) {
        char text[160];
        std::snprintf(text, sizeof text, "accuracy %.3g not reached: estimated error %.3g at density %.3g",
                      options.tolerance, sweep.estimated_error, sweep.density);
        out.warning = text;
      }
      out.points = std::move(sweep.points);
      return out;
    };
    return chosen;
  }
  converged::EngineOptions options;
  // Four times the legacy density: |S| within about 1e-3 of the converged values on the bundled
  // couplers (density 1 is off by a few 1e-2 in return loss), at a fraction of a millisecond
  // per point for four branches.
  constexpr double sample_density = 4.0;
  // Counted once from the nominal line and then captured by value, so every sample is checked and
  // swept with these same counts whatever its own dimensions are.
  options.fixed_counts = converged::counts_for_density(nominal, sample_density);
  chosen.failure = refusal(converged::check_input(nominal, options));
  if (!chosen.failure.empty()) return chosen;
  chosen.label = "converged mode matching at the nominal design's mode counts (";
  chosen.label += counts_text(*options.fixed_counts);
  chosen.label += ")";
  chosen.evaluate = [options](const core::LineGeometry& line, std::span<const double> f) {
    SweepOutcome out;
    out.failure = refusal(converged::check_input(line, options));
    if (out.failure.empty()) out.failure = below_cutoff(line, f, options.constants.c);
    if (out.failure.empty()) out.points = converged::sweep(line, f, options, 1);
    return out;
  };
  return chosen;
}

}  // namespace velmor::tolerance
