// velmor design --drawings: the drawings beside the design are those of the description written
// with it, and design.txt names the whole line's dimensions.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/design_command.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/drawing/drawings.hpp"
#include "coupler/drawing/line_dimensions.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::drawing {
namespace {

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesignDrawings, AreThoseOfTheWrittenDescription) {
  testing::ScratchDir dir;
  // One branch: the quickest design (it cannot isolate, status 1, but is written all the same).
  std::vector<std::string> args{"design", "--coupling", "3",   "--branches", "1",         "--band",
                                "9.5:10.5", "--out",    "one", "--threads",  "2",         "--drawings"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  const int status = app::run_design_command(static_cast<int>(argv.size()), argv.data());
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 1);

  const auto written = description::read_named_description("one/design.toml");
  ASSERT_TRUE(written) << written.error().message;
  const core::LineGeometry line = core::unfold(written->geometry);
  const core::Expected<StepContents> air = read_step(std::string("one/") + air_step_name);
  ASSERT_TRUE(air) << air.error().message;
  const double volume = air_area(line) * line.a;
  EXPECT_NEAR(air->volume_m3, volume, 1e-9 * volume);
  for (const char* name : {block_step_name, dxf_name, svg_name})
    EXPECT_TRUE(std::filesystem::exists(std::string("one/") + name)) << name;
  EXPECT_NE(text_of("one/design.txt").find(line_dimensions_text(written->geometry)), std::string::npos);
}

}  // namespace
}  // namespace velmor::drawing
