#pragma once
// Reading the coupler description record by record, with its echo to the console and to
// both result files.

#include <optional>

#include "coupler/core/error.hpp"

#include "coupler/legacy/refusal.hpp"
#include "coupler/driver/run_units.hpp"
#include "coupler/legacy/coupler_description.hpp"

namespace velmor {

// Reads N, a, t, the heights, lengths and widths and the band, echoing each as it is read.
// More than eleven branches are refused right after N: the refusal is returned and nothing more
// is read. Otherwise closes the input file after the band and converts the band to Hz (a
// conversion that overflows ends the run with the floating-point report). A result unit that
// is null receives nothing.
// A read that fails (or a conversion's floating-point fault) gives the error the run ended with.
[[nodiscard]] core::Expected<std::optional<Refusal>> read_description(const RunUnits& units, CouplerDescription& d);

}  // namespace velmor
