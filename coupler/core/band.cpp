#include "coupler/core/band.hpp"

#include <cmath>
#include <cstdio>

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

double band_point_count(const Band& band) {
  if (!(band.step_hz > 0.0) || !std::isfinite(band.start_hz) || !std::isfinite(band.stop_hz)) return 1.0;
  const double last = band.stop_hz + 1e-6 * band.step_hz;
  const double count = std::floor((last - band.start_hz) / band.step_hz) + 1.0;
  return count > 1.0 ? count : 1.0;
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
