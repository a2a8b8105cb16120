// A result file that cannot be written ends the run with a WRITE or OPEN failure report and
// exit status 1, never with a silent success; the other result file keeps everything written
// to it. Tests run as root here, where permission bits do not bind: a result file that is a
// link to /dev/full (every write fails with "no space left", whoever writes) and a folder in
// place of a file fail for every user.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "coupler/driver/run_analysis.hpp"
#include "tests/driver/run_fixture.hpp"
#include "tests/support/anonymous_file.hpp"
#include "tests/support/captured_run.hpp"

namespace velmor::testing {
namespace {

const std::string X_BAND =
    "4\n0.02286\n0.0150\n0.01016\n0.0080\n0.0075\n0.010\n0.011\n0.0115\n0.0030\n0.0045\n8.2\n12.4\n0.1\n";
constexpr std::size_t DATA_RECORD_BYTES = 79 + 2;
constexpr std::size_t X_BAND_POINTS = 43;

std::size_t data_record_count(const std::string& results) {
  const std::string header_end = "freq.(GHz)\r\n\r\n";
  const std::size_t at = results.find(header_end);
  if (at == std::string::npos) return 0;
  return (results.size() - at - header_end.size()) / DATA_RECORD_BYTES;
}

// The report's first two lines, and exactly one line of description after them.
void expect_report(const std::string& errors, const std::string& head) {
  EXPECT_TRUE(starts_with(errors, "\r\nrun-time error " + head + "\r\n- ")) << errors;
  EXPECT_EQ(errors.find("\r\n", head.size() + 20), errors.size() - 2) << errors;
}

class ResultFileFailure : public WholeRun {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  }
  static void full_device_as(const char* name) { std::filesystem::create_symlink("/dev/full", name); }
};

TEST_F(ResultFileFailure, LinearResultsOnAFullDeviceFailAtTheirFinalFlush) {
  full_device_as("vlms.dat");
  const RunOutput out = run_on(X_BAND);
  EXPECT_EQ(out.status, 1);
  expect_report(out.errors, "F6600: WRITE(vlms.dat)");
  EXPECT_EQ(data_record_count(out.db), X_BAND_POINTS) << "the dB results are complete";
  EXPECT_TRUE(out.db.ends_with(" .124000E+02\r\n"));
  // The run ends at the failed close: the closing message is out, the stop line is not.
  EXPECT_TRUE(out.console.ends_with("\r\n(phases are in degrees)\r\n")) << out.console;
}

TEST_F(ResultFileFailure, DbResultsOnAFullDeviceFailWhileTheLinearResultsAreStillClosedWhole) {
  full_device_as("vlms_db.dat");
  const RunOutput out = run_on(X_BAND);
  EXPECT_EQ(out.status, 1);
  expect_report(out.errors, "F6600: WRITE(vlms_db.dat)");
  EXPECT_EQ(data_record_count(out.linear), X_BAND_POINTS);
  EXPECT_TRUE(out.linear.ends_with(" .124000E+02\r\n"));
  EXPECT_EQ(out.console.find("Stop - Program terminated."), std::string::npos);
}

TEST_F(ResultFileFailure, FailureWhileTheSweepRunsEndsTheRunThere) {
  // 4201 points at 1 MHz: the buffered linear results reach the device long before the end.
  full_device_as("vlms.dat");
  const RunOutput out = run_on(X_BAND.substr(0, X_BAND.size() - 4) + "0.001\n");
  EXPECT_EQ(out.status, 1);
  expect_report(out.errors, "F6600: WRITE(vlms.dat)");
  EXPECT_GT(data_record_count(out.db), 0u);
  EXPECT_LT(data_record_count(out.db), 4201u);
  EXPECT_EQ(out.console.find("output data are contained in"), std::string::npos);
}

TEST_F(ResultFileFailure, RefusedDescriptionWithAnUnwritableResultFileIsNoSuccessEither) {
  // The orderly stop comes first; the results written until then cannot be flushed.
  full_device_as("vlms.dat");
  const RunOutput out = run_on("12\n");
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.console.ends_with("\r\nStop - Program terminated.\r\n\r\n")) << out.console;
  const std::string refusal = "\r\nERROR: branch number greater than 11 (see users manual\r\n";
  ASSERT_TRUE(starts_with(out.errors, refusal)) << out.errors;
  expect_report(out.errors.substr(refusal.size()), "F6600: WRITE(vlms.dat)");
}

TEST_F(ResultFileFailure, FolderInPlaceOfAFileFailsAtItsOpening) {
  const struct {
    const char* folder;
    bool db_opened;  // opened before the folder, created empty
  } cases[] = {{"vlms_db.dat", false}, {"vlms.dat", true}, {"vlmdat.dat", false}};
  for (const auto& c : cases) {
    std::filesystem::remove_all("vlmdat.dat");
    std::filesystem::remove_all("vlms_db.dat");
    std::filesystem::remove_all("vlms.dat");
    std::filesystem::create_directory(c.folder);
    if (std::string(c.folder) != "vlmdat.dat") write_file("vlmdat.dat", X_BAND);
    const RunOutput out = run_here();
    EXPECT_EQ(out.status, 1) << c.folder;
    expect_report(out.errors, std::string("F6400: OPEN(") + c.folder + ")");
    EXPECT_EQ(out.console, "") << c.folder << ": nothing is written before the files are open";
    EXPECT_EQ(std::filesystem::is_regular_file("vlms_db.dat"), c.db_opened) << c.folder;
    if (c.db_opened) {
      EXPECT_EQ(out.db, "") << c.folder;
    }
  }
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

// A whole run in a folder the running user cannot write, in a child process that gives up the
// superuser's rights first (permission bits do not bind the superuser).
TEST(ResultFileOpening, ReadOnlyFolderIsReportedWithItsRealCause) {
  ScratchDir dir;
  std::filesystem::create_directory("read_only");
  write_file("read_only/vlmdat.dat", X_BAND);
  std::filesystem::permissions("read_only", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  records::RunStreams streams;
  streams.console_fd = anonymous_file();
  streams.error_fd = anonymous_file();
  streams.directory_fd = ::open("read_only", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
    ::_exit(run_analysis(streams, nullptr));
  }
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  ::close(streams.directory_fd);
  drain(streams.console_fd);
  const std::string errors = drain(streams.error_fd);
  ASSERT_TRUE(WIFEXITED(wait_status));
  if (WEXITSTATUS(wait_status) == 125) GTEST_SKIP() << "cannot give up the superuser's rights";
  EXPECT_EQ(WEXITSTATUS(wait_status), 1);
  EXPECT_EQ(errors, "\r\nrun-time error F6400: OPEN(vlms_db.dat)\r\n- cannot open the file: Permission denied\r\n");
  std::filesystem::permissions("read_only", std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

}  // namespace
}  // namespace velmor::testing
