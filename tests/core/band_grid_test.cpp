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

// A stop on the grid is included although start + i * step lands a rounding off it; a stop
// between grid points is not passed; a band of one point, a reversed band and a step that is
// not positive give the start alone.
TEST(BandGrid, PointsAreStartPlusWholeSteps) {
  const GridCase cases[] = {
      {"stop on the grid (0.1 GHz steps are not exact)", {8.2e9, 12.4e9, 0.1e9}, 43, 8.2e9 + 42 * 0.1e9},
      {"stop between grid points", {8.0e9, 9.05e9, 0.1e9}, 11, 9.0e9},
      {"one point", {10e9, 10e9, 1e6}, 1, 10e9},
      {"stop below start", {10e9, 9e9, 1e6}, 1, 10e9},
      {"zero step", {10e9, 12e9, 0.0}, 1, 10e9},
      {"negative step", {10e9, 12e9, -1e6}, 1, 10e9},
  };
  for (const GridCase& c : cases) {
    const std::vector<double> grid = band_grid(c.band);
    ASSERT_EQ(grid.size(), c.points) << c.name;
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
