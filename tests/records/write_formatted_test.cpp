// Write statements: owed blanks across units, the console's carriage control and its
// continuing line, record ends, format reversion.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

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


// A file record holds at most 1024 characters: the write that would add the 1025th ends the run
// with a failure report, the characters before it kept.
TEST_F(WriteStatement, FileRecordsEndAtTheirLengthLimit) {
  struct LimitCase {
    const char* open;  // a record left open before, or none
    const char* format;
    int status;
    std::size_t kept;  // characters in the file before its line end, if any
  };
  const LimitCase cases[] = {
      {nullptr, "(I1024)", 0, 1024},                   // exactly full
      {nullptr, "(I1025)", 1, 1024},                   // the last owed blank fits, the digit does not
      {"(I1000,\\\\)", "(' abcdefghijklmnopqrstuvwxyz')", 1, 1024},  // the text cut after 24
      {"(I1000,\\\\)", "(' abcdefghijklmnopqrstuvw')", 0, 1024},
  };
  for (const LimitCase& c : cases) {
    ScratchDir folder;
    const auto run = capture_run([&](RecordEngine& engine) {
      RecordUnit& file = engine.open_unit(2, "out.dat");
      if (c.open != nullptr) write_formatted(file, c.open, {1});
      write_formatted(file, c.format, {1});
    });
    EXPECT_EQ(run.status, c.status) << c.format;
    EXPECT_EQ(run.errors.find("record longer than 1024 characters") != std::string::npos, c.status == 1) << c.format;
    const std::string text = read_file("out.dat");
    EXPECT_EQ(text.size(), c.kept + (c.status == 0 ? 2 : 0)) << c.format;
  }
}

// A record formed ahead (format_record) and written later (write_record) puts the bytes of the
// write statement it stands for on the console and on a file, after whatever the run wrote
// before it: nothing, an open console line owing blanks, a file record close to its length limit
// (the write then fails as the statement does).
struct AheadCase {
  const char* format;
  std::initializer_list<FieldValue> values;
};

TEST_F(WriteStatement, RecordsFormedAheadWriteTheBytesOfTheirStatement) {
  const AheadCase cases[] = {
      {"(' ',E10.4,1X,E10.4,1X,E12.6)", {-20.5f, 0.0f, 9.5f}},
      {"(3X,' a',2X,I3,4X)", {-7}},                 // leading, inner and trailing blanks
      {"(I2,E8.4,' x')", {123, -45.0f}},            // asterisks in both kinds of field
      {"(' v=',I2,' w=',I2,' never')", {5}},        // stops at the field without a value
      {"(5X)", {}},                                 // nothing but blanks: an empty record
  };
  // What stands before the record: nothing; a continued console line owing three blanks to the
  // next unit written; a file record of 1000 characters left open.
  const std::function<void(RecordEngine&, RecordUnit&)> before[] = {
      [](RecordEngine&, RecordUnit&) {},
      [](RecordEngine& engine, RecordUnit&) { write_formatted(engine.console(), "(' open',3X,\\\\)"); },
      [](RecordEngine&, RecordUnit& file) { write_formatted(file, "(I1000,\\\\)", {1}); },
  };
  for (const AheadCase& c : cases) {
    for (std::size_t b = 0; b < std::size(before); ++b) {
      const auto run = [&](bool ahead) {
        ScratchDir folder;
        testing::CapturedRun r = capture_run([&](RecordEngine& engine) {
          RecordUnit& file = engine.open_unit(2, "out.dat");
          before[b](engine, file);
          for (RecordUnit* unit : {&engine.console(), &file}) {
            if (!ahead) {
              write_formatted(*unit, c.format, c.values);
              continue;
            }
            RecordText text;
            ASSERT_TRUE(format_record(text, c.format, c.values)) << c.format;
            write_record(*unit, text);
          }
        });
        return std::make_pair(r.status, r.console + "|" + r.errors + "|" + read_file("out.dat"));
      };
      EXPECT_EQ(run(true), run(false)) << c.format << ", case " << b << " before it";
    }
  }
}

TEST_F(WriteStatement, OnlyFormatsOfOneRecordAreFormedAhead) {
  RecordText text;
  EXPECT_FALSE(format_record(text, "(/,' a')", {}));
  EXPECT_FALSE(format_record(text, "(' a',I2,\\\\)", {1}));
  EXPECT_FALSE(format_record(text, "(' v=',I2)", {1, 2}));  // a second record by reversion
  EXPECT_FALSE(format_record(text, "(E200.6)", {1.0f}));    // beyond the text's capacity
  ASSERT_TRUE(format_record(text, "(' v=',I2)", {1}));
  EXPECT_EQ(std::string(text.text, text.length), " v= 1");
}

}  // namespace
}  // namespace velmor::records
