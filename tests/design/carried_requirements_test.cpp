// A design folder carries its requirements in design.toml: written by the design, read back by
// the commands that analyse the folder, and refused with the file and line when wrong.
#include "coupler/design/design_engine.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "coupler/design/carried_requirements.hpp"

#include <gtest/gtest.h>

#include <string>

#include "coupler/design/design_files.hpp"
#include "coupler/design/design_engine.hpp"
#include "tests/design/design_folder.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::design {
namespace {

constexpr const char* quarter =
    "branches = 2\n"
    "a = \"22.86 mm\"\n"
    "t = \"9 mm\"\n"
    "b = [\"10.16 mm\", \"7 mm\"]\n"
    "l = [\"40 mm\", \"10 mm\"]\n"
    "h = [\"4 mm\"]\n"
    "[band]\n"
    "start = \"8.5 GHz\"\n"
    "stop = \"11.5 GHz\"\n"
    "step = \"50 MHz\"\n";

constexpr const char* table =
    "[requirements]\n"
    "coupling = \"10 dB\"\n"
    "balance = \"0.75dB\"\n"
    "return_loss = \"22.5 dB\"\n"
    "isolation = \"25 dB\"\n"
    "band = [\"9 GHz\", \"11 GHz\"]\n";

TEST(CarriedRequirements, ADesignFolderCarriesWhatItWasMadeFor) {
  velmor::testing::ScratchDir scratch;
  DesignRequest request;
  // The order is coupling, balance, return loss, isolation, as the values read back below confirm.
  request.targets = {10.0, 0.75, 22.5, 25.0};
  request.branch_count = 2;
  request.frame = {0.02286, 0.01016, 9.0e9, 11.0e9, 0.0005};
  // The outcome is filled by hand, so no design search runs.
  DesignOutcome outcome;
  outcome.geometry = {2, 0.02286, 0.009, {0.01016, 0.007}, {0.04, 0.01}, {0.004}};
  outcome.sweep = {8.5e9, 11.5e9, 5e7};
  outcome.check_hz = {9e9, 10e9, 11e9};
  const auto ideal = engines::make_ideal_line_engine();
  HeldEngine engine(*ideal, 1);
  // The check must come before assess, which works from the points it returns.
  outcome.checked = engine.check(core::unfold(outcome.geometry), outcome.check_hz);
  outcome.performance = assess(request.targets, outcome.checked.points);
  ASSERT_TRUE(write_design_files("folder", request, outcome));

  // From the legacy description of the folder and from design.toml itself: the same table.
  for (const char* path : {"folder/vlmdat.dat", "folder/design.toml"}) {
    // The result has two layers: the outer one fails on an error, the inner one is empty when
    // there are no requirements. Both have to be tested before the double dereference below.
    const auto found = find_carried_requirements(path);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value()) << path;
    const CarriedRequirements& c = **found;
    // The source is design.toml even when the legacy file was named, so the lookup has to turn to
    // the file beside it.
    EXPECT_EQ(c.source, std::filesystem::path("folder/design.toml"));
    EXPECT_DOUBLE_EQ(c.targets.coupling_db, 10.0);
    EXPECT_DOUBLE_EQ(c.targets.balance_db, 0.75);
    EXPECT_DOUBLE_EQ(c.targets.return_loss_db, 22.5);
    EXPECT_DOUBLE_EQ(c.targets.isolation_db, 25.0);
    // the band edges as a legacy reader holds a frequency: 32-bit GHz
    EXPECT_NEAR(c.band_start_hz, 9e9, 1e3);
    // Floats of this size are 1024 apart and 11e9 lies midway between two of them, so a float in
    // Hz is 512 off, within the 1e3 allowed.
    EXPECT_NEAR(c.band_stop_hz, 11e9, 1e3);
  }
}

TEST(CarriedRequirements, NoneWithoutADesignTomlOrWithoutItsTable) {
  velmor::testing::ScratchDir scratch;
  // An empty file is enough here: without a design.toml beside it the call must succeed with no
  // requirements, not fail.
  velmor::testing::write_file("vlmdat.dat", "");
  auto found = find_carried_requirements("vlmdat.dat");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  velmor::testing::write_file("design.toml", quarter);
  found = find_carried_requirements("vlmdat.dat");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_FALSE(found->has_value());
}

TEST(CarriedRequirements, AWrongTableIsNamedWithItsLine) {
  struct Case {
    std::string replace, by;  // in the table above
    const char* message;
  };
  const Case cases[] = {
      {"isolation = \"25 dB\"\n", "", "design.toml, line 11: missing key requirements.isolation"},
      {"balance", "balanse", "design.toml, line 13: unknown key requirements.balanse; the keys of [requirements] are"},
      {"\"10 dB\"", "10", "requirements.coupling = 10 has no unit"},
      {"\"10 dB\"", "\"10 mm\"", "requirements.coupling: '10 mm' is not a level in dB"},
      {"\"10 dB\"", "\"-3 dB\"", "design.toml, line 12: requirements.coupling must be above 0 dB"},
      {"[\"9 GHz\", \"11 GHz\"]", "[\"11 GHz\", \"9 GHz\"]", "requirements.band starts at 11 GHz and stops at 9 GHz"},
      {"[\"9 GHz\", \"11 GHz\"]", "[\"9 GHz\"]", "requirements.band must be a list of two frequencies"},
  };
  for (const Case& c : cases) {
    // A new scratch directory is made for each case.
    velmor::testing::ScratchDir scratch;
    std::string text = std::string(quarter) + table;
    // Only the first match changes and the description is searched first, so a pattern must not
    // occur there. It must occur in the table, since find would otherwise give npos and replace
    // would throw std::out_of_range.
    text.replace(text.find(c.replace), c.replace.size(), c.by);
    velmor::testing::write_file("design.toml", text);
    const auto found = find_carried_requirements("design.toml");
    ASSERT_FALSE(found) << c.by;
    // Some expected texts leave out the file and line, so the match may lie anywhere in the
    // message.
    EXPECT_NE(found.error().message.find(c.message), std::string::npos) << found.error().message;
  }
}

}  // namespace
}  // namespace velmor::design
