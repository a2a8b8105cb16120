// Bad descriptions, each with its exact outcome: the console record that ends the run or the
// failure report on the error stream, the exit status, and every byte the result files hold
// afterwards (what was written before the end is kept, nothing more). Every description of
// records is run twice, with Unix (LF) and with Windows (CR LF) line ends, for the same outcome.

#include <cstdio>
#include <string>
#include <vector>

#include "tests/driver/run_fixture.hpp"

namespace velmor::testing {
namespace {

// --- the result files, piece by piece ------------------------------------------------------

// What one stretch of the run writes to "vlms_db.dat" and to "vlms.dat".
struct Piece {
  std::string db;
  std::string linear;
};

Piece operator+(Piece x, const Piece& y) {
  x.db += y.db;
  x.linear += y.linear;
  return x;
}

Piece both(const std::string& bytes) { return {bytes, bytes}; }

// Banner and figure, written before anything is read.
const Piece START = both(
    " VELMOR: E-plane waveguide branch-guide coupler analysis\r\n"
    " (multimode mode matching, scattering parameters versus frequency)\r\n"
    "                                                          :S2     \r\n"
    "                                                          :       \r\n"
    "          ..S1....................................................\r\n"
    "                  |      |      |<-h2->|<-l3->|<-h3->|<- L4  ->| ^\r\n"
    "                  |<-h1->|<-l2->|      |______|      |____:____| .\r\n"
    "            <-l1->|      |______|         ^            ^  :       \r\n"
    "            ______|         ^             .            .  :      .\r\n"
    "              ^             .             .            .  :      t\r\n"
    "              .             b2            b3           b4 :      .\r\n"
    "              b1            .             .            .  :      .\r\n"
    "              .             .             .            .  :      .\r\n"
    "            __v_____________v_____________v____________v________ v\r\n"
    "                                                          :       \r\n"
    "      1/4 of the E plane section of a branch-guide coupler\r\n"
    "      (S1,S2 planes of symmetry; a=common width of waveguides)\r\n");

// The echo of N, a and t: n as I2, a and t as E12.6.
Piece head(const std::string& n, const std::string& a, const std::string& t) {
  return both("\r\n\r\n input data from file VLMDAT.DAT:\r\n No. of branches=" + n +
              "     (all dimensions are in meters)\r\n  a =" + a + "     t =" + t + "\r\n");
}

// The echo of free-form values ("B", "l" or "h", each value as E12.6). Every item begins with
// four blanks: three owed by the same item written just before to the console (or to the dB
// file), one of its own. The blank record that ends the line takes the owed blanks in the dB
// file, which is written first; the linear file gets its single blank. With `closed` false the
// run ended while the next value was read: the line stays open and the owed blanks are dropped.
Piece values(const std::string& letter, const std::vector<std::string>& texts, bool closed) {
  Piece p;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    p = p + both("    " + letter + std::to_string(i + 1) + " =" + texts[i]);
    if ((i + 1) % 4 == 0) p = p + Piece{"    \r\n", " \r\n"};
  }
  if (closed) p = p + (texts.size() % 4 != 0 ? Piece{"    \r\n", " \r\n"} : both(" \r\n"));
  return p;
}

Piece band(const std::string& f1, const std::string& f2, const std::string& deltaf) {
  return both(" f1=" + f1 + "     f2=" + f2 + "     deltaf=" + deltaf + "\r\n");
}

// The mode counts go to the dB file only.
Piece modes(const std::string& branch_modes, const std::string& port_modes) {
  return {" NUMERO DEI MODI NEI BRACCI=" + branch_modes + "\r\n NUMERO DEI MODI NELLA GUIDA 1 =" + port_modes + "\r\n",
          ""};
}

// --- the X-band description, N = 4 -----------------------------------------------------------

// Records 0 N, 1 a, 2 t, 3-5 b, 6-8 l, 9-10 h, 11 f1, 12 f2, 13 deltaf.
const std::vector<std::string> X_BAND = {"4",     "0.02286", "0.0150", "0.01016", "0.0080", "0.0075", "0.010",
                                         "0.011", "0.0115",  "0.0030", "0.0045",  "8.2",    "12.4",   "0.1"};

const std::string A = " .228600E-01", T = " .150000E-01";
const std::string B1 = " .101600E-01", B2 = " .800000E-02", B3 = " .750000E-02";
const std::string L1 = " .100000E-01", L2 = " .110000E-01", L3 = " .115000E-01";
const std::string H1 = " .300000E-02", H2 = " .450000E-02";
const std::string F1 = " .820000E+01", F2 = " .124000E+02", DF = " .100000E+00";

const Piece X_HEAD = head(" 4", A, T);
const Piece X_HEIGHTS = values("B", {B1, B2, B3}, true);
const Piece X_LENGTHS = values("l", {L1, L2, L3}, true);
const Piece X_WIDTHS = values("h", {H1, H2}, true);
const Piece X_ECHO = X_HEAD + X_HEIGHTS + X_LENGTHS + X_WIDTHS;
const Piece X_BAND_ECHO = band(F1, F2, DF);

// N below 1: section_count 1 and width_count 0, so one height, one length and no width.
const std::vector<std::string> NO_BRANCH = {"0", "0.02286", "0.0150", "0.01016", "0.010", "8.2", "12.4", "0.1"};

Piece no_branch_results(const std::string& n) {
  return START + head(n, A, T) + values("B", {B1}, true) + values("l", {L1}, true) + values("h", {}, true) +
         X_BAND_ECHO;
}

std::vector<std::string> with(std::vector<std::string> d, std::size_t index, const std::string& value) {
  d[index] = value;
  return d;
}

std::vector<std::string> first(const std::vector<std::string>& d, std::size_t count) {
  return {d.begin(), d.begin() + static_cast<std::ptrdiff_t>(count)};
}

// --- the console -----------------------------------------------------------------------------

// The figure's caption is the last console record before anything is read; the console shows
// records without their carriage-control blank and ends a run with the owed line end.
const std::string AFTER_FIGURE = "(S1,S2 planes of symmetry; a=common width of waveguides)\r\n";
const std::string AFTER_HEAD = "\r\n a = .228600E-01     t = .150000E-01\r\n";
// The echoed values stand on one console line, which the question closes with one blank.
const std::string X_ECHO_LINE =
    "B1 = .101600E-01    B2 = .800000E-02    B3 = .750000E-02 l1 = .100000E-01    l2 = .110000E-01    l3 = "
    ".115000E-01 h1 = .300000E-02    h2 = .450000E-02";
const std::string QUESTION = " \r\n\r\nf1, f2, deltaf (GHz) ?\r\n";
const std::string STOP = "Stop - Program terminated.\r\n\r\n";

// A console record of its own line after the question, then the stop.
std::string refused(const std::string& message) { return "?\r\n\r\n" + message + "\r\n" + STOP; }

// --- the table ---------------------------------------------------------------------------------

struct BadCase {
  const char* what;
  std::vector<std::string> records;
  int status;
  const char* report;  // first lines of the report, "F6103: READ(vlmdat.dat)"; "" for a refusal
  std::string console_end;
  Piece results;
};

const char* const EOF_READ = "F6501: READ(vlmdat.dat)";
const char* const BAD_INTEGER = "F6101: READ(vlmdat.dat)";
const char* const BAD_REAL = "F6103: READ(vlmdat.dat)";
const char* const DOUBLE_RANGE = "F6102: READ(vlmdat.dat)";
const char* const FLOAT_RANGE = "F6104: READ(vlmdat.dat)";

std::vector<BadCase> bad_cases() {
  const std::string no_h_yet = "l2 = .110000E-01    l3 = .115000E-01\r\n";
  const std::string at_question = X_ECHO_LINE + QUESTION;
  // The question line after the echo of X_BAND, up to its question mark.
  const std::string x_question = "h2 = .450000E-02 \r\n\r\nf1, f2, deltaf (GHz) ";
  const std::string no_branch_refused =
      "B1 = .101600E-01 l1 = .100000E-01 \r\n\r\nf1, f2, deltaf (GHz) " + refused("ERROR: branch number less than 1");
  return {
      // The description ends before each of its records.
      {"only N", first(X_BAND, 1), 1, EOF_READ, AFTER_FIGURE, START},
      {"no t", first(X_BAND, 2), 1, EOF_READ, AFTER_FIGURE, START},
      {"no heights", first(X_BAND, 3), 1, EOF_READ, AFTER_HEAD, START + X_HEAD},
      {"one height", first(X_BAND, 4), 1, EOF_READ, "\r\nB1 = .101600E-01\r\n",
       START + X_HEAD + values("B", {B1}, false)},
      {"two heights", first(X_BAND, 5), 1, EOF_READ, "\r\nB1 = .101600E-01    B2 = .800000E-02\r\n",
       START + X_HEAD + values("B", {B1, B2}, false)},
      {"no lengths", first(X_BAND, 6), 1, EOF_READ, "B2 = .800000E-02    B3 = .750000E-02\r\n",
       START + X_HEAD + X_HEIGHTS},
      {"one length", first(X_BAND, 7), 1, EOF_READ, "B3 = .750000E-02 l1 = .100000E-01\r\n",
       START + X_HEAD + X_HEIGHTS + values("l", {L1}, false)},
      {"two lengths", first(X_BAND, 8), 1, EOF_READ, "l1 = .100000E-01    l2 = .110000E-01\r\n",
       START + X_HEAD + X_HEIGHTS + values("l", {L1, L2}, false)},
      {"no widths", first(X_BAND, 9), 1, EOF_READ, no_h_yet, START + X_HEAD + X_HEIGHTS + X_LENGTHS},
      {"one width", first(X_BAND, 10), 1, EOF_READ, "l3 = .115000E-01 h1 = .300000E-02\r\n",
       START + X_HEAD + X_HEIGHTS + X_LENGTHS + values("h", {H1}, false)},
      {"no band", first(X_BAND, 11), 1, EOF_READ, at_question, START + X_ECHO},
      {"no f2", first(X_BAND, 12), 1, EOF_READ, at_question, START + X_ECHO},
      {"no step", first(X_BAND, 13), 1, EOF_READ, at_question, START + X_ECHO},

      // Letters, and characters a field cannot hold, in each kind of field.
      {"letter in N", with(X_BAND, 0, "4x"), 1, BAD_INTEGER, AFTER_FIGURE, START},
      {"slash in N", with(X_BAND, 0, "/"), 1, BAD_INTEGER, AFTER_FIGURE, START},
      {"letter in a", with(X_BAND, 1, "0.0228x"), 1, BAD_REAL, AFTER_FIGURE, START},
      {"slash in a", with(X_BAND, 1, "/"), 1, BAD_REAL, AFTER_FIGURE, START},
      {"end-of-file mark in t", with(X_BAND, 2, "0.0\x1a"), 1, EOF_READ, AFTER_FIGURE, START},
      {"letters after the first height", with(X_BAND, 3, "0.01016mm"), 1, BAD_REAL, AFTER_HEAD, START + X_HEAD},
      {"letters in a length", with(X_BAND, 7, "0.011x"), 1, BAD_REAL, "B3 = .750000E-02 l1 = .100000E-01\r\n",
       START + X_HEAD + X_HEIGHTS + values("l", {L1}, false)},
      {"letters for a width", with(X_BAND, 9, "abc"), 1, BAD_REAL, no_h_yet, START + X_HEAD + X_HEIGHTS + X_LENGTHS},
      {"unit after f1", with(X_BAND, 11, "8.2GHz"), 1, BAD_REAL, at_question, START + X_ECHO},
      {"slash for the step", with(X_BAND, 13, "/"), 1, BAD_REAL, at_question, START + X_ECHO},
      {"junk inside the twelve columns of the step", with(X_BAND, 13, "0.1 junk"), 1, BAD_REAL, at_question,
       START + X_ECHO},
      // Mac line ends: a carriage return alone is no line end, and no blank either.
      {"carriage returns alone", {"4\r0.02286\r0.0150"}, 1, BAD_INTEGER, AFTER_FIGURE, START},

      // A comma ends a fixed-column field, which then reads as 0; a comma or a slash before a
      // free-form value leaves the value as it was, 0.
      {"comma for a", with(X_BAND, 1, ","), 1, "",
       x_question + refused("ERROR: waveguide width a must be greater than 0"),
       START + head(" 4", " .000000E+00", T) + X_HEIGHTS + X_LENGTHS + X_WIDTHS + X_BAND_ECHO},
      {"comma for the second height", with(X_BAND, 4, ","), 1, "",
       x_question + refused("ERROR: height B2 must be greater than 0"),
       START + X_HEAD + values("B", {B1, " .000000E+00", B3}, true) + X_LENGTHS + X_WIDTHS + X_BAND_ECHO},
      {"slash for the second height", with(X_BAND, 4, "/"), 1, "",
       x_question + refused("ERROR: height B2 must be greater than 0"),
       START + X_HEAD + values("B", {B1, " .000000E+00", B3}, true) + X_LENGTHS + X_WIDTHS + X_BAND_ECHO},
      {"comma for f1", with(X_BAND, 11, ","), 1, "", x_question + refused("ERROR: waveguide is below cut-off"),
       START + X_ECHO + band(" .000000E+00", F2, DF)},

      // Numbers beyond the range of a 32-bit float and of a double.
      {"t beyond a float", with(X_BAND, 2, "1.0e39"), 1, FLOAT_RANGE, AFTER_FIGURE, START},
      {"t beyond a double", with(X_BAND, 2, "1.0e309"), 1, DOUBLE_RANGE, AFTER_FIGURE, START},
      {"first height beyond a float", with(X_BAND, 3, "1e39"), 1, FLOAT_RANGE, AFTER_HEAD, START + X_HEAD},
      {"third height beyond a double", with(X_BAND, 5, "1e400"), 1, DOUBLE_RANGE,
       "\r\nB1 = .101600E-01    B2 = .800000E-02\r\n", START + X_HEAD + values("B", {B1, B2}, false)},
      {"f2 beyond a float", with(X_BAND, 12, "1.0e39"), 1, FLOAT_RANGE, at_question, START + X_ECHO},
      {"f2 beyond a double", with(X_BAND, 12, "1.0e309"), 1, DOUBLE_RANGE, at_question, START + X_ECHO},
      // 1e30 GHz is a float, 1e39 Hz is not: the conversion overflows and traps.
      {"f1 beyond a float in Hz", with(X_BAND, 11, "1.0e30"), 1, "M6104: MATH", at_question,
       START + X_ECHO + band(" .100000E+31", F2, DF)},

      // Branch counts.
      {"N = 0", NO_BRANCH, 1, "", no_branch_refused, no_branch_results(" 0")},
      {"empty N record", with(NO_BRANCH, 0, ""), 1, "", no_branch_refused, no_branch_results(" 0")},
      {"comma for N", with(NO_BRANCH, 0, ","), 1, "", no_branch_refused, no_branch_results(" 0")},
      {"N = -1", with(NO_BRANCH, 0, "-1"), 1, "", no_branch_refused, no_branch_results("-1")},
      {"N = 12", with(X_BAND, 0, "12"), 1, "",
       AFTER_FIGURE + "\r\nERROR: branch number greater than 11 (see users manual\r\n" + STOP, START},
      {"N = 99", with(X_BAND, 0, "99"), 1, "",
       AFTER_FIGURE + "\r\nERROR: branch number greater than 11 (see users manual\r\n" + STOP, START},

      // Geometry the analysis cannot handle, refused once the whole description is echoed.
      {"first height equal to t", with(X_BAND, 3, "0.0150"), 1, "",
       x_question + refused("ERROR: height B1 must be less than t"),
       START + X_HEAD + values("B", {T, B2, B3}, true) + X_LENGTHS + X_WIDTHS + X_BAND_ECHO},
      {"second height above t", with(X_BAND, 4, "0.02"), 1, "",
       x_question + refused("ERROR: height B2 must be less than t"),
       START + X_HEAD + values("B", {B1, " .200000E-01", B3}, true) + X_LENGTHS + X_WIDTHS + X_BAND_ECHO},
      {"negative height", with(X_BAND, 3, "-0.01016"), 1, "",
       x_question + refused("ERROR: height B1 must be greater than 0"),
       START + X_HEAD + values("B", {"-.101600E-01", B2, B3}, true) + X_LENGTHS + X_WIDTHS + X_BAND_ECHO},
      {"negative length", with(X_BAND, 7, "-0.011"), 1, "",
       x_question + refused("ERROR: length l2 must not be negative"),
       START + X_HEAD + X_HEIGHTS + values("l", {L1, "-.110000E-01", L3}, true) + X_WIDTHS + X_BAND_ECHO},
      {"negative width", with(X_BAND, 9, "-0.003"), 1, "",
       x_question + refused("ERROR: width h1 must be greater than 0"),
       START + X_HEAD + X_HEIGHTS + X_LENGTHS + values("h", {"-.300000E-02", H2}, true) + X_BAND_ECHO},

      // The band.
      {"zero step", with(X_BAND, 13, "0"), 1, "",
       x_question + refused("ERROR: frequency step deltaf must be greater than 0"),
       START + X_ECHO + band(F1, F2, " .000000E+00")},
      {"negative step", with(X_BAND, 13, "-0.1"), 1, "",
       x_question + refused("ERROR: frequency step deltaf must be greater than 0"),
       START + X_ECHO + band(F1, F2, "-.100000E+00")},
      // c / 2a = 6.557 GHz.
      {"band below cut-off", with(X_BAND, 11, "6.0"), 1, "", x_question + refused("ERROR: waveguide is below cut-off"),
       START + X_ECHO + band(" .600000E+01", F2, DF)},
      // c / a = 13.115 GHz; this message has no empty record before it.
      {"band above the operative band", with(X_BAND, 12, "13.2"), 1, "",
       x_question + "?\r\nERROR: waveguide is above operative band\r\n" + STOP,
       START + X_ECHO + band(F1, " .132000E+02", DF)},

      // Mode counts beyond the storage: 10 modes per port-guide height equal to a.
      {"port guide keeps 16 modes",
       {"2", "0.02", "0.04", "0.032", "0.004", "0.01", "0.01", "0.003", "8.0", "14.0", "1.0"}, 1, "",
       "?\r\nNUMERO DEI MODI NEI BRACCI=20\r\nNUMERO DEI MODI NELLA GUIDA 1 =16\r\n\r\n"
       "ERROR: main-line section 1 gets     16 modes (1 to 15 possible)\r\n" + STOP,
       START + head(" 2", " .200000E-01", " .400000E-01") + values("B", {" .320000E-01", " .400000E-02"}, true) +
           values("l", {L1, L1}, true) + values("h", {H1}, true) +
           band(" .800000E+01", " .140000E+02", " .100000E+01") + modes("20", "16")},
      // a = 0.1 mm under a 10 mm port guide: 1000 and 2000 modes, too wide for their I2 fields.
      {"counts too wide for their fields",
       {"1", "0.0001", "0.02", "0.01", "0.01", "0.003", "1600.0", "2000.0", "100.0"}, 1, "",
       "?\r\nNUMERO DEI MODI NEI BRACCI=**\r\nNUMERO DEI MODI NELLA GUIDA 1 =**\r\n\r\n"
       "ERROR: main-line section 1 gets   1000 modes (1 to 15 possible)\r\n" + STOP,
       START + head(" 1", " .100000E-03", " .200000E-01") + values("B", {" .100000E-01"}, true) +
           values("l", {L1}, true) + values("h", {H1}, true) +
           band(" .160000E+04", " .200000E+04", " .100000E+03") + modes("**", "**")},
  };
}

// Records joined with the given line end after each.
std::string joined(const std::vector<std::string>& records, const std::string& line_end) {
  std::string out;
  for (const std::string& r : records) out += r + line_end;
  return out;
}

// The report: its first two lines exactly, then one line of description.
void expect_report(const std::string& errors, const std::string& head, const std::string& what) {
  const std::string first_lines = "\r\nrun-time error " + head + "\r\n";
  EXPECT_TRUE(starts_with(errors, first_lines + "- ")) << what << ":\n" << errors;
  EXPECT_EQ(errors.find("\r\n", first_lines.size()), errors.size() - 2) << what << ":\n" << errors;
}

void expect_outcome(const RunOutput& out, const BadCase& c, const std::string& what) {
  EXPECT_EQ(out.status, c.status) << what;
  if (*c.report == '\0') {
    // A refusal: its console record, the line before the stop line, also on the error stream.
    const std::size_t stop = c.console_end.rfind(STOP);
    const std::size_t start = c.console_end.rfind("\r\n", stop - 3) + 2;
    const std::string message = c.console_end.substr(start, stop - 2 - start);
    EXPECT_TRUE(out.errors == "\r\n" + message + "\r\n" || out.errors == message + "\r\n") << what << ":\n" << out.errors;
  } else {
    expect_report(out.errors, c.report, what);
  }
  EXPECT_TRUE(starts_with(out.console, "VELMOR: E-plane waveguide branch-guide coupler analysis\r\n")) << what;
  EXPECT_TRUE(out.console.ends_with(c.console_end)) << what << ":\n" << out.console;
  EXPECT_EQ(out.db, c.results.db) << what;
  EXPECT_EQ(out.linear, c.results.linear) << what;
}

class BadDescription : public WholeRun {};

TEST_F(BadDescription, EachEndsExactlyAsItShouldWithEitherLineEnd) {
  for (const BadCase& c : bad_cases()) {
    expect_outcome(run_on(joined(c.records, "\n")), c, std::string(c.what) + " (LF)");
    expect_outcome(run_on(joined(c.records, "\r\n")), c, std::string(c.what) + " (CR LF)");
  }
}

TEST_F(BadDescription, EmptyAndMissingFilesEndAtTheFirstRead) {
  const BadCase empty = {"empty file", {}, 1, EOF_READ, AFTER_FIGURE, START};
  expect_outcome(run_on(""), empty, empty.what);
  std::remove("vlmdat.dat");
  expect_outcome(run_here(), empty, "missing file");
  EXPECT_EQ(read_file("vlmdat.dat"), "") << "a missing description is created empty";
}

// Descriptions that look odd but read as the plain one: the run is the same, byte for byte.
TEST_F(BadDescription, HarmlessOdditiesReadAsThePlainDescription) {
  const RunOutput plain = run_on(joined(X_BAND, "\n"));
  ASSERT_EQ(plain.status, 0);
  std::vector<std::string> remarks = X_BAND;
  remarks[0] = "4 branches";  // beyond the two columns of N
  remarks[13] = "0.1         step beyond column 12";
  remarks[3] = "  0.01016  port guide";  // after a free-form value
  remarks[7] = "\t0.011,0.5";
  std::vector<std::string> blank_records = X_BAND;
  blank_records.insert(blank_records.begin() + 3, {"", "   ", "\t"});  // before a free-form value
  std::string mixed;
  for (std::size_t i = 0; i < X_BAND.size(); ++i) mixed += X_BAND[i] + (i % 2 == 0 ? "\r\n" : "\n");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"Windows line ends", joined(X_BAND, "\r\n")},
      {"mixed line ends", mixed},
      {"final record without a line end (LF)", joined(X_BAND, "\n").substr(0, joined(X_BAND, "\n").size() - 1)},
      {"final record without a line end (CR LF)", joined(X_BAND, "\r\n").substr(0, joined(X_BAND, "\r\n").size() - 2)},
      {"final record ended by a carriage return alone",
       joined(X_BAND, "\n").substr(0, joined(X_BAND, "\n").size() - 1) + "\r"},
      {"trailing junk after the last record", joined(X_BAND, "\n") + "junk\n\x1a\xff 4 0.1 / ,\n\n"},
      {"remarks beyond the fields", joined(remarks, "\n")},
      {"blank records before a free-form value", joined(blank_records, "\n")},
      {"exponent forms", joined(with(with(X_BAND, 1, "0.2286D-1"), 4, "8.0e-3"), "\n")},
  };
  for (const auto& c : cases) {
    const RunOutput out = run_on(c.bytes);
    EXPECT_EQ(out.status, 0) << c.what;
    EXPECT_EQ(out.errors, "") << c.what;
    EXPECT_EQ(out.console, plain.console) << c.what;
    EXPECT_EQ(out.db, plain.db) << c.what;
    EXPECT_EQ(out.linear, plain.linear) << c.what;
  }
}

TEST_F(BadDescription, SlashForALengthLeavesItZeroWhichIsAllowed) {
  const RunOutput zero = run_on(joined(with(X_BAND, 8, "0"), "\n"));
  const RunOutput slashed = run_on(joined(with(X_BAND, 8, "/"), "\n"));
  EXPECT_EQ(zero.status, 0);
  EXPECT_NE(zero.db.find("    l3 = .000000E+00    \r\n"), std::string::npos) << zero.db;
  EXPECT_EQ(slashed.console, zero.console);
  EXPECT_EQ(slashed.db, zero.db);
  EXPECT_EQ(slashed.linear, zero.linear);
}

TEST_F(BadDescription, BandGivenBackwardsReportsF1Alone) {
  // f2 < f1 passes the band checks (both lie in the band) and asks for no point beyond the first.
  const RunOutput out = run_on(joined(with(with(X_BAND, 11, "12.0"), 12, "8.0"), "\n"));
  EXPECT_EQ(out.status, 0);
  const std::string header_end = "freq.(GHz)\r\n\r\n";
  for (const std::string* results : {&out.db, &out.linear}) {
    const std::size_t at = results->find(header_end);
    ASSERT_NE(at, std::string::npos);
    const std::string records = results->substr(at + header_end.size());
    EXPECT_EQ(records.size(), 79u + 2u) << records;
    EXPECT_TRUE(records.ends_with(" .120000E+02\r\n")) << records;
  }
  EXPECT_NE(out.db.find(" f1= .120000E+02     f2= .800000E+01     deltaf= .100000E+00\r\n"), std::string::npos);
  EXPECT_TRUE(
      out.console.ends_with(" .120000E+02\r\n\r\noutput data are contained in:\r\nVLMS.DAT (s-parameters in "
                            "linear scale)\r\nVLMS_DB.DAT (s-parameters in dB)\r\n(phases are in degrees)\r\n" +
                            STOP))
      << out.console;
}

}  // namespace
}  // namespace velmor::testing
