// Write statements: owed blanks across units, the console's carriage control and its
// continuing line, record ends, format reversion.

#include <gtest/gtest.h>

#include <string>

#include "coupler/records/records.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::records {
namespace {

using testing::capture_run;
using testing::read_file;
using testing::ScratchDir;

constexpr const char* HEIGHT_ECHO = "(' B',I1,' =',E12.6,3X,\\\\)";

class WriteStatement : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(WriteStatement, EchoOwesItsBlanksToWhicheverUnitIsWrittenNext) {
  const auto run = capture_run([](records::RecordEngine& engine) {
    RecordUnit& db = engine.open_unit(2, "vlms_db.dat");
    RecordUnit& lin = engine.open_unit(3, "vlms.dat");
    write_formatted(engine.console(), "(' first')");
    for (RecordUnit* unit : {&engine.console(), &db, &lin}) write_formatted(*unit, HEIGHT_ECHO, {1, 0.02286f});
    write_formatted(engine.console(), HEIGHT_ECHO, {2, 0.02f});
    write_formatted(engine.console(), "(' next')");
  });
  // The console shows B1 after a line end (its blank is carriage control) and continues the
  // open line with B2 (three owed blanks and the literal's blank); the record after that still
  // continues it, with the blanks B2 owes.
  EXPECT_EQ(run.console, "first\r\nB1 = .228600E-01    B2 = .200000E-01    next\r\n");
  // Each file's item begins with four blanks: three owed by the write before, one literal.
  EXPECT_EQ(read_file("vlms_db.dat"), "    B1 = .228600E-01");
  EXPECT_EQ(read_file("vlms.dat"), "    B1 = .228600E-01");
}

TEST_F(WriteStatement, BlankRecordAfterOwedBlanksCarriesThemIntoTheFirstFileOnly) {
  capture_run([](records::RecordEngine& engine) {
    RecordUnit& db = engine.open_unit(2, "vlms_db.dat");
    RecordUnit& lin = engine.open_unit(3, "vlms.dat");
    write_formatted(engine.console(), "(' x',3X,\\\\)");
    write_formatted(db, "(' ')");
    write_formatted(lin, "(' ')");
  });
  EXPECT_EQ(read_file("vlms_db.dat"), "    \r\n");
  EXPECT_EQ(read_file("vlms.dat"), " \r\n");
}

TEST_F(WriteStatement, FirstConsoleRecordHasNoLineEndBeforeIt) {
  // An empty first record shows nothing; only the end of the run closes its line.
  EXPECT_EQ(capture_run([](records::RecordEngine& engine) { write_formatted(engine.console(), "(' ')"); }).console, "\r\n");
  EXPECT_EQ(capture_run([](records::RecordEngine& engine) { write_formatted(engine.console(), "(' a')"); }).console, "a\r\n");
  EXPECT_EQ(capture_run([](records::RecordEngine& engine) { write_formatted(engine.console(), "(/,' a')"); }).console, "\r\na\r\n");
}

TEST_F(WriteStatement, RecordEndWhileTheConsoleLineContinuesAppendsOneBlank) {
  const auto run = capture_run([](records::RecordEngine& engine) {
    write_formatted(engine.console(), "(' x')");
    write_formatted(engine.console(), HEIGHT_ECHO, {1, 1.5f});
    write_formatted(engine.console(), "(/,/,' f1, f2, deltaf (GHz) ?')");
  });
  EXPECT_EQ(run.console, "x\r\nB1 = .150000E+01 \r\n\r\nf1, f2, deltaf (GHz) ?\r\n");
}

TEST_F(WriteStatement, FormatEndingInSlashWritesAnEmptyLastRecord) {
  capture_run([](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, "(/,' header',/)");
  });
  EXPECT_EQ(read_file("out.dat"), "\r\n header\r\n\r\n");
}

TEST_F(WriteStatement, BlanksOwedAtARecordEndAreDropped) {
  capture_run([](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, "(' a',5X,/,' b',5X)");
    write_formatted(out, "(' c')");
  });
  EXPECT_EQ(read_file("out.dat"), " a\r\n b\r\n c\r\n");
}

TEST_F(WriteStatement, FormatReversionStartsANewRecordPerPass) {
  capture_run([](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, "(' v=',I2)", {1, 2, 3});
    write_formatted(out, "(E10.4,1X,I2)", {1.0f, 4, 2.0f});  // stops at the second I2
  });
  EXPECT_EQ(read_file("out.dat"), " v= 1\r\n v= 2\r\n v= 3\r\n .1000E+01  4\r\n .2000E+01\r\n");
}

TEST_F(WriteStatement, LiteralsAfterTheLastValueAreStillWritten) {
  capture_run([](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, "(I2,' end',/,' more',I2,' never')", {7});
  });
  EXPECT_EQ(read_file("out.dat"), " 7 end\r\n more\r\n");
}

TEST_F(WriteStatement, FileRecordsAreNeverBlankFilledNorEndedByClosing) {
  capture_run([](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, "(' open',10X,\\\\)");
    engine.close_unit(2);
  });
  EXPECT_EQ(read_file("out.dat"), " open");
}

TEST_F(WriteStatement, DataRecordOfTheReportIsSeventyNineColumns) {
  capture_run([](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, "(' ',E10.4,1X,E10.4,1X,E10.4,1X,E10.4,1X,E10.4,1X,E10.4,1X,E12.6)",
                    {-20.5f, -35.0f, -3.01f, -3.02f, -90.0f, 180.0f, 9.5f});
  });
  const std::string line = read_file("out.dat");
  ASSERT_EQ(line.size(), 79u + 2u);
  EXPECT_EQ(line, " -.2050E+02 -.3500E+02 -.3010E+01 -.3020E+01 -.9000E+02  .1800E+03  .950000E+01\r\n");
}

}  // namespace
}  // namespace velmor::records
