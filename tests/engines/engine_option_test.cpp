// velmor --accuracy TOL --engine NAME: the run's files hold the named engine's results, and a
// name the registry does not know, or --engine without --accuracy, is a usage error.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coupler/core/line_geometry.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "tests/export/velmor_process.hpp"
#include "tests/support/legacy_couplers.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::engines {
namespace {

// The first data row of a CSV file: frequency_GHz, S11_dB ... S14_dB, ...
std::vector<double> first_row(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && (line.empty() || line[0] == '#' || line.rfind("frequency", 0) == 0)) {
  }
  std::vector<double> values;
  std::stringstream fields(line);
  for (std::string field; std::getline(fields, field, ',') && values.size() < 5;) values.push_back(std::stod(field));
  return values;
}

TEST(EngineOption, TheRunWritesTheNamedEnginesResults) {
  velmor::testing::ScratchDir dir;
  std::filesystem::copy_file(std::string(VELMOR_SOURCE_DIR) + "/tests/golden/legacy_x_band_4_branch/vlmdat.dat",
                             "vlmdat.dat");
  const auto run = velmor::testing::run_velmor({"--accuracy", "1e-3", "--engine", "ideal-line", "--csv", "out.csv",
                                               "--threads", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("ideal-line analysis: ideal transmission-line model"), std::string::npos) << run.err;
  // The band starts at 8.2 GHz: the file's first row is the ideal line's point there.
  const std::vector<double> row = first_row("out.csv");
  ASSERT_EQ(row.size(), 5u);
  EXPECT_DOUBLE_EQ(row[0], 8.2);
  const core::Expected<core::Sweep> s = make_ideal_line_engine()->sweep(
      core::unfold(velmor::testing::x_band_4_branch()), std::vector<double>{8.2e9}, core::SweepSettings{});
  ASSERT_TRUE(s.has_value());
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(row[1 + k], 20.0 * std::log10(std::abs(s->points[0].s1[k])), 1e-9) << "S1" << k + 1;
  }
}

TEST(EngineOption, UnknownNamesAndAnEngineWithoutAccuracyAreUsageErrors) {
  velmor::testing::ScratchDir dir;
  const auto unknown = velmor::testing::run_velmor({"--accuracy", "1e-3", "--engine", "spice"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown engine \"spice\" (known: legacy, converged, fem, ideal-line)"), std::string::npos)
      << unknown.err;
  const auto alone = velmor::testing::run_velmor({"--engine", "fem"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--engine requires --accuracy"), std::string::npos) << alone.err;
}

}  // namespace
}  // namespace velmor::engines
