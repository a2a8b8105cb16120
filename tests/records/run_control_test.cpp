// Opening, closing and ending a run: the stop line, the floating-point traps, result files
// cut at their first write, and write failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

class RunControl : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(RunControl, StopLineFollowsThePendingLineEndAndEndsWithTwoMore) {
  const CapturedRun run = capture_run([] {
    write_formatted(console(), "(' done')");
    stop_run();
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "done\r\nStop - Program terminated.\r\n\r\n");
  EXPECT_EQ(run.errors, "");
}

TEST_F(RunControl, StopWithoutConsoleOutputWritesOnlyTheStopLine) {
  const CapturedRun run = capture_run([] { stop_run(); });
  EXPECT_EQ(run.console, "Stop - Program terminated.\r\n");
}

TEST_F(RunControl, ExistingResultFileIsCutAtItsFirstWriteOnly) {
  write_file("kept.dat", "old contents\r\n");
  write_file("rewritten.dat", "old contents that are longer than the new ones\r\n");
  capture_run([] {
    open_unit(2, "kept.dat");
    RecordUnit& out = open_unit(3, "rewritten.dat");
    write_formatted(out, "(' new')");
    stop_run();
  });
  EXPECT_EQ(read_file("kept.dat"), "old contents\r\n");
  EXPECT_EQ(read_file("rewritten.dat"), " new\r\n");
}

TEST_F(RunControl, ClosingAUnitNeverOpenedDoesNothing) {
  const CapturedRun run = capture_run([] {
    close_unit(4);
    RecordUnit& out = open_unit(2, "out.dat");
    write_formatted(out, "(' a')");
    close_unit(2);
    close_unit(2);
    stop_run();
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file("out.dat"), " a\r\n");
}

// Floating-point events that trap, each computed from values the compiler cannot see.
volatile float zero = 0.0f;
volatile float huge = 3.0e38f;
volatile float minus_one = -1.0f;

struct TrapCase {
  void (*event)();
  const char* description;
};

TEST_F(RunControl, FloatingPointTrapEndsTheRunThroughTheFailurePath) {
  const TrapCase cases[] = {
      {[] { volatile float r = 1.0f / zero; (void)r; }, "division by zero"},
      {[] { volatile float r = huge * 10.0f; (void)r; }, "overflow"},
      {[] { volatile double r = std::sqrt(double(minus_one)); (void)r; }, "invalid operation"},
  };
  for (const TrapCase& c : cases) {
    const CapturedRun run = capture_run([&] {
      RecordUnit& out = open_unit(2, "out.dat");
      write_formatted(out, "(' kept')");
      write_formatted(console(), "(' working')");
      c.event();
      write_formatted(out, "(' never')");
    });
    EXPECT_EQ(run.status, 1) << c.description;
    EXPECT_NE(run.errors.find(c.description), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.rfind("\r\nrun-time error M", 0), 0u) << run.errors;
    EXPECT_EQ(run.console, "working\r\n");
    EXPECT_EQ(read_file("out.dat"), " kept\r\n");
  }
}

TEST_F(RunControl, TrapReportNamesWhatWasBeingComputed) {
  const CapturedRun run = capture_run([] {
    set_trap_context("while computing the network at f =", 10.5f, " GHz");
    volatile float r = 1.0f / zero;
    (void)r;
  });
  EXPECT_EQ(run.errors,
            "\r\nrun-time error M6103: MATH\r\n- floating-point error: division by zero while computing the "
            "network at f = .105000E+02 GHz\r\n");
}

TEST_F(RunControl, TrapsAreArmedOnlyDuringTheRun) {
  capture_run([] { stop_run(); });
  volatile float r = 1.0f / zero;  // outside a run: an infinity, no trap
  EXPECT_TRUE(std::isinf(r));
}

TEST_F(RunControl, UnderflowAndInexactResultsStayQuiet) {
  const CapturedRun run = capture_run([] {
    volatile float tiny = 1.0e-30f;
    volatile float r = tiny * tiny;
    volatile double e = std::exp(-1000.0);
    (void)r;
    (void)e;
    stop_run();
  });
  EXPECT_EQ(run.status, 0);
}

TEST_F(RunControl, RecordBeyondTheFileLimitFailsWithSixSixOhOne) {
  const CapturedRun run = capture_run([] {
    RecordUnit& out = open_unit(2, "out.dat");
    write_formatted(out, "(1000X,'x',\\\\)");
    write_formatted(out, "(' ',E12.6,E12.6)", {1.0f, 2.0f});
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors.rfind("\r\nrun-time error F6601: WRITE(out.dat)\r\n- ", 0), 0u) << run.errors;
}

TEST_F(RunControl, ResultFileInAReadOnlyFolderIsAFailureNotASilentSuccess) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  write_file("vlmdat.dat", "4\n");
  chmod(".", 0555);
  const CapturedRun run = capture_run([] {
    open_unit(1, "vlmdat.dat");
    open_unit(2, "vlms_db.dat");
    stop_run();
  });
  chmod(".", 0755);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("OPEN(vlms_db.dat)"), std::string::npos) << run.errors;
}

TEST_F(RunControl, ReadOnlyResultFileFailsAtItsFirstWrite) {
  write_file("out.dat", "old\r\n");
  chmod("out.dat", 0444);
  const CapturedRun run = capture_run([] {
    RecordUnit& out = open_unit(2, "out.dat");
    write_formatted(out, "(' new')");
    stop_run();
  });
  if (geteuid() == 0) {
    EXPECT_EQ(run.status, 0);
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("WRITE(out.dat)"), std::string::npos) << run.errors;
  EXPECT_EQ(read_file("out.dat"), "old\r\n");
}

TEST_F(RunControl, ConsoleThatCannotBeWrittenIsReportedAtTheEndWithStatusOne) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  FILE* errors = tmpfile();
  ASSERT_NE(errors, nullptr);
  RunStreams streams;
  streams.console_fd = full;
  streams.error_fd = fileno(errors);
  const int status = run_program(
      [] {
        RecordUnit& out = open_unit(2, "out.dat");
        write_formatted(console(), "(' transcript')");
        write_formatted(out, "(' result')");
        stop_run();
      },
      streams);
  close(full);
  rewind(errors);
  char report[256] = {};
  const std::size_t length = fread(report, 1, sizeof report - 1, errors);
  fclose(errors);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::string(report, length).rfind("\r\nrun-time error F6600: WRITE(CON)\r\n- ", 0), 0u) << report;
  EXPECT_EQ(read_file("out.dat"), " result\r\n") << "the result files are still written";
}

}  // namespace
}  // namespace velmor::records
