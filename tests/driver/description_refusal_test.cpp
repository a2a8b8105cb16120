// Descriptions the analysis cannot handle are refused after their echo, with one console
// record and the orderly stop; the result files keep what was read.

#include <string>
#include <vector>

#include "tests/driver/run_fixture.hpp"

namespace velmor::testing {
namespace {

// N = 4: records 0 N, 1 a, 2 t, 3-5 b, 6-8 l, 9-10 h, 11 f1, 12 f2, 13 deltaf.
const std::vector<std::string> X_BAND = {"4",     "0.02286", "0.0150", "0.01016", "0.0080", "0.0075", "0.010",
                                         "0.011", "0.0115",  "0.0030", "0.0045",  "8.2",    "12.4",   "0.1"};

struct Refusal {
  const char* what;
  std::vector<std::string> records;
  const char* message;  // the console record, without its carriage-control blank
};

std::vector<std::string> with(std::vector<std::string> d, std::size_t index, const char* value) {
  d[index] = value;
  return d;
}

class DescriptionRefusal : public WholeRun {};

TEST_F(DescriptionRefusal, EachBrokenLimitIsNamedAndTheRunStops) {
  const std::vector<Refusal> cases = {
      {"no branch", {"0", "0.02286", "0.015", "0.01016", "0.01", "8.2", "12.4", "0.1"},
       "ERROR: branch number less than 1"},
      {"negative branch count", {"-1", "0.02286", "0.015", "0.01016", "0.01", "8.2", "12.4", "0.1"},
       "ERROR: branch number less than 1"},
      {"zero width", with(X_BAND, 1, "0.0"), "ERROR: waveguide width a must be greater than 0"},
      {"negative width", with(X_BAND, 1, "-0.02286"), "ERROR: waveguide width a must be greater than 0"},
      {"zero t", with(X_BAND, 2, "0"), "ERROR: height t must be greater than 0"},
      {"zero height", with(X_BAND, 4, "0"), "ERROR: height B2 must be greater than 0"},
      {"height slashed away", with(X_BAND, 4, "/"), "ERROR: height B2 must be greater than 0"},
      {"height equal to t", with(X_BAND, 5, "0.015"), "ERROR: height B3 must be less than t"},
      {"height above t", with(X_BAND, 3, "0.02"), "ERROR: height B1 must be less than t"},
      {"negative length", with(X_BAND, 8, "-0.001"), "ERROR: length l3 must not be negative"},
      {"zero branch width", with(X_BAND, 10, "0"), "ERROR: width h2 must be greater than 0"},
      {"zero step", with(X_BAND, 13, "0"), "ERROR: frequency step deltaf must be greater than 0"},
      {"negative step", with(X_BAND, 13, "-0.1"), "ERROR: frequency step deltaf must be greater than 0"},
  };
  for (const Refusal& c : cases) {
    const RunOutput out = run_on(description(c.records));
    // Status 1: the run did not reach the end of its sweep; the refusal also on the error stream.
    EXPECT_EQ(out.status, 1) << c.what;
    EXPECT_TRUE(out.console.ends_with("\r\n\r\n" + std::string(c.message) + "\r\nStop - Program terminated.\r\n\r\n"))
        << c.what << ":\n" << out.console;
    EXPECT_EQ(out.errors, "\r\n" + std::string(c.message) + "\r\n") << c.what;
    EXPECT_TRUE(out.db.find(" f1=") != std::string::npos) << c.what << ": the echo is kept";
    EXPECT_EQ(out.console.find("COMPUTATION"), std::string::npos) << c.what;
  }
}

TEST_F(DescriptionRefusal, ModeCountsBeyondTheStorageAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    const char* message;
  };
  const std::vector<Case> cases = {
      // Port guide 0.8 a high: 8 modes, section 2 as high: 8 more, 16 in the first cell.
      {"neighbours above 15", {"2", "0.02", "0.019", "0.016", "0.016", "0.01", "0.01", "0.003", "8.0", "14.0", "1.0"},
       "ERROR: branch 1 joins sections with     16 modes in all (15 possible)"},
      // N = 1: the single branch has the port guide on both sides, 2 x 8 modes.
      {"single branch above 15", {"1", "0.02", "0.019", "0.016", "0.01", "0.003", "8.0", "14.0", "1.0"},
       "ERROR: branch 1 joins sections with     16 modes in all (15 possible)"},
      // N = 3: the centre branch has section 2 on both sides, 2 x 8 modes.
      {"centre branch above 15",
       {"3", "0.02", "0.019", "0.006", "0.016", "0.01", "0.01", "0.003", "0.003", "8.0", "14.0", "1.0"},
       "ERROR: branch 2 joins sections with     16 modes in all (15 possible)"},
      // A port guide 1.6 a high keeps 16 modes.
      {"section above 15", {"2", "0.02", "0.04", "0.032", "0.004", "0.01", "0.01", "0.003", "8.0", "14.0", "1.0"},
       "ERROR: main-line section 1 gets     16 modes (1 to 15 possible)"},
      // A port guide 0.04 a high keeps no mode at all.
      {"no mode", {"2", "0.02", "0.01", "0.0008", "0.004", "0.01", "0.01", "0.003", "8.0", "14.0", "1.0"},
       "ERROR: main-line section 1 gets      0 modes (1 to 15 possible)"},
      {"inner section without modes",
       {"2", "0.02", "0.01", "0.004", "0.0009", "0.01", "0.01", "0.003", "8.0", "14.0", "1.0"},
       "ERROR: main-line section 2 gets      0 modes (1 to 15 possible)"},
  };
  for (const Case& c : cases) {
    const RunOutput out = run_on(description(c.records));
    // Status 1: the run did not reach the end of its sweep; the refusal also on the error stream.
    EXPECT_EQ(out.status, 1) << c.what;
    EXPECT_TRUE(out.console.ends_with("\r\n\r\n" + std::string(c.message) + "\r\nStop - Program terminated.\r\n\r\n"))
        << c.what << ":\n" << out.console;
    EXPECT_EQ(out.errors, "\r\n" + std::string(c.message) + "\r\n") << c.what;
    EXPECT_NE(out.db.find("NUMERO DEI MODI NELLA GUIDA 1"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace velmor::testing
