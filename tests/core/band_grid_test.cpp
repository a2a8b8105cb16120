#include "coupler/core/band.hpp"

#include <gtest/gtest.h>

namespace velmor::core {
namespace {

struct GridCase {
  const char* name;
  Band band;
  std::size_t points;
  double last_hz;
};

// A stop on the grid is included although start + i * step lands a rounding off it, or the band's
// values miss a whole number of steps by a rounding; a stop between grid points is not passed;
// a band of one point, a reversed band and a step that is not positive give the start alone.
//
// The band of a description read as 32-bit floats: 8.3, 11.7 and 0.05 GHz are held as
// 8300000256, 11699999744 and 50000000 Hz (floats are 1024 Hz apart there), so the span is
// 67.99998976 steps, not 68. The legacy sweep counts trunc(span / step + 1.0001) = 69 points on
// these values; the grid must end on the same 69th point, start + 68 steps = 11700000256 Hz.
TEST(BandGrid, PointsAreStartPlusWholeSteps) {
  const GridCase cases[] = {
      {"stop on the grid (0.1 GHz steps are not exact)", {8.2e9, 12.4e9, 0.1e9}, 43, 8.2e9 + 42 * 0.1e9},
      {"band read as 32-bit floats", {double(8.3e9f), double(11.7e9f), double(0.05e9f)}, 69, 11700000256.0},
      {"span 5e-5 step short of the grid", {8.0e9, 8.01e9 - 50.0, 1e6}, 11, 8.01e9},
      {"span 2e-3 step short of the grid", {8.0e9, 8.01e9 - 2e3, 1e6}, 10, 8.009e9},
      {"stop between grid points", {8.0e9, 9.05e9, 0.1e9}, 11, 9.0e9},
      {"one point", {10e9, 10e9, 1e6}, 1, 10e9},
      {"stop below start", {10e9, 9e9, 1e6}, 1, 10e9},
      {"zero step", {10e9, 12e9, 0.0}, 1, 10e9},
      {"negative step", {10e9, 12e9, -1e6}, 1, 10e9},
  };
  for (const GridCase& c : cases) {
    const std::vector<double> grid = band_grid(c.band);
    ASSERT_EQ(grid.size(), c.points) << c.name;
    EXPECT_EQ(band_point_count(c.band), static_cast<double>(c.points)) << c.name;
    EXPECT_EQ(grid.back(), c.last_hz) << c.name;
    for (std::size_t i = 0; i < grid.size(); ++i) {
      EXPECT_EQ(grid[i], c.band.start_hz + static_cast<double>(i) * c.band.step_hz) << c.name << ", point " << i;
    }
  }
}

TEST(BandGrid, NoAccumulatedDrift) {
  // 30,000 steps of 1/3 MHz, a step that is not a binary fraction: a running sum rounds at every
  // addition and leaves nearly every point a few ulps off start + i * step (and its last point
  // past 18.2 GHz); forming each point from i keeps every one on it.
  const Band band{8.2e9, 18.2e9, 1e6 / 3.0};
  const std::vector<double> grid = band_grid(band);
  ASSERT_EQ(grid.size(), 30001u);
  std::size_t off = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) off += grid[i] != band.start_hz + static_cast<double>(i) * band.step_hz;
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(grid.back(), 18.2e9);
}

}  // namespace
}  // namespace velmor::core
