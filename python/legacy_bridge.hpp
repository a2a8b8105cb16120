#pragma once
// What the Python module needs of the legacy engine, in one place: its checks of a geometry,
// its sweep at given frequencies (engines::make_legacy_engine, the engine of every other
// consumer), its reading of a legacy description file.

#include <optional>
#include <string>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/description/named_description.hpp"

namespace velmor::python {

extern const bool has_legacy_engine;

// The command line's message ("ERROR: height B2 must be less than t") for a geometry the legacy
// engine refuses whatever the band (branch count, dimensions and, with_mode_counts, the mode
// counts that only the legacy engine limits), nullopt for one it analyses.
std::optional<std::string> legacy_geometry_refusal(const core::Geometry& geometry, bool with_mode_counts);

// The legacy engine at each frequency (Hz), each narrowed to the 32-bit float the engine keeps;
// a frequency inside the avoided band around the singular frequency is interpolated between the
// points the legacy sweep computes just outside it (computed = false). The points do not depend
// on one another: `threads` workers share them, with the same results for any number. Fails with
// the command line's text: ErrorCode::refused for a geometry or band the legacy engine refuses,
// analysis_failed for a point it cannot finish (singular network, floating-point fault),
// cancelled once `cancel` (if given) is requested.
core::Expected<core::Sweep> legacy_sweep(const core::Geometry& geometry, const std::vector<double>& f_hz, int threads,
                                         const core::Cancellation* cancel = nullptr);

// A legacy description file as the legacy reader reads it (the floats widened, GHz in Hz), or
// the reader's failure text.
description::Expected<description::Description> read_legacy_file(const std::string& path);

}  // namespace velmor::python
