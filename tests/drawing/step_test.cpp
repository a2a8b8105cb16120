// STEP of the channel and of the half block, read back through Gmsh: the volumes and bounding
// boxes against the closed forms of the description.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cfenv>
#include <filesystem>

#include "coupler/core/parallel.hpp"
#include "coupler/drawing/drawings.hpp"
#include "tests/support/legacy_couplers.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::drawing {
namespace {

// Writes the channel and the half block as STEP, reads them back and compares solids, volume and
// bounding box with formulas worked out from the line itself. The remaining tests cover what
// surrounds the geometry: the format whatever the file name, refused block sizes, a missing
// folder, the state of the process afterwards, and writers running in parallel. Coordinates are in
// metres, with x along the line, y across it from 0 to 2t, and z along the guide width a. This
// constant is multiplied by a volume or a box side to give each tolerance.
constexpr double relative = 1e-9;

double line_length(const core::LineGeometry& line) {
  double length = 0.0;
  for (const double l : line.l) length += l;
  for (const double h : line.h) length += h;
  return length;
}

// The tolerance scales with the longest side of the wanted box rather than with each coordinate,
// because several wanted coordinates are 0 and would otherwise leave no tolerance at all.
void expect_box(const Box& got, const Box& want, const char* what) {
  const double scale = std::max({want.x1 - want.x0, want.y1 - want.y0, want.z1 - want.z0});
  EXPECT_NEAR(got.x0, want.x0, relative * scale) << what;
  EXPECT_NEAR(got.y0, want.y0, relative * scale) << what;
  EXPECT_NEAR(got.z0, want.z0, relative * scale) << what;
  EXPECT_NEAR(got.x1, want.x1, relative * scale) << what;
  EXPECT_NEAR(got.y1, want.y1, relative * scale) << what;
  EXPECT_NEAR(got.z1, want.z1, relative * scale) << what;
}

std::vector<std::pair<const char*, core::LineGeometry>> lines() {
  // Changed after unfolding, so only one end is affected and the line is no longer symmetric about
  // its middle.
  core::LineGeometry merged = core::unfold(testing::x_band_3_branch());
  merged.l[1] = 0.0;  // two branches side by side
  merged.l[0] = 0.0;  // port 1 at the first branch
  return {{"four branches", core::unfold(testing::x_band_4_branch())}, {"merged branches, flush port", merged}};
}

TEST(Step, AirVolumeAndBoundsAreTheOutlineExtrudedByA) {
  testing::ScratchDir dir;
  for (const auto& [what, line] : lines()) {
    ASSERT_TRUE(write_air_step(line, "air.step")) << what;
    const core::Expected<StepContents> c = read_step("air.step");
    ASSERT_TRUE(c) << c.error().message;
    // Branches that touch must come out fused: two bodies side by side could have the right total
    // volume and still be wrong.
    EXPECT_EQ(c->solids, 1) << what;
    const double volume = air_area(line) * line.a;
    EXPECT_NEAR(c->volume_m3, volume, relative * volume) << what;
    expect_box(c->bounds, {0.0, 0.0, 0.0, line_length(line), 2.0 * line.t, line.a}, what);
  }
}

// The file is STEP whatever its name says.
TEST(Step, IsStepUnderAnyName) {
  testing::ScratchDir dir;
  const core::LineGeometry line = core::unfold(testing::x_band_4_branch());
  // Gmsh normally picks the output format from the extension, and .msh is its own mesh format, so
  // these names would expose a writer that relied on it.
  for (const char* name : {"channel", "channel.stp", "channel.msh"}) {
    ASSERT_TRUE(write_air_step(line, name)) << name;
    EXPECT_EQ(testing::read_file(name).rfind("ISO-10303-21;", 0), 0u) << name;
  }
}

TEST(Step, HalfBlockIsTheBoxLessHalfTheChannel) {
  testing::ScratchDir dir;
  struct Case {
    const char* what;
    BlockOptions options;
  };
  const core::LineGeometry line = core::unfold(testing::x_band_4_branch());
  // A size of 0 asks for the default, which is what the empty options give; the second case sets
  // width and thickness explicitly.
  for (const Case& c : {Case{"default size", {}}, Case{"given size", {0.05, 0.02}}}) {
    const core::Expected<Box> box = block_box(line, c.options);
    ASSERT_TRUE(box) << c.what;
    ASSERT_TRUE(write_block_step(line, c.options, "block.step")) << c.what;
    const core::Expected<StepContents> got = read_step("block.step");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->solids, 1) << c.what;
    // The default width leaves a margin of a on either side of the channel, as (2t + 2a - 2t) / 2
    // = a.
    const double width = c.options.width_m > 0.0 ? c.options.width_m : 2.0 * line.t + 2.0 * line.a;
    const double thickness = c.options.thickness_m > 0.0 ? c.options.thickness_m : line.a;
    // The block holds only half the channel's depth, so the cut is a / 2 deep; with the default
    // thickness a, another a / 2 of metal remains behind it.
    const double volume = line_length(line) * width * thickness - air_area(line) * 0.5 * line.a;
    EXPECT_NEAR(got->volume_m3, volume, relative * volume) << c.what;
    const double margin = 0.5 * (width - 2.0 * line.t);
    // The channel keeps its place from the air model, so the block reaches below y = 0 by the
    // margin.
    expect_box(got->bounds, {0.0, -margin, 0.0, line_length(line), 2.0 * line.t + margin, thickness}, c.what);
  }
}

TEST(Step, RefusesABlockWithoutMetalAroundTheChannel) {
  const core::LineGeometry line = core::unfold(testing::x_band_4_branch());
  // A width of exactly 2t leaves a margin of zero, the limit that must already be refused. The
  // thickness is left at its default, so the width alone is at fault.
  const core::Expected<Box> narrow = block_box(line, {2.0 * line.t, 0.0});
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().item, "--block-width");
  // Likewise a thickness of a / 2 is used up entirely by the cut, with no metal behind it.
  const core::Expected<Box> thin = block_box(line, {0.0, 0.5 * line.a});
  ASSERT_FALSE(thin);
  EXPECT_EQ(thin.error().item, "--block-thickness");
}

TEST(Step, AFolderThatDoesNotExistIsAnErrorAndLeavesNothing) {
  testing::ScratchDir dir;
  const core::Status s = write_air_step(core::unfold(testing::x_band_4_branch()), "missing/air.step");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, core::ErrorCode::io_failure);
  EXPECT_NE(s.error().message.find("missing/air.step"), std::string::npos) << s.error().message;
  // Neither the folder nor a partial file may remain in the working directory.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}

// Gmsh's initialisation raises the process's stack limit, and its arithmetic must not leave the
// flags a legacy analysis run afterwards on the same thread reads as its own faults.
TEST(Step, LeavesTheStackLimitAndTheFloatingPointFlagsAsFound) {
  testing::ScratchDir dir;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &before), 0);
  // Inexact and underflow are left out: ordinary rounding raises inexact in almost any
  // computation.
  constexpr int faults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
  // The flags are sticky, so whatever earlier code raised on this thread has to be cleared before
  // the calls under test.
  std::feclearexcept(FE_ALL_EXCEPT);
  ASSERT_TRUE(write_block_step(core::unfold(testing::x_band_4_branch()), {}, "block.step"));
  ASSERT_TRUE(read_step("block.step"));
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &after), 0);
  // Only the soft limit is compared, the one in force for the process.
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
  EXPECT_EQ(std::fetestexcept(faults), 0);
}

// Gmsh holds one model for the whole process: writers on several threads at once must each get
// their own file whole.
TEST(Step, WritersOnSeveralThreadsEachGetTheirFile) {
  testing::ScratchDir dir;
  const core::LineGeometry line = core::unfold(testing::x_band_4_branch());
  // Atomic because the workers count into it together; the verdict is given on the test's own
  // thread once they have finished.
  std::atomic<int> failures{0};
  core::parallel_for(6, 3, [&](std::size_t i, int) {
    if (!write_air_step(line, "air" + std::to_string(i) + ".step")) ++failures;
  });
  EXPECT_EQ(failures.load(), 0);
  const double volume = air_area(line) * line.a;
  for (int i = 0; i < 6; ++i) {
    const core::Expected<StepContents> c = read_step("air" + std::to_string(i) + ".step");
    ASSERT_TRUE(c) << i;
    // All six files describe the same line, so one that lost its solid or took in another writer's
    // would miss this volume.
    EXPECT_NEAR(c->volume_m3, volume, relative * volume) << i;
  }
}

}  // namespace
}  // namespace velmor::drawing
