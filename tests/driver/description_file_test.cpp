// A legacy description file read for a caller outside a run: the values as the run reads them,
// or the text of the failure or refusal, and nothing written anywhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "coupler/driver/run_analysis.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::testing {
namespace {

namespace fs = std::filesystem;

const std::string X_BAND =
    "4\n0.02286\n0.0150\n0.01016\n0.0080\n0.0075\n0.010\n0.011\n0.0115\n0.0030\n0.0045\n8.2\n12.4\n0.1\n";

TEST(DescriptionFile, ValuesAreTheFloatsAsReadWidenedAndTheBandInHertz) {
  ScratchDir dir;
  fs::create_directory("coupler");
  write_file("coupler/vlmdat.dat", X_BAND);
  const auto read = read_description_file("coupler/vlmdat.dat");
  ASSERT_TRUE(std::holds_alternative<ReadDescription>(read)) << std::get<DescriptionFailure>(read).text;
  const ReadDescription& r = std::get<ReadDescription>(read);
  EXPECT_EQ(r.geometry.branch_count, 4);
  EXPECT_EQ(r.geometry.a, double(0.02286f));
  EXPECT_EQ(r.geometry.t, double(0.0150f));
  EXPECT_EQ(r.geometry.b, (std::vector<double>{double(0.01016f), double(0.0080f), double(0.0075f)}));
  EXPECT_EQ(r.geometry.l, (std::vector<double>{double(0.010f), double(0.011f), double(0.0115f)}));
  EXPECT_EQ(r.geometry.h, (std::vector<double>{double(0.0030f), double(0.0045f)}));
  // GHz read as floats, each product with 1e9 rounded to a float, as the run forms them.
  EXPECT_EQ(r.band.start_hz, double(static_cast<float>(double(8.2f) * 1e9)));
  EXPECT_EQ(r.band.stop_hz, double(static_cast<float>(double(12.4f) * 1e9)));
  EXPECT_EQ(r.band.step_hz, double(static_cast<float>(double(0.1f) * 1e9)));
  EXPECT_FALSE(fs::exists("coupler/vlms.dat"));
  EXPECT_FALSE(fs::exists("coupler/vlms_db.dat"));
  EXPECT_FALSE(fs::exists("vlms.dat"));
}

TEST(DescriptionFile, FailuresAndRefusalsComeBackAsTheirText) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"short.dat", "4\n0.02286\n", "run-time error F6501: READ(short.dat) - end of file encountered before a value (t, record 3)"},
      {"letter.dat", "4x\n",
       "run-time error F6101: READ(letter.dat) - invalid integer: a character other than a sign, digits or blanks "
       "(N, record 1)"},
      {"twelve.dat", "12\n", "ERROR: branch number greater than 11"},
      {"below.dat", X_BAND.substr(0, X_BAND.find("8.2")) + "6.0\n12.4\n0.1\n", "ERROR: waveguide is below cut-off"},
      {"modes.dat", "2\n0.02\n0.04\n0.032\n0.004\n0.01\n0.01\n0.003\n8.0\n14.0\n1.0\n",
       "ERROR: main-line section 1 gets 16 modes (1 to 15 possible)"},
  };
  for (const auto& c : cases) {
    write_file(c.name, c.bytes);
    const auto read = read_description_file(c.name);
    ASSERT_TRUE(std::holds_alternative<DescriptionFailure>(read)) << c.name;
    EXPECT_EQ(std::get<DescriptionFailure>(read).text, c.text) << c.name;
  }
  EXPECT_TRUE(std::holds_alternative<DescriptionFailure>(read_description_file("no/such/folder/vlmdat.dat")));
  EXPECT_FALSE(fs::exists("vlms.dat"));
  EXPECT_FALSE(fs::exists("vlms_db.dat"));
}

}  // namespace
}  // namespace velmor::testing
