// The velmor command line: a bare run is unchanged by any option, wrong options end with status 2
// and a message before anything runs, --version and --help, --dir, and what a run that ends
// before its last point leaves in the extra outputs.

#include <string>
#include <vector>

#include "tests/export/export_fixture.hpp"
#include "tests/export/exported_files.hpp"

namespace velmor::testing {
namespace {

const std::vector<std::string> ALL_OUTPUTS = {"--touchstone", "coupler.s4p", "--touchstone-format", "DB",
                                              "--csv",        "coupler.csv", "--plot",               "coupler.svg"};

class CommandLine : public ExportFixture {
 protected:
  // A bare run in the folder "bare" on the description.
  ProcessResult bare_run(const std::string& description, std::string& linear, std::string& db) {
    std::filesystem::create_directories("bare");
    write_file("bare/vlmdat.dat", description);
    const ProcessResult r = run_velmor({}, "bare");
    linear = read_if_there("bare/vlms.dat");
    db = read_if_there("bare/vlms_db.dat");
    return r;
  }
};

TEST_F(CommandLine, OptionsLeaveTheLegacyFilesTranscriptAndStatusOfABareRunUnchanged) {
  const std::string refused = "12\n";
  const std::string below_cut_off = x_band("6.0", "8.0", "0.1");
  const std::string cut_short = "4\n0.02286\n0.0150\n0.01016\n";  // a failed read
  for (const std::string& description : {WHOLE_BAND, ACROSS_THE_BAND, refused, below_cut_off, cut_short}) {
    std::string linear, db;
    const ProcessResult bare = bare_run(description, linear, db);
    const ExportedRun with = run_in_folder(description, ALL_OUTPUTS);
    EXPECT_EQ(with.run.status, bare.status) << description;
    EXPECT_EQ(with.run.out, bare.out) << description;
    EXPECT_EQ(with.linear, linear) << description;
    EXPECT_EQ(with.db, db) << description;
    EXPECT_TRUE(with.run.err.starts_with(bare.err)) << "the run's own report comes first:\n" << with.run.err;
    EXPECT_FALSE(linear.empty());
  }
}

TEST_F(CommandLine, ARunEndedBeforeTheSweepLeavesTheExtraOutputsEmptyAndSaysSo) {
  const ExportedRun run = run_in_folder("12\n", ALL_OUTPUTS);  // more than eleven branches
  EXPECT_EQ(run.run.status, 1);
  EXPECT_NE(run.run.err.find("coupler.s4p, coupler.csv and coupler.svg hold no points"), std::string::npos)
      << run.run.err;
  for (const char* name : {"coupler.s4p", "coupler.csv", "coupler.svg"}) {
    EXPECT_TRUE(file_exists(name)) << name;
    EXPECT_EQ(read_file(name), "") << name;
  }
}

TEST_F(CommandLine, AWrongCommandLineEndsWithStatus2AndAMessageBeforeAnythingRuns) {
  std::filesystem::create_directories("coupler");
  write_file("coupler/vlmdat.dat", WHOLE_BAND);
  write_file("vlmdat.dat", WHOLE_BAND);
  const std::vector<std::vector<std::string>> wrong = {
      {"--bogus"},
      {"coupler"},                                          // no arguments beyond the options
      {"--touchstone"},                                     // no file named
      {"--csv", ""},                                        // an empty name
      {"--touchstone", "a.s4p", "--touchstone-format", "XY"},
      {"--touchstone-format", "RI"},                        // a format without the file
      {"--dir", "no-such-folder"},
      {"--dir", "coupler", "--csv", "coupler/vlms.dat"},    // would overwrite a result file
      {"--csv", "vlmdat.dat"},                              // or the description
      {"--csv", "same.out", "--plot", "same.out"},          // or another extra output
      {"--plot", "no-such-folder/plot.svg"},                // cannot be created
  };
  for (const auto& args : wrong) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    const ProcessResult r = run_velmor(args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_TRUE(r.err.starts_with("velmor: ")) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_FALSE(file_exists("vlms.dat") || file_exists("coupler/vlms.dat")) << shown << ": nothing may run";
  }
}

TEST_F(CommandLine, AnExtraOutputThatCannotBeWrittenMakesTheStatus1) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write_file("vlmdat.dat", WHOLE_BAND);
  const ProcessResult run = run_velmor({"--csv", "/dev/full"});  // every write fails: no space left
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("velmor: cannot write the CSV file /dev/full: No space left on device"), std::string::npos)
      << run.err;
  EXPECT_EQ(read_data_records(read_file("vlms.dat")).size(), 43u) << "the run itself is complete";
}

TEST_F(CommandLine, VersionAndHelpPrintAndEnd) {
  const ProcessResult version = run_velmor({"--version"});
  EXPECT_EQ(version.status, 0);
  // The version, then the vector unit the engines run on.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "velmor " VELMOR_VERSION "\n");
  EXPECT_EQ(version.out.find("\nvector unit: "), version.out.find('\n')) << version.out;
  const ProcessResult help = run_velmor({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--help", "--version", "--dir", "--touchstone", "--touchstone-format", "--csv", "--plot"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_FALSE(file_exists("vlms.dat"));
}

TEST_F(CommandLine, DirRunsOnTheDescriptionOfAnotherFolderAndWritesTheResultsThere) {
  const ExportedRun run = run_in_folder(WHOLE_BAND, {});
  EXPECT_EQ(run.run.status, 0) << run.run.err;
  EXPECT_EQ(run.run.err, "");
  EXPECT_NE(run.db.find(" input data from file VLMDAT.DAT:"), std::string::npos);
  EXPECT_EQ(read_data_records(run.linear).size(), 43u);
  EXPECT_FALSE(file_exists("vlms.dat") || file_exists("vlms_db.dat") || file_exists("vlmdat.dat"));
}

}  // namespace
}  // namespace velmor::testing
