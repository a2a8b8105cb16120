// velmor drawing and velmor describe, run in-process on a reader that hands them a quarter.

#include "app/drawing_command.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "coupler/drawing/drawings.hpp"
#include "tests/support/legacy_couplers.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::app {
namespace {

// Status, both text streams and the path handed to the reader, gathered so a test can check them
// after the command has returned. An empty read_path means the reader was never called.
struct CommandRun {
  int status = 0;
  std::string out, err;
  std::string read_path;  // the description the command asked for
};

// Runs either command with a stub reader in place of real file access. The reader returns the
// given quarter whatever path it gets, so a test can name a description that does not exist on
// disk; only the file name missing.toml makes it fail.
CommandRun run(bool drawing, std::vector<std::string> args, core::Geometry quarter = testing::x_band_4_branch()) {
  CommandRun r;
  // Captures by reference, which is enough because the reader is used only while run is active.
  const QuarterReader read = [&](const std::filesystem::path& p) -> core::Expected<core::Geometry> {
    r.read_path = p.string();
    if (p.filename() == "missing.toml")
      return core::Error{core::ErrorCode::not_found, "missing.toml: cannot be opened", p.string(), 0};
    return quarter;
  };
  // The command name takes the place of argv[0]. It must go in before the pointers are collected,
  // since inserting moves the strings and can reallocate the vector.
  args.insert(args.begin(), drawing ? "drawing" : "describe");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  r.status = (drawing ? run_drawing_command : run_describe_command)(static_cast<int>(argv.size()), argv.data(), read,
                                                                     out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(DescribeCommand, ListsEveryDimensionOfTheLine) {
  const CommandRun r = run(false, {"--dir", "design_4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.read_path, "design_4/vlmdat.dat");
  // The expected names come from the same quarter the stub reader returns. The spaces around each
  // name keep a short one from matching inside a longer one.
  for (const drawing::LineDimension& d : drawing::line_dimensions(testing::x_band_4_branch()))
    EXPECT_NE(r.out.find("  " + d.name + " "), std::string::npos) << d.name;
}

TEST(DrawingCommand, WritesEveryFileAsked) {
  testing::ScratchDir dir;
  const CommandRun r = run(true, {"--description", "c.toml", "--step", "air.step", "--block", "block.step", "--block-width",
                           "60", "--block-thickness", "20", "--dxf", "c.dxf", "--svg", "c.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.read_path, "c.toml");
  for (const char* f : {"air.step", "block.step", "c.dxf", "c.svg"}) EXPECT_TRUE(testing::file_exists(f)) << f;
  const core::Expected<drawing::StepContents> block = drawing::read_step("block.step");
  ASSERT_TRUE(block);
  EXPECT_NEAR(block->bounds.y1 - block->bounds.y0, 0.060, 1e-12);  // the width given in mm
  // The thickness lies along z: 20 mm on the command line becomes 0.020 m in the file.
  EXPECT_NEAR(block->bounds.z1 - block->bounds.z0, 0.020, 1e-12);
  // Nothing but the files asked for: no temporary left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 4);
}

TEST(DrawingCommand, WrongRequestsEndWithOneMessage) {
  testing::ScratchDir dir;
  core::Geometry too_high = testing::x_band_4_branch();
  // Equality is already too high: t is 15 mm here, and the message reports b[1] as b2 = 15 mm,
  // counting from one.
  too_high.b[1] = too_high.t;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    core::Geometry quarter;
    int status;
    const char* says;
  };
  // Status 2 marks options that cannot be honoured as given, status 1 a description or output file
  // that fails. The block case asks for 20 mm against a channel of 2t = 30 mm, and the ./c.toml
  // case needs paths compared by more than their spelling.
  const Case cases[] = {
      {"nothing to write", {}, testing::x_band_4_branch(), 2, "at least one file"},
      {"both sources", {"--dir", "d", "--description", "c.toml", "--dxf", "c.dxf"}, testing::x_band_4_branch(), 2,
       "excludes"},
      {"block size without a block", {"--dxf", "c.dxf", "--block-width", "50"}, testing::x_band_4_branch(), 2,
       "give --block"},
      {"block narrower than the channel", {"--block", "b.step", "--block-width", "20"}, testing::x_band_4_branch(), 2,
       "above 2t = 30.0000 mm"},
      {"negative thickness", {"--block", "b.step", "--block-thickness", "-1"}, testing::x_band_4_branch(), 2,
       "--block-thickness"},
      {"output over the description", {"--description", "c.toml", "--dxf", "./c.toml"}, testing::x_band_4_branch(), 2,
       "would overwrite the description"},
      {"two outputs in one file", {"--step", "x.step", "--block", "x.step"}, testing::x_band_4_branch(), 2,
       "would overwrite --step x.step"},
      {"unreadable description", {"--description", "missing.toml", "--dxf", "c.dxf"}, testing::x_band_4_branch(), 1,
       "missing.toml: cannot be opened"},
      {"section as high as t", {"--dxf", "c.dxf"}, too_high, 1, "b2 = 15 mm must be below t"},
      {"folder that does not exist", {"--svg", "no/c.svg"}, testing::x_band_4_branch(), 1, "cannot write no/c.svg"},
  };
  for (const Case& c : cases) {
    const CommandRun r = run(true, c.args, c.quarter);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    // One newline means one message on one line, so a second complaint or a usage text after it
    // would fail.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
  }
  // Checked once after the loop, so a file left by any of the refused requests shows up here.
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

}  // namespace
}  // namespace velmor::app
