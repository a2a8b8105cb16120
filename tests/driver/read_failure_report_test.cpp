// What the error stream says when a description cannot be used: the failed read names the
// quantity and the record it was read from, and a record that the reading rules take otherwise
// than its writer meant (a byte-order mark, a comma inside a number, two values on one record)
// is named with the report or the refusal. Console and result files are those of the plain run.

#include <string>
#include <vector>

#include "tests/driver/run_fixture.hpp"

namespace velmor::testing {
namespace {

// Records 0 N, 1 a, 2 t, 3-5 b, 6-8 l, 9-10 h, 11 f1, 12 f2, 13 deltaf.
const std::vector<std::string> X_BAND = {"4",     "0.02286", "0.0150", "0.01016", "0.0080", "0.0075", "0.010",
                                         "0.011", "0.0115",  "0.0030", "0.0045",  "8.2",    "12.4",   "0.1"};

std::vector<std::string> with(std::vector<std::string> d, std::size_t index, const std::string& value) {
  d[index] = value;
  return d;
}

std::string joined(const std::vector<std::string>& records, const std::string& line_end) {
  std::string out;
  for (const std::string& r : records) out += r + line_end;
  return out;
}

struct ReportCase {
  const char* what;
  std::string bytes;
  std::string errors;  // the whole error stream
};

const std::string EOF_READ = "\r\nrun-time error F6501: READ(vlmdat.dat)\r\n- end of file encountered before a value";
const std::string TWO_VALUES =
    "; record 4 (\"0.01016 0.0080\") holds two values: only the first is read, and every later value is taken one "
    "record early";

std::vector<ReportCase> cases() {
  const std::vector<std::string> first_seven(X_BAND.begin(), X_BAND.begin() + 7);
  // B1 and B2 on one record: B1 takes the first value, B2 the 7.5 mm of B3, and so on, and
  // deltaf finds no record.
  std::vector<std::string> shifted = with(X_BAND, 3, "0.01016 0.0080");
  shifted.erase(shifted.begin() + 4);
  return {
      {"the length after the first one is missing", joined(first_seven, "\n"), EOF_READ + " (l2, record 8)\r\n"},
      {"the same with CR LF", joined(first_seven, "\r\n"), EOF_READ + " (l2, record 8)\r\n"},
      {"last record without a line end", joined(first_seven, "\n").substr(0, joined(first_seven, "\n").size() - 1),
       EOF_READ + " (l2, record 8)\r\n"},
      {"letters in a width", joined(with(X_BAND, 10, "4.5mm"), "\n"),
       "\r\nrun-time error F6103: READ(vlmdat.dat)\r\n- invalid real: the characters do not form a number (h2, "
       "record 11)\r\n"},
      {"empty file", "", EOF_READ + " (N, record 1)\r\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + joined(X_BAND, "\n"),
       "\r\nrun-time error F6101: READ(vlmdat.dat)\r\n- invalid integer: a character other than a sign, digits or "
       "blanks (N, record 1); the file begins with a UTF-8 byte-order mark, which no field reads: save it without "
       "one\r\n"},
      {"two values on the record of B1", joined(shifted, "\n"), EOF_READ + " (deltaf, record 14)" + TWO_VALUES + "\r\n"},
      {"comma as the decimal sign of a", joined(with(X_BAND, 1, "0,02286"), "\n"),
       "\r\nERROR: waveguide width a must be greater than 0\r\n- record 2 (\"0,02286\") has a comma inside a number, "
       "which ends the number there: write the decimal point as \".\"\r\n"},
      {"comma as the decimal sign of B2", joined(with(X_BAND, 4, "0,008"), "\n"),
       "\r\nERROR: height B2 must be greater than 0\r\n- record 5 (\"0,008\") has a comma inside a number, which ends "
       "the number there: write the decimal point as \".\"\r\n"},
  };
}

class ReadFailureReport : public WholeRun {};

TEST_F(ReadFailureReport, NamesTheQuantityTheRecordAndWhatTheRecordShows) {
  for (const ReportCase& c : cases()) {
    const RunOutput out = run_on(c.bytes);
    EXPECT_EQ(out.status, 1) << c.what;
    EXPECT_EQ(out.errors, c.errors) << c.what;
  }
}

TEST_F(ReadFailureReport, HarmlessRemarksAfterAValueAreNotNoted) {
  // A remark after a free-form value is not a second value, and a sweep that is read whole and
  // then refused says nothing about its records.
  const RunOutput out = run_on(joined(with(with(X_BAND, 4, "0.0080   second height"), 11, "6.0"), "\n"));
  EXPECT_EQ(out.errors, "\r\nERROR: waveguide is below cut-off\r\n");
}

}  // namespace
}  // namespace velmor::testing
