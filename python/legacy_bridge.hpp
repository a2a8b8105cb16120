#pragma once
// What the Python module needs of the legacy engine, in one place: its checks of a geometry,
// its sweep at given frequencies, its reading of a legacy description file. Built from the
// legacy library when it offers these; otherwise every function says the engine is missing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coupler/core/geometry.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/description/named_description.hpp"

namespace velmor::python {

extern const bool has_legacy_engine;

// The command line's message ("ERROR: height B2 must be less than t") for a geometry the legacy
// engine refuses whatever the band (branch count, dimensions and, with_mode_counts, the mode
// counts that only the legacy engine limits), nullopt for one it analyses.
std::optional<std::string> legacy_geometry_refusal(const core::Geometry& geometry, bool with_mode_counts);

struct LegacySweep {
  std::vector<core::PointResult> points;  // one per frequency, in the order given
  std::optional<std::string> refusal;     // the geometry or a frequency is refused: nothing computed
  std::optional<std::string> failure;     // the analysis ended (singular network, floating-point fault)
};

// The legacy engine at each frequency (Hz), each narrowed to the 32-bit float the engine keeps:
// a frequency inside the avoided band around the singular frequency is interpolated by the
// legacy sweep's own report between the band's two edge points, the floats nearest
// fs -+ band_tolerance outside it (computed = false); the legacy sweep places its edge points on
// its grid of steps instead. Every point is its own one-point analysis, so the points do
// not depend on one another: `threads` workers share them, with the same results for any number.
// The reason of the first point (in the order given) that ends the sweep is returned.
// between_points, if set, is called before each point (from any worker) and may throw to end
// the sweep (an interrupt).
LegacySweep legacy_sweep(const core::Geometry& geometry, const std::vector<double>& f_hz, int threads,
                         const std::function<void()>& between_points = {});

// A legacy description file as the legacy reader reads it (the floats widened, GHz in Hz), or
// the reader's failure text.
description::Expected<description::Description> read_legacy_file(const std::string& path);

}  // namespace velmor::python
