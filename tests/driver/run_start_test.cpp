// The start of a run: banner and figure, the echo of the description, the band checks, the
// mode counts and the column headers, record by record on every destination.

#include <string>
#include <vector>

#include "tests/driver/run_fixture.hpp"

namespace velmor::testing {
namespace {

// A 4-branch X-band coupler: port guide 22.86 x 10.16 mm.
const std::vector<std::string> X_BAND = {"4",      "0.02286", "0.0150", "0.01016", "0.0080", "0.0075", "0.010",
                                         "0.011",  "0.0115",  "0.0030", "0.0045",  "8.2",    "12.4",   "0.1"};

// The figure as a result file holds it: 14 lines indented by 10 columns, two captions by 5.
const std::vector<std::string> FIGURE = {
    "                                                          :S2     ",
    "                                                          :       ",
    "          ..S1....................................................",
    "                  |      |      |<-h2->|<-l3->|<-h3->|<- L4  ->| ^",
    "                  |<-h1->|<-l2->|      |______|      |____:____| .",
    "            <-l1->|      |______|         ^            ^  :       ",
    "            ______|         ^             .            .  :      .",
    "              ^             .             .            .  :      t",
    "              .             b2            b3           b4 :      .",
    "              b1            .             .            .  :      .",
    "              .             .             .            .  :      .",
    "            __v_____________v_____________v____________v________ v",
    "                                                          :       ",
    "      1/4 of the E plane section of a branch-guide coupler",
    "      (S1,S2 planes of symmetry; a=common width of waveguides)",
};

// Each line begins with the blank that the result files keep and that on_console strips, so a
// changed banner must keep that first column.
const std::vector<std::string> BANNER = {
    " VELMOR: E-plane waveguide branch-guide coupler analysis",
    " (multimode mode matching, scattering parameters versus frequency)",
};

// What the console shows of records that are not continued: their first character is
// carriage control.
std::vector<std::string> on_console(std::vector<std::string> records) {
  // Erasing from position 0 is valid on an empty string too, so the blank records of header() pass
  // through unchanged instead of throwing.
  for (std::string& r : records) r.erase(0, 1);
  return records;
}

// Joins record lists so that expected output reads in the order it is written. The left side is
// taken by value, so a chain such as BANNER + FIGURE leaves both constants as they were. The
// standard library has no such operator for vectors; the name is found because the tests sit in
// the same namespace.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// First column title of the linear file. It is padded to the 11 characters of "  |S11|(dB)", so
// the columns after it stand in the same place in both files.
const std::string HEADER_TITLES = "  |S11|    ";

// Five records, of which only the title row depends on the destination: the caller supplies its
// first column title, and the rest of the row is shared.
std::vector<std::string> header(const std::string& first_title) {
  return {"", " S11=return loss, S12=isolation, S13=insertion loss, S14=coupling", "",
          first_title + "  |S12|      |S13|      |S14|   <S13(degrees) <S14        freq.(GHz)", ""};
}

// The echo of X_BAND as the dB file holds it. Four branches give three heights, three lengths and
// two widths, and values are written with a mantissa below one: 8.2 becomes .820000E+01. The B, l
// and h records end in four blanks, which the comparison includes.
std::vector<std::string> result_echo() {
  return {"",
          "",
          " input data from file VLMDAT.DAT:",
          " No. of branches= 4     (all dimensions are in meters)",
          "  a = .228600E-01     t = .150000E-01",
          "    B1 = .101600E-01    B2 = .800000E-02    B3 = .750000E-02    ",
          "    l1 = .100000E-01    l2 = .110000E-01    l3 = .115000E-01    ",
          "    h1 = .300000E-02    h2 = .450000E-02    ",
          " f1= .820000E+01     f2= .124000E+02     deltaf= .100000E+00"};
}

class RunStart : public WholeRun {};

TEST_F(RunStart, ResultFilesHoldBannerFigureEchoAndHeaders) {
  const RunOutput out = run_on(description(X_BAND));
  // Only the beginning of each file is compared, up to the blank record under the column titles;
  // the data records that follow are outside this test.
  const std::string db = lines(BANNER + FIGURE + result_echo() +
                               std::vector<std::string>{" NUMERO DEI MODI NEI BRACCI= 6",
                                                        " NUMERO DEI MODI NELLA GUIDA 1 = 4"} +
                               header("  |S11|(dB)"));
  EXPECT_TRUE(starts_with(out.db, db)) << out.db;
  // The linear file has no mode counts and its own first column title; its echo lines end in
  // one blank where the dB file, written first, took the three owed blanks.
  std::vector<std::string> echo = result_echo();
  // Indices 5, 6 and 7 are the B, l and h records of result_echo(); a record added or removed
  // before them there moves these indices too.
  echo[5] = "    B1 = .101600E-01    B2 = .800000E-02    B3 = .750000E-02 ";
  echo[6] = "    l1 = .100000E-01    l2 = .110000E-01    l3 = .115000E-01 ";
  echo[7] = "    h1 = .300000E-02    h2 = .450000E-02 ";
  EXPECT_TRUE(starts_with(out.linear, lines(BANNER + FIGURE + echo + header(HEADER_TITLES)))) << out.linear;
}

TEST_F(RunStart, ConsoleShowsEchoOnOneLineAndNoLeadingLineEnd) {
  const RunOutput out = run_on(description(X_BAND));
  // The console differs from the files in layout as well as in the dropped first column: the B, l
  // and h groups share one line, and the prompts and progress line appear here only. Its column
  // titles are those of the dB file.
  const std::vector<std::string> expected =
      on_console(BANNER + FIGURE) +
      std::vector<std::string>{
          "", "CHECK DATA INTO THE INPUT FILE = VLMDAT.DAT !", "No. of branches= 4     (all dimensions are in meters)",
          " a = .228600E-01     t = .150000E-01",
          "B1 = .101600E-01    B2 = .800000E-02    B3 = .750000E-02 l1 = .100000E-01    l2 = .110000E-01"
          "    l3 = .115000E-01 h1 = .300000E-02    h2 = .450000E-02 ",
          "", "f1, f2, deltaf (GHz) ?", "NUMERO DEI MODI NEI BRACCI= 6", "NUMERO DEI MODI NELLA GUIDA 1 = 4", "",
          "COMPUTATION OF SCATTERING PARAMETERS IN PROGRESS"} +
      on_console(header("  |S11|(dB)"));
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(starts_with(out.console, lines(expected))) << out.console;
}

TEST_F(RunStart, BlankRecordFollowsEveryFourthEchoedValue) {
  // N = 6: four heights and lengths, three widths.
  const RunOutput out = run_on(description({"6", "0.02286", "0.015", "0.01016", "0.008", "0.0075", "0.007", "0.01",
                                            "0.011", "0.0115", "0.012", "0.003", "0.0045", "0.005", "8.2", "12.4",
                                            "0.1"}));
  // The fourth height completes a group of four, so a record holding a single blank comes before
  // the lengths.
  const std::string heights =
      "    B1 = .101600E-01    B2 = .800000E-02    B3 = .750000E-02    B4 = .700000E-02    \r\n \r\n";
  EXPECT_NE(out.db.find(heights), std::string::npos) << out.db;
  // Three widths leave their group incomplete, so the f1 record must follow directly, with no
  // blank record between.
  EXPECT_NE(out.db.find("    h1 = .300000E-02    h2 = .450000E-02    h3 = .500000E-02    \r\n f1="),
            std::string::npos);
}

// Compares every destination of the two runs, so a carriage return kept as part of a value would
// show up as a failed read or a different echo.
TEST_F(RunStart, CrLfDescriptionReadsAsLf) {
  std::string crlf;
  for (const std::string& r : X_BAND) crlf += r + "\r\n";
  const RunOutput dos = run_on(crlf);
  const RunOutput unix_style = run_on(description(X_BAND));
  EXPECT_EQ(dos.status, 0);
  EXPECT_EQ(dos.console, unix_style.console);
  EXPECT_EQ(dos.db, unix_style.db);
  EXPECT_EQ(dos.linear, unix_style.linear);
}

// The figures are chosen to tell truncation from rounding: 7.90 must be printed as 7, where
// rounding would give 8, and 5.3 as 5.
TEST_F(RunStart, ModeCountsFollowThePortGuideDensity) {
  // 5.3, 3.10 and 2.32 modes in the sections, 7.90 in the branch regions, before truncation.
  const RunOutput out = run_on(description({"4", "0.02", "0.0142", "0.0096", "0.005", "0.0035", "0.01", "0.01",
                                            "0.01", "0.003", "0.003", "8.0", "12.0", "1.0"}));
  EXPECT_NE(out.console.find("NUMERO DEI MODI NEI BRACCI= 7\r\nNUMERO DEI MODI NELLA GUIDA 1 = 5\r\n"),
            std::string::npos);
}

TEST_F(RunStart, MissingDescriptionEndsAtTheFirstReadKeepingBannerAndFigure) {
  // No description is written first, so the read of N is the first to fail, with an end-of-file
  // report.
  const RunOutput out = run_here();
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(starts_with(out.errors, "\r\nrun-time error F6501: READ(vlmdat.dat)\r\n- ")) << out.errors;
  EXPECT_EQ(out.db, lines(BANNER + FIGURE));
  EXPECT_EQ(out.linear, lines(BANNER + FIGURE));
  // Equality, not a prefix: a failed read leaves no stop line on the console, unlike a refusal.
  EXPECT_EQ(out.console, lines(on_console(BANNER + FIGURE)));
  EXPECT_EQ(read_file("vlmdat.dat"), "");
}

TEST_F(RunStart, TwelveBranchesStopRightAfterTheFigure) {
  // The second record would be an invalid real if it were read. Getting the refusal alone shows
  // that N is checked before the next record is touched.
  const RunOutput out = run_on("12\nnot a number\n");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.errors, "\r\nERROR: branch number greater than 11 (see users manual\r\n");
  // A refusal goes to the console as well as the error stream and is followed by the stop line;
  // the dB file receives neither.
  EXPECT_EQ(out.console, lines(on_console(BANNER + FIGURE) +
                               std::vector<std::string>{"", "ERROR: branch number greater than 11 (see users manual",
                                                        "Stop - Program terminated.", ""}));
  EXPECT_EQ(out.db, lines(BANNER + FIGURE));
}

TEST_F(RunStart, ElevenBranchesAreAccepted) {
  std::vector<std::string> d = {"11", "0.02286", "0.012"};
  // An odd count of 11 needs six heights, six lengths and six widths, since the middle branch has
  // a width of its own.
  for (int i = 0; i < 6; ++i) d.push_back("0.005");
  for (int i = 0; i < 6; ++i) d.push_back("0.01");
  for (int i = 0; i < 6; ++i) d.push_back("0.002");
  d.insert(d.end(), {"9.0", "10.0", "0.5"});
  const RunOutput out = run_on(description(d));
  EXPECT_EQ(out.status, 0);
  // h1 to h4 fill the first group of four, so h5 and h6 stand alone on the next line.
  EXPECT_NE(out.db.find("    h5 = .200000E-02    h6 = .200000E-02    \r\n"), std::string::npos);
}

TEST_F(RunStart, BandChecksAgainstTheCutOffsOfThePortGuide) {
  std::vector<std::string> below = X_BAND;
  below[11] = "6.0";  // c / 2a = 6.557 GHz
  RunOutput out = run_on(description(below));
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.console.find("\r\n\r\nERROR: waveguide is below cut-off\r\nStop - Program terminated.\r\n\r\n") !=
              std::string::npos)
      << out.console;
  // The dB file ends with the echo: the band check comes before the mode counts and column titles,
  // and its refusal is not written there.
  EXPECT_TRUE(out.db.ends_with(" f1= .600000E+01     f2= .124000E+02     deltaf= .100000E+00\r\n"));

  std::vector<std::string> above = X_BAND;
  above[12] = "13.2";  // c / a = 13.115 GHz
  out = run_on(description(above));
  EXPECT_TRUE(out.console.ends_with("\r\nERROR: waveguide is above operative band\r\nStop - Program terminated.\r\n\r\n"))
      << out.console;

  std::vector<std::string> reversed = X_BAND;  // f2 < f1 is tested the same way
  // Both 12.0 and 8.0 GHz lie between the limits of 6.557 and 13.115 GHz, so neither check may
  // refuse the pair in this order.
  reversed[11] = "12.0";
  reversed[12] = "8.0";
  out = run_on(description(reversed));
  EXPECT_EQ(out.console.find("ERROR"), std::string::npos);
}

// f1 equals the lower limit and f2 the upper one, so the checks must refuse only what lies
// strictly outside; a comparison that included equality would print an ERROR line. How the sweep
// itself ends is not tested here.
TEST_F(RunStart, BandEdgesAtTheCutOffsPass) {
  // a = c / 20 GHz: c/(2a) = 10 GHz and c/a = 20 GHz exactly as 32-bit values.
  const RunOutput out = run_on(description({"2", "0.0149897808", "0.009", "0.006", "0.004", "0.01", "0.01", "0.003",
                                            "10.0", "20.0", "10.0"}));
  EXPECT_EQ(out.console.find("ERROR"), std::string::npos) << out.console;
}

}  // namespace
}  // namespace velmor::testing
