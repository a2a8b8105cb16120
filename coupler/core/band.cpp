#include "coupler/core/band.hpp"

#include <cmath>

namespace velmor::core {

std::vector<double> band_grid(const Band& band) {
  std::vector<double> grid;
  if (!(band.step_hz > 0.0) || !std::isfinite(band.start_hz) || !std::isfinite(band.stop_hz)) {
    grid.push_back(band.start_hz);
    return grid;
  }
  const double last = band.stop_hz + 1e-6 * band.step_hz;
  const double count = std::floor((last - band.start_hz) / band.step_hz) + 1.0;
  if (count > 1.0) grid.reserve(static_cast<std::size_t>(std::fmin(count, 1e7)));
  for (long long i = 0;; ++i) {
    const double f = band.start_hz + static_cast<double>(i) * band.step_hz;
    if (i > 0 && f > last) break;
    grid.push_back(f);
  }
  return grid;
}

}  // namespace velmor::core
