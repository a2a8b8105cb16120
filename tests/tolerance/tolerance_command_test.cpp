// velmor tolerance: a run writes its three files beside the description, and every wrong option
// or value is refused with its reason and status 2.
#include "app/tolerance_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "coupler/tolerance/tolerance_report.hpp"
#include "tests/support/legacy_couplers.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/tolerance/tolerance_fixtures.hpp"

namespace velmor::app {
namespace {

// Calls run_tolerance_command in process and checks its status, both output streams and the files
// it leaves. The run helper stands between each test and the command: it supplies a reader that
// answers by file name and an engine factory that returns ideal lines, then packs what came back
// into a Ran. Tests work in a ScratchDir with relative paths, so files written by hand and files
// written by the command meet in one folder. The description files can stay empty because the
// reader never opens them, but they have to exist: a missing one is refused as a wrong option.
core::Geometry four_branch_quarter() { return velmor::testing::x_band_4_branch(); }

struct Ran {
  int status;
  std::string out, err;
  std::string read_path;  // the description the command asked for
  // Empty in two cases: the engine was asked for without an accuracy, or it was never asked for.
  std::optional<double> accuracy;
};

// Takes the arguments by value, so putting the command name in front leaves the caller's list,
// such as a table row, unchanged.
Ran run(std::vector<const char*> args) {
  // Both lambdas below write into r by reference, so it has to be declared before them and outlive
  // the command's call.
  Ran r{};
  ToleranceServices services;
  services.read_description = [&](const std::filesystem::path& p) {
    r.read_path = p.string();
    // The file name alone picks the answer, whatever the folder: an error text, a very fine sweep,
    // or the ordinary one of 5 points.
    if (p.filename() == "unreadable.dat") return DescriptionRead{{}, {}, "cannot read the branch count"};
    // 9 to 11 GHz by 1e5 Hz is 2e9 / 1e5 + 1 = 20001 points, which the limit on samples x points
    // needs.
    if (p.filename() == "fine.dat") return DescriptionRead{four_branch_quarter(), {9e9, 11e9, 1e5}, ""};
    return DescriptionRead{four_branch_quarter(), {9e9, 11e9, 0.5e9}, ""};
  };
  services.make_engine = [&](const core::Geometry&, std::optional<double> accuracy) {
    r.accuracy = accuracy;
    return core::Expected<tolerance::SampleEvaluator>(
        tolerance::SampleEvaluator{tolerance::testing::ideal_evaluator, "ideal transmission lines"});
  };
  // The command name takes the place of argv[0]. Insert before taking size() and data(), since the
  // insertion can move the array.
  args.insert(args.begin(), "tolerance");
  std::ostringstream out, err;
  r.status = run_tolerance_command(static_cast<int>(args.size()), args.data(), services, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(ToleranceCommand, WritesTheReportAndItsFilesBesideTheDescription) {
  velmor::testing::ScratchDir scratch;
  std::filesystem::create_directory("part");
  velmor::testing::write_file("part/vlmdat.dat", "");
  // 5 dB, 3 dB and 40 dB are loose limits; the test looks at the form of the report and the files,
  // not at a particular yield.
  const Ran r = run({"--dir", "part", "--sigma", "0.02", "--samples", "30", "--seed", "7", "--threads", "3",
                     "--return-loss", "5", "--isolation", "3", "--balance", "40"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << r.out;  // no terminal: no progress line
  // --dir names a folder only; the command adds vlmdat.dat itself.
  EXPECT_EQ(r.read_path, "part/vlmdat.dat");
  EXPECT_FALSE(r.accuracy.has_value());
  EXPECT_NE(r.out.find("\nyield: "), std::string::npos);
  EXPECT_NE(r.out.find("30 samples)"), std::string::npos);
  EXPECT_NE(r.out.find("perturbation:  normal, sigma 0.0200 mm"), std::string::npos);
  EXPECT_NE(r.out.find("seed:          7"), std::string::npos);
  // The report file holds exactly the text printed, so a line sent to only one of them fails here.
  EXPECT_EQ(velmor::testing::read_file("part/tolerance.txt"), r.out);
  EXPECT_TRUE(velmor::testing::file_exists("part/tolerance.svg"));
  const std::string csv = velmor::testing::read_file("part/tolerance.csv");
  // One header and 30 samples. Counting line ends works as long as no quoted reason contains one.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 31);

  // The same seed on one thread: the same table.
  const Ran again =
      run({"--description", "part/vlmdat.dat", "--sigma", "0.02", "--samples", "30", "--seed", "7", "--threads", "1",
           "--return-loss", "5", "--isolation", "3", "--balance", "40", "--accuracy", "1e-4"});
  ASSERT_EQ(again.status, 0) << again.err;
  // This run has overwritten the first one's file, hence the copy held in csv. The added
  // --accuracy cannot alter the table, because the engine factory of run only records it.
  EXPECT_EQ(velmor::testing::read_file("part/tolerance.csv"), csv);
  EXPECT_EQ(again.accuracy, std::optional<double>(1e-4));
}

TEST(ToleranceCommand, BandOfTheRequirementsNarrowsTheDescriptionsSweep) {
  velmor::testing::ScratchDir scratch;
  velmor::testing::write_file("vlmdat.dat", "");
  // The description sweeps 9 ... 11 GHz by 0.5 GHz: 5 points; the band 9.5 ... 10.5 GHz keeps 3.
  const Ran r = run({"--sigma", "0.01", "--samples", "5", "--band", "9.5:10.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both ends of the band count: 9.5, 10.0 and 10.5 GHz stay.
  EXPECT_NE(r.out.find("band:          9.5000 - 10.5000 GHz, 3 points"), std::string::npos) << r.out;
}

TEST(ToleranceCommand, ADesignFolderGivesItsRequirementsAndOptionsOverrideThem) {
  velmor::testing::ScratchDir scratch;
  std::filesystem::create_directory("part");
  velmor::testing::write_file("part/vlmdat.dat", "");
  // Ten lines long, which the line number expected in the last part of this test depends on.
  const std::string quarter =
      "branches = 1\na = \"22.86 mm\"\nt = \"9 mm\"\nb = [\"10.16 mm\"]\nl = [\"40 mm\"]\nh = [\"4 mm\"]\n"
      "[band]\nstart = \"9 GHz\"\nstop = \"11 GHz\"\nstep = \"500 MHz\"\n";
  velmor::testing::write_file("part/design.toml",
                              quarter +
                                  "[requirements]\ncoupling = \"3 dB\"\nbalance = \"40 dB\"\nreturn_loss = \"5 dB\"\n"
                                  "isolation = \"3 dB\"\nband = [\"9.5 GHz\", \"10.5 GHz\"]\n");
  const Ran carried = run({"--dir", "part", "--sigma", "0.001", "--samples", "4"});
  ASSERT_EQ(carried.status, 0) << carried.err;
  // The balance of 40 dB appears as the tolerance on either side of the 3 dB coupling.
  EXPECT_NE(carried.out.find("requirements: coupling 3.00 +/- 40.00 dB, return loss >= 5.00 dB, isolation >= 3.00 dB\n"
                             "               (requirements and band from the [requirements] of part/design.toml)\n"),
            std::string::npos)
      << carried.out;
  EXPECT_NE(carried.out.find("band:          9.5000 - 10.5000 GHz, 3 points"), std::string::npos) << carried.out;
  EXPECT_EQ(carried.err, "") << "the nominal design meets what it carries";

  // An option given wins, the report says which, and a nominal design that fails is warned of.
  const Ran overridden = run({"--dir", "part", "--sigma", "0.001", "--samples", "4", "--return-loss", "70"});
  // Failing the requirements is a result, not an error: the status stays 0 and the warning goes to
  // the error stream.
  ASSERT_EQ(overridden.status, 0) << overridden.err;
  EXPECT_NE(overridden.out.find("return loss >= 70.00 dB"), std::string::npos) << overridden.out;
  EXPECT_NE(overridden.out.find("; given on the command line: --return-loss)"), std::string::npos) << overridden.out;
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the warning.
  EXPECT_EQ(overridden.err.rfind("velmor tolerance: warning: the nominal design itself fails the requirements", 0), 0u)
      << overridden.err;

  // A wrong table is named with its line, and nothing runs.
  velmor::testing::write_file("part/design.toml", quarter + "[requirements]\ncoupling = 3\n");
  const Ran wrong = run({"--dir", "part", "--sigma", "0.001", "--samples", "4"});
  // Wrong contents of a file give status 1; status 2 is kept for wrong options and values.
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("part/design.toml, line 12: requirements.coupling = 3 has no unit"), std::string::npos)
      << wrong.err;
}

TEST(ToleranceCommand, RefusesWrongOptionsWithTheirReasonAndStatus2) {
  velmor::testing::ScratchDir scratch;
  velmor::testing::write_file("vlmdat.dat", "");
  velmor::testing::write_file("fine.dat", "");
  struct Row {
    std::vector<const char*> args;
    const char* reason;  // part of the message
  };
  // Most rows keep a valid --sigma, so the complaint comes from the option under test and not from
  // a missing spread. The band rows lean on the port guide: its cut-off is 6.557 GHz and the next
  // mode starts at twice that, about 13.11 GHz, so 5:9 is too low and 9:13.2 too high. The last
  // row asks for 1001 x 20001 = 20021001 point evaluations.
  const Row table[] = {
      {{}, "give the spread of the dimensions with --sigma MM or --uniform MM"},
      {{"--sigma", "0.01", "--uniform", "0.01"}, "excludes --uniform"},
      {{"--sigma", "-0.01"}, "--sigma: -0.01 is out of range: give a value from 0 to 10 mm"},
      {{"--uniform", "ten"}, "--uniform: 'ten' is not a number"},
      {{"--sigma", "inf"}, "--sigma: inf is not a finite number"},
      {{"--sigma", "0.01", "--samples", "0"}, "--samples: 0 is out of range: give a whole number from 1 to 1000000"},
      {{"--sigma", "0.01", "--samples", "many"}, "--samples"},
      {{"--sigma", "0.01", "--threads", "0"}, "--threads: 0 is out of range: give a whole number from 1 to 4096"},
      {{"--sigma", "0.01", "--seed", "-3"}, "--seed: '-3' is not a whole number; give a whole number from 0 to 18446744073709551615"},
      {{"--sigma", "0.01", "--accuracy", "0"}, "--accuracy: 0 is out of range: give a value from 1e-09 to 0.1"},
      {{"--sigma", "0.01", "--coupling", "-3"}, "--coupling: -3 is out of range: give a value from 0.01 to 60 dB"},
      {{"--sigma", "0.01", "--dir", "no/such/folder"}, "--dir"},
      {{"--sigma", "0.01", "--description", "missing.dat"}, "--description"},
      {{"--sigma", "0.01", "--dir", ".", "--description", "vlmdat.dat"}, "excludes"},
      {{"--sigma", "0.01", "--colour", "red"}, "--colour"},
      {{"--sigma", "0.01", "--band", "11:9"}, "--band: '11:9': F1:F2 in GHz with 0 < F1 < F2 is needed"},
      {{"--sigma", "0.01", "--band", "9.5"}, "--band"},
      {{"--sigma", "0.01", "--coupling", "1e100"}, "--coupling: 1e100 is out of range"},
      {{"--sigma", "0.01", "--coupling", "nan"}, "--coupling: nan is not a finite number"},
      {{"--sigma", "0.01", "--band", "0.000000001:1000000000"}, "--band: the band 1e-09:1000000000 GHz leaves the single-mode range"},
      {{"--sigma", "0.01", "--band", "5:9"}, "leaves the single-mode range of the port guide, 6.557"},
      {{"--sigma", "0.01", "--band", "9:13.2"}, "leaves the single-mode range"},
      {{"--sigma", "0.01", "--samples", "1001", "--description", "fine.dat"},
       "samples x points (--samples 1001 over 20001 points of the band) is beyond the limit"},
  };
  for (const Row& row : table) {
    const Ran r = run(row.args);
    std::string shown;
    // Joins the arguments so that a failure names its row.
    for (const char* a : row.args) shown += std::string(a) + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("velmor tolerance: ", 0), 0u) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    // All rows share one folder, so a report left by one row would also fail the rows after it.
    EXPECT_FALSE(velmor::testing::file_exists(tolerance::REPORT_FILE)) << shown;
  }
}

TEST(ToleranceCommand, AnUnreadableDescriptionIsStatus1AndHelpIsStatus0) {
  velmor::testing::ScratchDir scratch;
  velmor::testing::write_file("unreadable.dat", "");
  const Ran r = run({"--description", "unreadable.dat", "--sigma", "0.01"});
  EXPECT_EQ(r.status, 1);
  // Compared whole: the command's prefix, the path as given, the reader's own text and one line
  // end.
  EXPECT_EQ(r.err, "velmor tolerance: unreadable.dat: cannot read the branch count\n");
  // No spread is given, yet the status is 0: help is answered before the demand for --sigma or
  // --uniform.
  const Ran help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--sigma MM"), std::string::npos);
}

}  // namespace
}  // namespace velmor::app
