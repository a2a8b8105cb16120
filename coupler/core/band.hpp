#pragma once
// A frequency band swept in equal steps.

#include <vector>

namespace velmor::core {

inline constexpr double hz_per_ghz = 1e9;
inline constexpr double ghz_per_hz = 1e-9;

struct Band {
  double start_hz = 0.0;
  double stop_hz = 0.0;
  double step_hz = 0.0;
};

// f_i = start + i * step for i = 0, 1, ... while f_i <= stop + 1e-6 * step, each point formed
// from i (no accumulated rounding), so that a stop on the grid is included. A step that is not
// positive gives the start alone.
std::vector<double> band_grid(const Band& band);

}  // namespace velmor::core
