#pragma once
// Reading the coupler description record by record, with its echo to the console and to
// both result files.

#include "coupler/driver/run_units.hpp"
#include "coupler/legacy/coupler_description.hpp"

namespace velmor {

// Reads N, a, t, the heights, lengths and widths and the band, echoing each as it is read;
// refuses more than eleven branches right after N. Closes the input file after the band and
// converts the band to Hz.
void read_description(const RunUnits& units, CouplerDescription& d);

}  // namespace velmor
