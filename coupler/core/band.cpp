#include "coupler/core/band.hpp"

#include <cmath>
#include <cstdio>

namespace velmor::core {
namespace {

// The last point is kept when the band's span falls short of a whole number of steps by at most
// this fraction of a step. Stops and steps read as 32-bit floats, or given in decimal GHz, miss
// the grid by up to about 1e-5 of a step (8.3 ... 11.7 GHz by 0.05 GHz as floats: 67.99999 steps);
// the legacy sweep keeps its last point within the same 1e-4 (its count of trunc(span / step +
// 1.0001)), so both grids end on the same point.
constexpr double last_step_tolerance = 1e-4;

// The index of the last point: the whole steps in the span, a shortfall within the tolerance
// counted as a step. A double, since a wrong step can ask for more than any integer holds.
double last_index(const Band& band) {
  return std::floor((band.stop_hz - band.start_hz) / band.step_hz + last_step_tolerance);
}

}  // namespace

std::vector<double> band_grid(const Band& band) {
  std::vector<double> grid;
  if (!(band.step_hz > 0.0) || !std::isfinite(band.start_hz) || !std::isfinite(band.stop_hz)) {
    grid.push_back(band.start_hz);
    return grid;
  }
  const double last = last_index(band);
  if (!(last > 0.0)) {
    grid.push_back(band.start_hz);
    return grid;
  }
  grid.reserve(static_cast<std::size_t>(std::fmin(last + 1.0, 1e7)));
  for (double i = 0.0; i <= last; i += 1.0) grid.push_back(band.start_hz + i * band.step_hz);
  return grid;
}

double band_point_count(const Band& band) {
  if (!(band.step_hz > 0.0) || !std::isfinite(band.start_hz) || !std::isfinite(band.stop_hz)) return 1.0;
  const double last = last_index(band);
  return last > 0.0 ? last + 1.0 : 1.0;
}

std::string ghz_text(double hz) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", hz * ghz_per_hz);
  return text;
}

Status check_band(const Band& band, std::string_view item, std::size_t max_points) {
  const std::string where(item);
  const auto refuse = [&](ErrorCode code, const std::string& what) {
    return Status(Error{code, where + ": " + what, where, 0});
  };
  if (!std::isfinite(band.start_hz) || !std::isfinite(band.stop_hz) || !std::isfinite(band.step_hz)) {
    return refuse(ErrorCode::invalid_argument, "the start, stop and step of the band must be finite numbers");
  }
  if (!(band.start_hz > 0.0)) {
    return refuse(ErrorCode::invalid_argument, "the band starts at " + ghz_text(band.start_hz) +
                                                   " GHz; a frequency above 0 is needed");
  }
  if (!(band.step_hz > 0.0)) {
    return refuse(ErrorCode::invalid_argument,
                  "the step " + ghz_text(band.step_hz) + " GHz must be above 0");
  }
  if (band.start_hz > band.stop_hz) {
    return refuse(ErrorCode::invalid_argument, "the start " + ghz_text(band.start_hz) +
                                                   " GHz is above the stop " + ghz_text(band.stop_hz) +
                                                   " GHz; swap them");
  }
  const double count = band_point_count(band);
  if (count > static_cast<double>(max_points)) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "a step of %s GHz from %s to %s GHz gives %.4g points, beyond the limit of %zu; take a larger step",
                  ghz_text(band.step_hz).c_str(), ghz_text(band.start_hz).c_str(), ghz_text(band.stop_hz).c_str(),
                  count, max_points);
    return refuse(ErrorCode::limit_exceeded, text);
  }
  return {};
}

}  // namespace velmor::core
