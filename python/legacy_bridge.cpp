// The legacy engine for the Python module: its checks, its sweep through core::Engine and its
// reader of legacy description files.
#include "python/legacy_bridge.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <variant>

#include "coupler/driver/run_analysis.hpp"
#include "coupler/engines/legacy_engine.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/description_checks.hpp"
#include "coupler/legacy/refusal.hpp"

namespace velmor::python {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to its source file and the module could not link to it.
const bool has_legacy_engine = true;

// The checks run from the coarsest to the finest and the first refusal is returned. Mode counts
// are derived only from a geometry that has already passed the checks before them.
std::optional<std::string> legacy_geometry_refusal(const core::Geometry& g, bool with_mode_counts) {
  // A band of one positive step: the geometry alone is judged here.
  const CouplerDescription d = legacy_description(g, core::Band{1.0, 1.0, 1.0});
  if (const auto r = check_branch_count(d)) return refusal_error(*r).message;
  if (const auto r = check_geometry(d)) return refusal_error(*r).message;
  if (with_mode_counts) {
    if (const auto r = check_mode_counts(d, derive_mode_counts(d))) return refusal_error(*r).message;
  }
  return std::nullopt;
}

core::Expected<core::Sweep> legacy_sweep(const core::Geometry& g, const std::vector<double>& f_hz, int threads,
                                         const core::Cancellation* cancel) {
  const std::unique_ptr<core::Engine> engine = engines::make_legacy_engine();
  core::SweepSettings settings;
  // A thread count of zero or less becomes one.
  settings.threads = std::max(threads, 1);
  settings.cancel = cancel;
  return engine->sweep(core::unfold(g), f_hz, settings);
}

// The reader answers with either a failure or a description. A failure's text gets the path in
// front of it, so the message tells which file was refused.
description::Expected<description::Description> read_legacy_file(const std::string& path) {
  auto read = read_description_file(path);
  if (const auto* failure = std::get_if<DescriptionFailure>(&read)) {
    return description::DescriptionError{core::ErrorCode::invalid_argument, path + ": " + failure->text, {}, 0};
  }
  const auto& r = std::get<ReadDescription>(read);
  return description::Description{r.geometry, r.band};
}

}  // namespace velmor::python
