#pragma once
// A frequency band swept in equal steps, and the limits of the grids the program takes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "coupler/core/error.hpp"

namespace velmor::core {

inline constexpr double hz_per_ghz = 1e9;
inline constexpr double ghz_per_hz = 1e-9;

// The largest grid a sweep takes: every point costs the converged engine about a millisecond and
// its results a few hundred bytes, so a bigger request is a wrong step rather than a wish.
inline constexpr std::size_t max_grid_points = 100000;

struct Band {
  double start_hz = 0.0;
  double stop_hz = 0.0;
  double step_hz = 0.0;
};

// f_i = start + i * step for i = 0, 1, ... n, each point formed from i (no accumulated rounding),
// n the whole steps in stop - start with a shortfall of up to 1e-4 of a step counted as a step:
// a stop on the grid is included although the band's values miss it by a rounding (the last
// point is then start + n * step, a rounding beyond the stop). A step that is not positive gives
// the start alone.
std::vector<double> band_grid(const Band& band);

// The number of points band_grid gives, counted without building the grid; a double, since a
// wrong step can ask for more points than any size_t holds. 1 for a step that is not positive.
double band_point_count(const Band& band);

// Whether a band can be swept before anything is allocated for it: start, stop and step finite,
// the start positive, the step positive, the start not above the stop and at most max_points
// points. The message begins with `item` (the option or key that gave the band: "--band",
// "band.step") and names the values in GHz, the limit and what to change.
Status check_band(const Band& band, std::string_view item, std::size_t max_points = max_grid_points);

// A frequency in GHz for messages, in the shortest of "%.10g" that shows it ("9.5", "1e-09").
std::string ghz_text(double hz);

}  // namespace velmor::core
