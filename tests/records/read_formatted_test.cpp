// Formatted reads: fixed-width fields, the implied decimal place, format reversion, line
// ends of either kind, and the failure reports.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "coupler/records/records.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::records {
namespace {

using testing::capture_run;
using testing::CapturedRun;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Google Test builds a new fixture object for each test, so every body starts with its own
// ScratchDir. The cases looped over inside one test share it and overwrite the same in.dat.
class FormattedRead : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// The record is stored without its line end; the loop appends one.
struct RealCase {
  const char* record;
  float expected;
};

TEST_F(FormattedRead, RealFieldsOfTwelveColumns) {
  // Without a point in the field, the format's six decimals apply: "82" is 82 times 1e-6, and
  // "1234E2" is 0.001234 times 100. A written point overrides them, as "12.4" shows. Blanks and
  // tabs inside the field are skipped, a comma ends it, a sign alone can start the exponent, and a
  // value too small for a float becomes zero without failing.
  const RealCase cases[] = {
      {"8.2", 8.2f},           {"82", 0.000082f},         {"1234", 0.001234f},
      {"1234E2", 0.1234f},     {"1.5,2.5", 1.5f},         {"  1 . 5  ", 1.5f},
      {"-2.5e-3", -0.0025f},   {"2.5D1", 25.0f},          {"2.5+1", 25.0f},
      {"", 0.0f},              {"0.02286", 0.02286f},     {"12.4", 12.4f},
      {"123456789012345", 123456.789012f},  // the first 12 columns only, times 1e-6
      {"\t7.\t", 7.0f},        {"1e-50", 0.0f},
  };
  for (const RealCase& c : cases) {
    write_file("in.dat", std::string(c.record) + "\n");
    // The start value differs from every expected one, so a read that stores nothing cannot pass,
    // not even for the empty record, which must give 0.
    float value = -99.0f;
    const CapturedRun run = capture_run([&](records::RecordEngine& engine) { read_formatted(engine.open_unit(1, "in.dat"), "(E12.6)", {value}); });
    EXPECT_EQ(run.status, 0) << c.record;
    EXPECT_EQ(value, c.expected) << "record '" << c.record << "'";
  }
}

TEST_F(FormattedRead, DecimalFieldConvertsStraightToTheNearestFloat) {
  // 1.00000005960464477539062500001 lies just above the midpoint between 1 and the next float;
  // a detour through double would round to exactly the midpoint and then to even, that is 1.
  write_file("in.dat", "1.000000059604644775390625001\n");
  float value = 0.0f;
  // Forty columns take in all 29 characters. A width of 12 would stop at 1.0000000596, which lies
  // below the midpoint and rounds to 1.
  capture_run([&](records::RecordEngine& engine) { read_formatted(engine.open_unit(1, "in.dat"), "(E40.6)", {value}); });
  EXPECT_EQ(value, std::nextafter(1.0f, 2.0f));
}

TEST_F(FormattedRead, IntegerFieldOfTwoColumns) {
  // Only two columns count, so "10 branches" gives 10. The trailing blank in "5 " is not taken as
  // a zero, which would make 50, and neither a comma nor a carriage return belongs to the number.
  const struct {
    const char* record;
    int expected;
  } cases[] = {{"10 branches", 10}, {"5", 5}, {" 5", 5}, {"5 ", 5}, {"", 0}, {"-3", -3}, {"7,", 7}, {"1\r", 1}};
  for (const auto& c : cases) {
    write_file("in.dat", std::string(c.record) + "\n");
    int value = -99;
    const CapturedRun run = capture_run([&](records::RecordEngine& engine) { read_formatted(engine.open_unit(1, "in.dat"), "(I2)", {value}); });
    EXPECT_EQ(run.status, 0) << c.record;
    EXPECT_EQ(value, c.expected) << "record '" << c.record << "'";
  }
}

// The format holds one field for three targets, so it is used again for each, and each reuse moves
// on to the next record.
TEST_F(FormattedRead, ReversionTakesOneValuePerRecordAndSkipsTheRest) {
  write_file("in.dat", "8.2         and a remark\r\n12.4\r\n0.1\r\n5\r\n");  // remark after column 12
  float f1 = 0, f2 = 0, f3 = 0;
  int n = 0;
  capture_run([&](records::RecordEngine& engine) {
    RecordUnit& in = engine.open_unit(1, "in.dat");
    read_formatted(in, "(E12.6)", {f1, f2, f3});
    // The second statement carries on from the unit's position: it must find the record after 0.1,
    // not start the file again.
    read_formatted(in, "(I2)", {n});
  });
  EXPECT_EQ(f1, 8.2f);
  EXPECT_EQ(f2, 12.4f);
  EXPECT_EQ(f3, 0.1f);
  EXPECT_EQ(n, 5);
}

TEST_F(FormattedRead, FinalRecordWithoutLineEndIsRead) {
  write_file("in.dat", "1.5\n2.5");
  float a = 0, b = 0;
  // The second target needs the record that stops at the end of the file with no newline.
  const CapturedRun run = capture_run([&](records::RecordEngine& engine) { read_formatted(engine.open_unit(1, "in.dat"), "(E12.6)", {a, b}); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(b, 2.5f);
}

TEST_F(FormattedRead, InputFileIsNeverCut) {
  write_file("in.dat", "3\n");
  int n = 0;
  capture_run([&](records::RecordEngine& engine) { read_formatted(engine.open_unit(1, "in.dat"), "(I2)", {n}); });
  // Compared only after the run is over, so that whatever ending it does to the open unit is
  // covered too.
  EXPECT_EQ(read_file("in.dat"), "3\n");
}

// The flag chooses between integer and real targets, and the number is the error code expected in
// the report.
struct FailureCase {
  const char* file;
  const char* format;
  bool integer_target;
  const char* number;
};

TEST_F(FormattedRead, FailuresReportOnTheErrorStreamAndEndTheRunWithStatusOne) {
  // The range failures differ by type: 99999999999 exceeds 32 bits, 1.0e400 exceeds even a double,
  // and 1.0e39 fits a double but not a float, whose largest value is about 3.4e38.
  const FailureCase cases[] = {
      {"", "(I2)", true, "F6501"},
      {"5\n", "(I2)", true, "F6501"},  // the second target finds no record
      {"\x1a\n", "(E12.6)", false, "F6501"},
      {"x5\n", "(I2)", true, "F6101"},
      {"5-\n", "(I2)", true, "F6101"},
      {"99999999999\n", "(I12)", true, "F6100"},
      {"1.2.3\n", "(E12.6)", false, "F6103"},
      {"abc\n", "(E12.6)", false, "F6103"},
      {"1.5e\n", "(E12.6)", false, "F6103"},
      {"1.0e400\n", "(E12.6)", false, "F6102"},
      {"1.0e39\n", "(E12.6)", false, "F6104"},
  };
  for (const FailureCase& c : cases) {
    write_file("in.dat", c.file);
    int n = 0;
    float x = 0;
    const CapturedRun run = capture_run([&](records::RecordEngine& engine) {
      RecordUnit& in = engine.open_unit(1, "in.dat");
      // The leading blank does not reach the console: the text expected below is "before" without
      // it.
      write_formatted(engine.console(), "(' before')");
      if (c.integer_target) {
        // Two targets make the "5" case fail on its second record after the first was read.
        read_formatted(in, c.format, {n, n});
      } else {
        read_formatted(in, c.format, {x});
      }
    });
    const std::string head = std::string("\r\nrun-time error ") + c.number + ": READ(in.dat)\r\n- ";
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_EQ(run.errors.substr(0, head.size()), head) << c.file;
    EXPECT_EQ(run.errors.substr(run.errors.size() - 2), "\r\n");
    // The first line end after the heading must also be the last two characters, so the
    // description cannot span lines.
    EXPECT_EQ(run.errors.find("\r\n", head.size()), run.errors.size() - 2) << "one-line description";
    EXPECT_EQ(run.console, "before\r\n") << "the pending console line end is written";
  }
}

// The fraction is dropped towards zero, so -3.9 gives -3 and not -4.
TEST_F(FormattedRead, RealFieldIntoAnIntegerTargetKeepsItsWholePartWithinThirtyTwoBits) {
  const struct {
    const char* record;
    int expected;  // 0: the read fails with F6100
  } cases[] = {// The field is read as a 32-bit float first: 2147483520 is the largest one below 2^31,
               // and 2147483647 becomes 2^31 itself.
               {"12.7", 12}, {"-3.9", -3}, {"2147483520.", 2147483520}, {"-2147483648.", -2147483647 - 1},
               {"2147483647.", 0}, {"1.0e20", 0}, {"-3.0e9", 0}};
  for (const auto& c : cases) {
    write_file("in.dat", std::string(c.record) + "\n");
    int n = -99;
    const CapturedRun run = capture_run([&](records::RecordEngine& engine) { read_formatted(engine.open_unit(1, "in.dat"), "(E14.6)", {n}); });
    if (c.expected != 0) {
      EXPECT_EQ(run.status, 0) << c.record;
      EXPECT_EQ(n, c.expected) << c.record;
    } else {
      EXPECT_EQ(run.status, 1) << c.record;
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      EXPECT_EQ(run.errors.rfind("\r\nrun-time error F6100: READ(in.dat)\r\n- ", 0), 0u) << c.record << run.errors;
      // A failed conversion must leave the target as it was.
      EXPECT_EQ(n, -99) << c.record;
    }
  }
}

TEST_F(FormattedRead, MissingInputFileIsCreatedEmptyAndEndsTheFirstRead) {
  int n = 0;
  // Opening the absent file succeeds; it is the read that fails, with the same code as for an
  // empty file.
  const CapturedRun run = capture_run([&](records::RecordEngine& engine) { read_formatted(engine.open_unit(1, "vlmdat.dat"), "(I2)", {n}); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors.rfind("\r\nrun-time error F6501: READ(vlmdat.dat)\r\n- ", 0), 0u);
  EXPECT_EQ(read_file("vlmdat.dat"), "");
}

}  // namespace
}  // namespace velmor::records
