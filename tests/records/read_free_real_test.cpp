// List-directed reads of one real per statement.

#include <gtest/gtest.h>

#include <string>

#include "coupler/records/records.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::records {
namespace {

using testing::capture_run;
using testing::CapturedRun;
using testing::ScratchDir;
using testing::write_file;

// Runs read_free_real inside whole runs: a test puts literal bytes in a file, issues one read
// statement per target, then checks the values and the run's status or report. A statement uses
// one non-blank record and drops the rest of it, so inputs pair such records with targets.
class FreeRead : public ::testing::Test {
 protected:
  ScratchDir dir;

  // Reads `count` values from a file holding `bytes`; unread targets keep -1.
  CapturedRun read_values(const std::string& bytes, float* values, int count) {
    write_file("in.dat", bytes);
    for (int i = 0; i < count; ++i) values[i] = -1.0f;
    return capture_run([&](records::RecordEngine& engine) {
      RecordUnit& in = engine.open_unit(1, "in.dat");
      for (int i = 0; i < count; ++i) read_free_real(in, values[i]);
    });
  }
};

TEST_F(FreeRead, SkipsEmptyRecordsAndIgnoresTheRestOfTheRecord) {
  float v[2];
  // The second read must give 0.5, not the 1.0 left over in the first record.
  const CapturedRun run = read_values("\n   0.0229  remark 1.0\n0.5\n", v, 2);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(v[0], 0.0229f);
  EXPECT_EQ(v[1], 0.5f);
}

TEST_F(FreeRead, ValueEndsAtBlankTabCommaSlashOrLineEnd) {
  float v[5];
  // The last value ends with the file itself, after two blank records that the fifth read has to
  // skip.
  const CapturedRun run = read_values("1.5,2.5\n2\t9\n3/4\r\n4.25\r\n\r\n  \t \n5e-1", v, 5);
  EXPECT_EQ(run.status, 0);
  const float expected[] = {1.5f, 2.0f, 3.0f, 4.25f, 0.5f};  // no implied decimal place: 2 is 2.0
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], expected[i]) << i;
}

TEST_F(FreeRead, SlashOrCommaBeforeAnyValueLeavesTheTargetUnchanged) {
  float v[3];
  const CapturedRun run = read_values("  / 7.0\n, 8.0\n9.0\n", v, 3);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(v[0], -1.0f);
  EXPECT_EQ(v[1], -1.0f);
  EXPECT_EQ(v[2], 9.0f);
}

TEST_F(FreeRead, RepeatFormDeliversItsValue) {
  float v[3];
  // The two unused repeats of 3*0.01 are dropped with their record: the next read meets 2* and not
  // another 0.01.
  const CapturedRun run = read_values("3*0.01\n2*\n4.0\n", v, 3);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(v[0], 0.01f);
  EXPECT_EQ(v[1], -1.0f);  // r* alone is a null value
  EXPECT_EQ(v[2], 4.0f);
}

TEST_F(FreeRead, LongValueIsReadExactly) {
  float v[1];
  // The 1 stands in decimal place 501, so the value is 1e-501 times 1e501 = 1. Neither factor fits
  // a double, so the text has to be converted as a whole.
  const std::string digits = "0." + std::string(500, '0') + "1e501";
  const CapturedRun run = read_values(digits + "\n", v, 1);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(v[0], 1.0f);
}

struct FailureCase {
  const char* file;
  const char* number;
};

TEST_F(FreeRead, Failures) {
  // 1e400 is beyond a double, while -1e39 fits one but passes the float limit near 3.4e38; the two
  // give different report numbers. A lone \x1a byte reads as the end of the file.
  const FailureCase cases[] = {
      {"", "F6501"},        {"\n\n  \n", "F6501"}, {"\x1a", "F6501"}, {"abc\n", "F6103"},
      {"1.5x\n", "F6103"},  {"*5\n", "F6103"},    {"1e400\n", "F6102"}, {"-1e39\n", "F6104"},
  };
  for (const FailureCase& c : cases) {
    float v[1];
    const CapturedRun run = read_values(c.file, v, 1);
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_EQ(run.errors.rfind(std::string("\r\nrun-time error ") + c.number + ": READ(in.dat)\r\n- ", 0), 0u)
        << c.file << " gave " << run.errors;
    EXPECT_EQ(v[0], -1.0f);
  }
}

}  // namespace
}  // namespace velmor::records
