// Opening, closing and ending a run: the stop line, the floating-point faults, result files
// cut at their first write, and write failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cfenv>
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

// Checks how a run ends and what it leaves behind: its status, the console text, the error report
// and the result files. Most tests hand capture_run a lambda that opens units, writes and stops,
// and inspect the outcome once the run is over. A run's first failure or stop is final, so
// statements placed after it are there to show that they have no effect. Files are named relative
// to the scratch folder that each test gets from the fixture.
class RunControl : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(RunControl, StopLineFollowsThePendingLineEndAndEndsWithTwoMore) {
  const CapturedRun run = capture_run([](records::RecordEngine& engine) {
    write_formatted(engine.console(), "(' done')");
    engine.stop_run();
  });
  EXPECT_EQ(run.status, 0);
  // The leading blank of ' done' is carriage control and is not shown. Its line end stays pending
  // until the stop line needs a new line.
  EXPECT_EQ(run.console, "done\r\nStop - Program terminated.\r\n\r\n");
  EXPECT_EQ(run.errors, "");
}

// A run ends once: the statement that fails returns the error it ended with, and so does every
// later one, which takes and writes nothing (no second report, no stop line).
TEST_F(RunControl, AFailureEndsTheRunAndEveryLaterStatementReturnsIt) {
  // The second record is a valid 2.5, so `second` would change if the later read still took
  // anything.
  write_file("in.dat", "x\n2.5\n");
  float first = 7.0f, second = 7.0f;
  core::Status failed, read_after, written_after, stopped_after;
  const CapturedRun run = capture_run([&](records::RecordEngine& engine) {
    RecordUnit& in = engine.open_unit(1, "in.dat");
    write_formatted(engine.console(), "(' before')");
    failed = read_free_real(in, first, "a");
    read_after = read_free_real(in, second, "b");
    written_after = write_formatted(engine.console(), "(' after')");
    stopped_after = engine.stop_run();
  });
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, core::ErrorCode::invalid_argument);
  EXPECT_NE(failed.error().message.find("invalid real"), std::string::npos) << failed.error().message;
  EXPECT_EQ(first, 7.0f);
  EXPECT_EQ(second, 7.0f);
  // The later statements must repeat the first error's message, not make up one of their own.
  for (const core::Status* later : {&read_after, &written_after, &stopped_after}) {
    ASSERT_FALSE(*later);
    EXPECT_EQ(later->error().message, failed.error().message);
  }
  EXPECT_EQ(run.console, "before\r\n");
  // First and last occurrence coincide only if the report was not written twice.
  EXPECT_EQ(run.errors.find("run-time error"), run.errors.rfind("run-time error")) << run.errors;
}

TEST_F(RunControl, AnEarlyStopReturnsItsReasonAndTheOrderlyStopSuccess) {
  core::Status early, after, orderly;
  const CapturedRun stopped = capture_run([&](records::RecordEngine& engine) {
    // A stop with a reason still prints the stop line, but it hands the reason back as its error
    // and passes it on to the write that follows. The plain stop_run() below returns success.
    early = engine.stop_run(1, core::Error{core::ErrorCode::cancelled, "interrupted", "", 0});
    after = write_formatted(engine.console(), "(' after')");
  });
  EXPECT_EQ(stopped.status, 1);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, core::ErrorCode::cancelled);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "interrupted");
  EXPECT_EQ(stopped.console, "Stop - Program terminated.\r\n");
  const CapturedRun complete = capture_run([&](records::RecordEngine& engine) { orderly = engine.stop_run(); });
  EXPECT_EQ(complete.status, 0);
  EXPECT_TRUE(orderly);
}

TEST_F(RunControl, StopWithoutConsoleOutputWritesOnlyTheStopLine) {
  const CapturedRun run = capture_run([](records::RecordEngine& engine) { engine.stop_run(); });
  EXPECT_EQ(run.console, "Stop - Program terminated.\r\n");
}

TEST_F(RunControl, ExistingResultFileIsCutAtItsFirstWriteOnly) {
  write_file("kept.dat", "old contents\r\n");
  // The old text is longer than the new record, so a write that only overwrote the start would
  // leave a visible tail. kept.dat is opened but not written, and so must keep its contents.
  write_file("rewritten.dat", "old contents that are longer than the new ones\r\n");
  capture_run([](records::RecordEngine& engine) {
    engine.open_unit(2, "kept.dat");
    RecordUnit& out = engine.open_unit(3, "rewritten.dat");
    write_formatted(out, "(' new')");
    engine.stop_run();
  });
  EXPECT_EQ(read_file("kept.dat"), "old contents\r\n");
  EXPECT_EQ(read_file("rewritten.dat"), " new\r\n");
}

TEST_F(RunControl, ClosingAUnitNeverOpenedDoesNothing) {
  const CapturedRun run = capture_run([](records::RecordEngine& engine) {
    // Unit 4 was never opened, and unit 2 is closed twice below; neither may turn into a failure
    // or touch what out.dat already holds.
    engine.close_unit(4);
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, "(' a')");
    engine.close_unit(2);
    engine.close_unit(2);
    engine.stop_run();
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file("out.dat"), " a\r\n");
}

// Floating-point events, each computed from values the compiler cannot see. They raise their
// flag and leave an infinity or a NaN; nothing traps.
volatile float zero = 0.0f;
// Close to the float maximum of about 3.4e38, so multiplying by 10 overflows.
volatile float huge = 3.0e38f;
// The square root of a negative number has no real result, which raises the invalid flag.
volatile float minus_one = -1.0f;

// The event is a plain function pointer, which the table's lambdas convert to because they capture
// nothing.
struct FaultCase {
  void (*event)();
  const char* description;
};

// The order matters: later tests use entry 0 as the division by zero and entry 1 as the overflow.
const FaultCase FAULTS[] = {
    {[] { volatile float r = 1.0f / zero; (void)r; }, "division by zero"},
    {[] { volatile float r = huge * 10.0f; (void)r; }, "overflow"},
    {[] { volatile double r = std::sqrt(double(minus_one)); (void)r; }, "invalid operation"},
};

TEST_F(RunControl, FloatingPointFaultEndsTheRunAtTheNextCheckThroughTheFailurePath) {
  for (const FaultCase& c : FAULTS) {
    // out.dat still exists from the pass before. Its first write cuts it, so the file holds one '
    // kept' record and not one per pass.
    const CapturedRun run = capture_run([&](RecordEngine& engine) {
      RecordUnit& out = engine.open_unit(2, "out.dat");
      write_formatted(out, "(' kept')");
      write_formatted(engine.console(), "(' working')");
      engine.check_floating_point();  // nothing raised yet
      c.event();
      // The flag raised by the event is noticed only here. The run ends at this call, and the
      // write after it must leave no trace in the file.
      engine.check_floating_point();
      write_formatted(out, "(' never')");
    });
    EXPECT_EQ(run.status, 1) << c.description;
    EXPECT_NE(run.errors.find(c.description), std::string::npos) << run.errors;
    // rfind with position 0 is a prefix test: the report has to open the error stream, while the
    // digits after M may differ between faults.
    EXPECT_EQ(run.errors.rfind("\r\nrun-time error M", 0), 0u) << run.errors;
    EXPECT_EQ(run.console, "working\r\n");
    EXPECT_EQ(read_file("out.dat"), " kept\r\n");
  }
}

TEST_F(RunControl, FaultNotYetReportedTurnsTheStopIntoItsReport) {
  const CapturedRun run = capture_run([](RecordEngine& engine) {
    FAULTS[0].event();
    // stop_run looks at the flags before it prints anything, so the report replaces the stop line
    // and the console stays empty.
    engine.stop_run();
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.errors, "\r\nrun-time error M6103: MATH\r\n- floating-point error: division by zero\r\n");
}

TEST_F(RunControl, FaultReportNamesWhatWasBeingComputed) {
  const CapturedRun run = capture_run([](RecordEngine& engine) {
    FAULTS[0].event();
    // The report joins the fault, this text, the value and the unit. 10.5 appears as .105000E+02,
    // a six-digit fraction without a leading zero, since 0.105 times 100 is 10.5.
    engine.check_floating_point("while computing the network at f =", 10.5f, " GHz");
  });
  EXPECT_EQ(run.errors,
            "\r\nrun-time error M6103: MATH\r\n- floating-point error: division by zero while computing the "
            "network at f = .105000E+02 GHz\r\n");
}

TEST_F(RunControl, RunStartsWithClearFlagsAndGivesTheCallerItsFlagsBack) {
  // Starts from a known state, so that the division flag seen after the run can only be the one
  // raised on the next line.
  std::feclearexcept(FE_ALL_EXCEPT);
  FAULTS[0].event();  // before the run: raised, and no signal
  bool clear_inside = false;
  const CapturedRun run = capture_run([&](RecordEngine& engine) {
    // The caller's division flag is still raised outside. Without clearing at the start, the run
    // would report a fault it did not cause.
    clear_inside = std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID) == 0;
    FAULTS[1].event();
    engine.check_floating_point();
  });
  EXPECT_TRUE(clear_inside);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0) << "the caller's flag is back";
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW), 0) << "the run's flag is not left behind";
  // Flags belong to the thread and outlive the test, so they are cleared for the tests that
  // follow.
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST_F(RunControl, UnderflowAndInexactResultsStayQuiet) {
  const CapturedRun run = capture_run([](RecordEngine& engine) {
    volatile float tiny = 1.0e-30f;
    // The product 1e-60 lies far below the smallest float, about 1.4e-45, and exp(-1000) is
    // likewise below the smallest double. Both become zero and raise only underflow and inexact,
    // which do not end a run.
    volatile float r = tiny * tiny;
    volatile double e = std::exp(-1000.0);
    (void)r;
    (void)e;
    engine.stop_run();
  });
  EXPECT_EQ(run.status, 0);
}

TEST_F(RunControl, RecordBeyondTheFileLimitFailsWithSixSixOhOne) {
  const CapturedRun run = capture_run([](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    // Leaves a record of 1001 characters open. The next write adds a blank and two fields of 12,
    // which would make 1026 and pass the limit of 1024 inside the second number.
    write_formatted(out, "(1000X,'x',\\\\)");
    write_formatted(out, "(' ',E12.6,E12.6)", {1.0f, 2.0f});
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors.rfind("\r\nrun-time error F6601: WRITE(out.dat)\r\n- ", 0), 0u) << run.errors;
}

TEST_F(RunControl, ResultFileInAReadOnlyFolderIsAFailureNotASilentSuccess) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  write_file("vlmdat.dat", "4\n");
  // Without write permission on the folder no new file can be created, while the existing input
  // can still be opened. The failure must show at the open, although this run writes no record.
  chmod(".", 0555);
  const CapturedRun run = capture_run([](records::RecordEngine& engine) {
    engine.open_unit(1, "vlmdat.dat");
    engine.open_unit(2, "vlms_db.dat");
    engine.stop_run();
  });
  // Gives the permission back before the fixture goes, since removing files from a folder needs
  // it.
  chmod(".", 0755);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("OPEN(vlms_db.dat)"), std::string::npos) << run.errors;
}

TEST_F(RunControl, ReadOnlyResultFileFailsAtItsFirstWrite) {
  write_file("out.dat", "old\r\n");
  chmod("out.dat", 0444);
  const CapturedRun run = capture_run([](records::RecordEngine& engine) {
    RecordUnit& out = engine.open_unit(2, "out.dat");
    write_formatted(out, "(' new')");
    engine.stop_run();
  });
  // The superuser may write in spite of the mode bits, so the run succeeds there and the checks
  // below do not apply.
  if (geteuid() == 0) {
    EXPECT_EQ(run.status, 0);
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("WRITE(out.dat)"), std::string::npos) << run.errors;
  EXPECT_EQ(read_file("out.dat"), "old\r\n");
}

TEST_F(RunControl, ConsoleThatCannotBeWrittenIsReportedAtTheEndWithStatusOne) {
  // Writes to this device fail as on a full disk. The test calls run_program itself because it has
  // to choose the console descriptor.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  FILE* errors = tmpfile();
  ASSERT_NE(errors, nullptr);
  RunStreams streams;
  streams.console_fd = full;
  streams.error_fd = fileno(errors);
  const int status = run_program(
      [](RecordEngine& engine) {
        RecordUnit& out = engine.open_unit(2, "out.dat");
        write_formatted(engine.console(), "(' transcript')");
        write_formatted(out, "(' result')");
        engine.stop_run();
      },
      streams);
  close(full);
  // The report went through the shared descriptor, which left its offset at the end; reading needs
  // it back at the start.
  rewind(errors);
  char report[256] = {};
  // One byte less than the buffer keeps a final zero, so the report can also be printed as a C
  // string.
  const std::size_t length = fread(report, 1, sizeof report - 1, errors);
  fclose(errors);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::string(report, length).rfind("\r\nrun-time error F6600: WRITE(CON)\r\n- ", 0), 0u) << report;
  EXPECT_EQ(read_file("out.dat"), " result\r\n") << "the result files are still written";
}

}  // namespace
}  // namespace velmor::records
