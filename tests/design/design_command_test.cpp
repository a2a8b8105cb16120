// velmor design on the command line: the options it lists, the values it refuses (status 2),
// unreachable requirements (status 1, files written) and a design whose report agrees with
// an analysis of the description it wrote.
#include <gtest/gtest.h>

#include <cstdlib>

#include <iterator>

#include <fstream>

#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "app/design_command.hpp"
#include "app/tolerance_command.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/design/design_engine.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/design/requirements.hpp"
#include "tests/design/design_folder.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::app {
namespace {

// Runs the design command in-process, with an argument vector built from literals, and judges it
// by exit status, captured output and files left on disk. Status 0 stands for a met specification
// or plain help, 1 for a design that falls short but is still written, and 2 for a refused command
// line. Most tests go through one helper that captures both streams around the call. Tests that
// write files create a scratch directory first, then run the command, then read the results back
// by relative path. Two of them carry the result further, into a fresh analysis and into a
// tolerance run.
struct CommandRun {
  int status = 0;
  std::string out, err;
};

// Puts the word "design" before the options, so the command sees its own name as argv[0], and
// returns the status with both streams. Both captures must end before the next run, since
// GoogleTest allows only one capturer per stream at a time.
CommandRun run(std::initializer_list<const char*> options) {
  std::vector<std::string> words = {"design"};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers refer into the strings, so words must be complete by now: a later push_back could
  // reallocate it and leave argv dangling. The non-const data() gives the writable char* that the
  // command's signature takes.
  for (std::string& w : words) argv.push_back(w.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CommandRun r;
  r.status = run_design_command(static_cast<int>(argv.size()), argv.data());
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

TEST(DesignCommand, HelpListsEveryOption) {
  const CommandRun r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--coupling", "--branches", "--band", "--guide", "--return-loss", "--isolation", "--balance",
                             "--min-feature", "--margin", "--yield-sigma", "--target-yield", "--yield-samples",
                             "--list-guides", "--out", "--threads"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// A vector holds the options because rows differ in length and must own their lists beyond the
// initialiser.
struct WrongLine {
  std::vector<const char*> options;
  const char* says;  // part of the message
};

TEST(DesignCommand, WrongValuesGetAMessageAndStatus2) {
  // The rows start from one command line, 3 dB, 4 branches and 8.5:11.5, and leave out an option,
  // spoil a value or add something refused. The expected text ties the refusal to its cause: 12:14
  // is well formed and in order, so it must fail on the single-mode range, while 11:9 must fail on
  // the order of its ends.
  const WrongLine cases[] = {
      {{"--branches", "4", "--band", "8.5:11.5"}, "--coupling"},
      {{"--coupling", "3", "--band", "8.5:11.5"}, "--branches"},
      {{"--coupling", "3", "--branches", "4"}, "--band"},
      {{"--coupling", "3", "--branches", "12", "--band", "8.5:11.5"}, "--branches"},
      {{"--coupling", "3", "--branches", "0", "--band", "8.5:11.5"}, "--branches"},
      {{"--coupling", "x", "--branches", "4", "--band", "8.5:11.5"}, "--coupling"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5"}, "F1:F2"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:x"}, "F1:F2"},
      {{"--coupling", "3", "--branches", "4", "--band", "12:14"}, "single-mode range"},
      {{"--coupling", "3", "--branches", "4", "--band", "11:9"}, "F1 < F2"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--guide", "22.86"}, "A:B"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--guide", "10:20"}, "B < A"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--min-feature", "-1"}, "--min-feature"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--threads", "0"}, "--threads"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--out", ""}, "--out"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--frobnicate"}, "--frobnicate"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--insertion-loss", "nan"}, "--insertion-loss"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--insertion-loss", "0"}, "--insertion-loss"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--metal", "tin"}, "unknown metal"},
      {{"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--metal", "gold", "--yield-sigma", "0.01",
        "--target-yield", "90"},
       "--yield-sigma"},
  };
  // The helper above takes an initializer_list, which cannot be made from a row's vector, so the
  // loop builds argv itself under the same rule: strings first, pointers after.
  for (const WrongLine& c : cases) {
    std::vector<std::string> words = {"design"};
    for (const char* o : c.options) words.push_back(o);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = run_design_command(static_cast<int>(argv.size()), argv.data());
    ::testing::internal::GetCapturedStdout();
    // Standard output is fetched and dropped just before this only to end its capture; otherwise
    // the next row could not start one.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2) << c.says;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// One branch cannot isolate: the command says which targets fail, writes the best design it
// found and ends with status 1.
TEST(DesignCommand, UnreachableSpecificationWritesTheBestDesignAndStatus1) {
  // A named object, so that it lives until the test ends; an unnamed temporary would be destroyed
  // before the command ran.
  velmor::testing::ScratchDir dir;
  const CommandRun r = run({"--coupling", "3", "--branches", "1", "--band", "9.5:10.5", "--out", "one", "--threads", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("does NOT meet"), std::string::npos);
  EXPECT_NE(r.out.find("isolation: worst isolation"), std::string::npos) << r.out;
  for (const char* name : {"vlmdat.dat", "design.txt", "design.s4p", "design.svg"})
    EXPECT_TRUE(std::filesystem::exists(std::string("one/") + name)) << name;
}

// Lossy walls and an insertion loss no metal allows (on one branch, the quickest design): the
// shortfall names the insertion loss, and
// the report the walls and the loss found, which lies above the loss asked.
TEST(DesignCommand, AnInsertionLossBelowTheMetalsIsAShortfall) {
  velmor::testing::ScratchDir dir;
  const CommandRun r = run({"--coupling", "3", "--branches", "1", "--band", "9.9:10.1", "--metal", "brass", "--insertion-loss", "0.0001", "--out", "lossy",
                            "--threads", "2"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("insertion loss: worst insertion loss"), std::string::npos) << r.out;
  // The path repeats the folder given to --out. A file that fails to open gives an empty text,
  // which the next expectation reports.
  std::ifstream in("lossy/design.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("walls:               brass (2.564e+07 S/m)"), std::string::npos) << text;
  const std::size_t end = text.find(" dB at most");
  // Searches backwards from the " dB at most" phrase, so the label taken is the nearest one before
  // it and not an earlier line with the same label.
  const std::size_t at = text.rfind("  insertion loss:      ", end);
  ASSERT_TRUE(end != std::string::npos && at != std::string::npos) << text;
  // The label with its padding is 23 characters long, so the number starts at that offset. Should
  // no number stand there, strtod gives 0 and the comparison fails.
  EXPECT_GT(std::strtod(text.c_str() + at + 23, nullptr), 0.0001);
}

// The report's figures against the written description, read back by its records and checked
// afresh with the engine the command reports with.
TEST(DesignCommand, ReportEqualsAnAnalysisOfTheWrittenDescription) {
  velmor::testing::ScratchDir dir;
  const CommandRun r = run({"--coupling", "3", "--branches", "2", "--band", "9.8:10.2", "--return-loss", "15", "--isolation", "15",
                     "--out", "two", "--threads", "2"});
  // Fatal on failure, because the reading below needs the files of a design that succeeded.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const design::testing::WrittenDescription d = design::testing::read_written_description("two/vlmdat.dat");
  std::vector<double> freqs;
  // Keeps only grid points strictly inside the band, then adds the two edges themselves. The
  // strict comparison stops an edge that is already on the grid from being counted twice.
  for (const double f : core::band_grid(d.band))
    if (f > 9.8e9 && f < 10.2e9) freqs.push_back(f);
  freqs.insert(freqs.begin(), 9.8e9);
  freqs.push_back(10.2e9);
  const auto converged = engines::make_converged_engine();
  design::HeldEngine engine(*converged, 1);
  // The 3 and the two 15s must stay equal to the options passed to the run above.
  const design::Requirements targets{3.0, 0.5, 15.0, 15.0};
  const design::BandPerformance p = design::assess(targets, engine.check(core::unfold(d.geometry), freqs).points);
  const std::string report = design::testing::file_text("two/design.txt");
  // Rounding to two decimals moves a figure by at most 0.005: 15.237 prints as 15.24, off by
  // 0.003. The extra 1e-9 absorbs floating-point error when a value lies right at that limit.
  const double printed = 0.005 + 1e-9;
  EXPECT_NEAR(design::testing::report_figure(report, "worst return loss"), p.worst_return_loss_db, printed);
  EXPECT_NEAR(design::testing::report_figure(report, "worst isolation"), p.worst_isolation_db, printed);
  EXPECT_NEAR(design::testing::report_figure(report, "coupling"), p.coupling_min_db, printed);
  // The coupling line holds a range, so its two numbers are compared separately. A missing label
  // reads as NaN, which no tolerance accepts.
  EXPECT_NEAR(design::testing::report_second_figure(report, "coupling"), p.coupling_max_db, printed);
  EXPECT_NEAR(design::testing::report_figure(report, "phase S13 - S14"), p.phase_difference_min_deg, printed);
  EXPECT_NEAR(design::testing::report_second_figure(report, "phase S13 - S14"), p.phase_difference_max_deg, printed);
}

// A design asked for a margin and a yield says both in design.txt, and a tolerance run of its folder
// (which takes the requirements the folder carries), with samples of its own, meets that yield.
TEST(DesignCommand, ADesignForAYieldMeetsItInItsOwnToleranceRun) {
  velmor::testing::ScratchDir dir;
  const CommandRun r = run({"--coupling", "3", "--branches", "2", "--band", "9.9:10.1", "--return-loss", "18",
                            "--isolation", "18", "--margin", "0.1", "--yield-sigma", "0.05", "--target-yield", "90",
                            "--yield-samples", "40", "--out", "yield", "--threads", "2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string report = design::testing::file_text("yield/design.txt");
  EXPECT_NE(report.find("  margin:              0.10 dB on every requirement"), std::string::npos) << report;
  EXPECT_NE(report.find("  yield:               at least 90.0 % under normal errors of sigma 0.0500 mm"), std::string::npos);
  EXPECT_NE(report.find("  estimated yield: "), std::string::npos) << report;
  // The 18 dB asked plus the 0.1 dB margin: the nominal design must clear both.
  EXPECT_GE(design::testing::report_figure(report, "worst return loss"), 18.1);

  ToleranceServices services;
  // Adapts the description reader to the form the tolerance command takes: geometry and band with
  // an empty message on success, empty values with the error's message on failure.
  services.read_description = [](const std::filesystem::path& p) {
    const auto d = description::read_named_description(p);
    return d ? DescriptionRead{d->geometry, d->band, ""} : DescriptionRead{{}, {}, d.error().message};
  };
  // Sigma matches the 0.05 the design was made for, while the seed and the 100 samples are set
  // here. No requirement is passed, so the 18.00 dB expected below has to come from the folder; it
  // is the limit without the margin.
  const char* args[] = {"tolerance", "--description", "yield/design.toml", "--sigma", "0.05", "--samples", "100",
                        "--seed", "11", "--threads", "2"};
  std::ostringstream out, err;
  ASSERT_EQ(run_tolerance_command(static_cast<int>(std::size(args)), args, services, out, err), 0) << err.str();
  // Off a terminal a slow run (a sanitized build) also reports its progress every few seconds;
  // nothing else may be said.
  std::istringstream said(err.str());
  // An empty error stream passes as well, since the loop then has no line to check.
  for (std::string line; std::getline(said, line);) {
    EXPECT_NE(line.find(" samples, "), std::string::npos) << line << ": the nominal design meets what its folder carries";
    EXPECT_EQ(line.find("warning"), std::string::npos) << line;
  }
  const std::string text = out.str();
  EXPECT_NE(text.find("return loss >= 18.00 dB"), std::string::npos) << text;
  double yield = 0.0;
  // The newline in the pattern ties the match to the start of a line, and 8 is the pattern's
  // length, so the scan begins at the percentage.
  ASSERT_EQ(std::sscanf(text.c_str() + text.find("\nyield: ") + 8, "%lf", &yield), 1) << text;
  EXPECT_GE(yield, 90.0) << text;
}

TEST(DesignCommand, GuidesByTheirEiaNames) {
  velmor::testing::ScratchDir dir;
  // WR-91 has the shape of a guide name but must be refused, with a message that shows a valid
  // one.
  const CommandRun wrong = run({"--coupling", "3", "--branches", "4", "--band", "8.5:11.5", "--guide", "WR-91"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("an EIA guide name such as WR-90"), std::string::npos) << wrong.err;
  const CommandRun help = run({"--help"});
  EXPECT_NE(help.out.find("WR-10"), std::string::npos);
  EXPECT_NE(help.out.find("5 % of the port guide's height"), std::string::npos) << help.out;
  // WR-10 by name, with the minimum feature of its size: the narrow X-band coupler scaled by 9
  const CommandRun wr10 = run({"--coupling", "3", "--branches", "2", "--band", "88.2:91.8", "--guide", "WR-10", "--out",
                               "wr10", "--threads", "2"});
  EXPECT_EQ(wr10.status, 0) << wr10.out << wr10.err;
  const std::string report = design::testing::file_text("wr10/design.txt");
  // 22.86 mm / 9 = 2.54 mm, and the band scales the other way: 9.8:10.2 GHz times 9 is 88.2:91.8.
  EXPECT_NE(report.find("port guide:          2.5400 x 1.2700 mm"), std::string::npos) << report;
  // 5 % of the 1.27 mm height is 0.0635 mm; the figure expected is the 0.06 mm just below it.
  EXPECT_NE(report.find("min feature:         0.0600 mm"), std::string::npos) << report;
}

}  // namespace
}  // namespace velmor::app
