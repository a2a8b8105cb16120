// Whatever a description holds, a run ends with the orderly stop or a failure report:
// never a crash, a hang or a write outside the program's storage (the sanitizer build runs
// these too).

#include <random>
#include <string>
#include <vector>

#include "tests/driver/run_fixture.hpp"

namespace velmor::testing {
namespace {

const std::string X_BAND =
    "4\n0.02286\n0.0150\n0.01016\n0.0080\n0.0075\n0.010\n0.011\n0.0115\n0.0030\n0.0045\n8.2\n12.4\n0.1\n";

void expect_clean_ending(const RunOutput& out, const std::string& input) {
  ASSERT_TRUE(out.status == 0 || out.status == 1) << input;
  if (out.status == 0) {
    EXPECT_TRUE(out.console.ends_with("Stop - Program terminated.\r\n\r\n")) << input;
    EXPECT_EQ(out.errors, "") << input;
  } else if (out.console.ends_with("Stop - Program terminated.\r\n\r\n")) {
    // A refusal: its record on the console and on the error stream, then the stop line.
    EXPECT_NE(out.errors.find("ERROR: "), std::string::npos) << input << "\n" << out.errors;
  } else {
    EXPECT_TRUE(starts_with(out.errors, "\r\nrun-time error ")) << input << "\n" << out.errors;
  }
}

class Robustness : public WholeRun {};

TEST_F(Robustness, EveryTruncationOfADescriptionEndsCleanly) {
  for (std::size_t n = 0; n <= X_BAND.size(); ++n) {
    const std::string cut = X_BAND.substr(0, n);
    expect_clean_ending(run_on(cut), cut);
  }
}

TEST_F(Robustness, RandomDescriptionsEndCleanly) {
  // Records built from plausible and hostile tokens, in random numbers and orders.
  const std::vector<std::string> tokens = {
      "4",     "1",       "11",     "12",     "0",       "-1",     "99",    "0.02286", "0.015",  "0.01016", "0.008",
      "0.003", "8.2",     "12.4",   "0.1",    "0.5",     "1e39",   "1e400", "-0.01",   "abc",    ",",       "/",
      "3*0.01", "2*",     "",       "   ",    "\t",      "1.5,2",  "0.01 remark", "\x1a", "1.2.3", "9",      "1e-45",
      "+",     "-",       ".",      "E5",     "0.0099",  "10",     "12.0",  "6.0",     "13.5",   "1e30",    "0.02"};
  std::mt19937 random(20261222);
  for (int trial = 0; trial < 300; ++trial) {
    std::string input;
    const int records = static_cast<int>(random() % 30);
    for (int r = 0; r < records; ++r) {
      input += tokens[random() % tokens.size()];
      input += (random() % 5 == 0) ? "\r\n" : "\n";
    }
    expect_clean_ending(run_on(input), input);
  }
}

TEST_F(Robustness, RandomBytesEndCleanly) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::string input(random() % 200, '\0');
    for (char& c : input) c = static_cast<char>(random() % 256);
    expect_clean_ending(run_on(input), input);
  }
}

TEST_F(Robustness, ValidDescriptionWithMutatedBytesEndsCleanly) {
  std::mt19937 random(11);
  const std::string alphabet = "0123456789.-+eE,/* \t\r\n\x1a";
  // The frequency step stays as it is: a step without its point (001 is 1 kHz with the implied
  // decimal place) is valid and asks for millions of points.
  const std::size_t mutable_bytes = X_BAND.size() - std::string("0.1\n").size();
  for (int trial = 0; trial < 300; ++trial) {
    std::string input = X_BAND;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) input[random() % mutable_bytes] = alphabet[random() % alphabet.size()];
    expect_clean_ending(run_on(input), input);
  }
}

// The data records of a result file: everything after its column header.
std::string data_records(const std::string& results) {
  const std::string header_end = "freq.(GHz)\r\n\r\n";
  const std::size_t at = results.find(header_end);
  return at == std::string::npos ? std::string() : results.substr(at + header_end.size());
}

TEST_F(Robustness, PointLimitEndsTheSweepAfterThatManyReportedPointsWithTheOrderlyStop) {
  // 421 points at 10 MHz; the second one, 8.21 GHz, lies in the band around the singular
  // frequency (8.244 GHz), so the limit falls inside the detour.
  const std::string stepped = X_BAND.substr(0, X_BAND.size() - 4) + "0.01\n";
  const RunOutput full = run_on(stepped);
  max_points = 5;
  const RunOutput limited = run_on(stepped);
  EXPECT_EQ(limited.status, 0);
  EXPECT_TRUE(limited.console.ends_with("\r\n(phases are in degrees)\r\nStop - Program terminated.\r\n\r\n"));
  constexpr std::size_t record_bytes = 79 + 2;
  const std::string records = data_records(limited.db);
  ASSERT_EQ(records.size(), 5 * record_bytes) << limited.db;
  EXPECT_TRUE(starts_with(data_records(full.db), records));
  EXPECT_TRUE(starts_with(data_records(full.linear), data_records(limited.linear)));
  EXPECT_EQ(data_records(limited.linear).size(), 5 * record_bytes);
}

TEST_F(Robustness, PointLimitCutsAStepWithoutItsPointShort) {
  // "001" reads as 0.000001 GHz through the implied decimal place: 4.2 million points.
  max_points = 2;
  const RunOutput out = run_on(X_BAND.substr(0, X_BAND.size() - 4) + "001\n");
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.db.find(" deltaf= .100000E-05\r\n"), std::string::npos);
  EXPECT_EQ(data_records(out.db).size(), 2u * (79 + 2));
}

}  // namespace
}  // namespace velmor::testing
