// The progress line: silent for short work, throttled, and blanked at the end.
#include "coupler/progress/progress_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmor::progress {
namespace {

TEST(ProgressLine, RendersCountRateAndTimeLeft) {
  EXPECT_EQ(ProgressLine::render(250, 1000, "samples", 5.0), "  250 / 1000 samples, 50.0 /s, 15 s left");
  EXPECT_EQ(ProgressLine::render(3, 10, "points", 2.0), "  3 / 10 points, 1.5 /s, 5 s left");  // 4.67 s rounds up
  EXPECT_EQ(ProgressLine::render(10, 10, "points", 2.0), "  10 / 10 points, 5.0 /s");
  EXPECT_EQ(ProgressLine::render(0, 10, "points", 0.0), "  0 / 10 points, 0.0 /s");
}

TEST(ProgressLine, ALaterStageOfLongWorkIsNotSilentAgain) {
  double now = 10.0;
  std::ostringstream terminal;
  ProgressLine line(terminal, 4, "points", [&] { return now; }, 0.0);
  now = 10.5;  // half a second into this stage, and drawn at once
  line.advance(1);
  EXPECT_EQ(terminal.str(), "\r  1 / 4 points, 2.0 /s, 2 s left");
}

TEST(ProgressLine, SilentForTheFirstSecondThenThrottledAndBlankedAtTheEnd) {
  double now = 100.0;
  std::ostringstream terminal;
  {
    ProgressLine line(terminal, 100, "samples", [&] { return now; });
    now = 100.5;
    line.advance(10);
    EXPECT_EQ(terminal.str(), "");  // short work leaves nothing
    now = 102.0;
    line.advance(10);
    EXPECT_EQ(terminal.str(), "\r  20 / 100 samples, 10.0 /s, 8 s left");
    now = 102.1;
    line.advance(1);  // within a fifth of a second of the last drawing
    EXPECT_EQ(terminal.str(), "\r  20 / 100 samples, 10.0 /s, 8 s left");
    now = 104.0;
    line.advance(79);
    // The shorter line is padded over the end of the longer one before it.
    const std::string first = "  20 / 100 samples, 10.0 /s, 8 s left", last = "  100 / 100 samples, 25.0 /s";
    EXPECT_EQ(terminal.str(), "\r" + first + "\r" + last + std::string(first.size() - last.size(), ' '));
    terminal.str("");
  }
  EXPECT_EQ(terminal.str(), "\r" + std::string(37, ' ') + "\r");

  std::ostringstream quiet;
  {
    ProgressLine line(quiet, 5, "samples", [&] { return now; });
    line.advance(5);
  }
  EXPECT_EQ(quiet.str(), "");  // never drawn, nothing to blank
}

// Off a terminal: whole lines, the first after ten seconds, then one every ten seconds, none at the
// end and nothing to blank.
TEST(ProgressLine, OffATerminalLongWorkGetsALineEveryTenSeconds) {
  double now = 0.0;
  std::ostringstream log;
  {
    ProgressLine line(log, 100, "samples", [&] { return now; }, 1.0, ProgressLine::Display::periodic_messages);
    now = 9.0;
    line.advance(9);
    EXPECT_EQ(log.str(), "");
    now = 10.0;
    line.advance(1);
    EXPECT_EQ(log.str(), "velmor: 10 / 100 samples, 1.0 /s, 90 s left\n");
    now = 15.0;
    line.advance(5);
    now = 20.0;
    line.advance(5);
    EXPECT_EQ(log.str(), "velmor: 10 / 100 samples, 1.0 /s, 90 s left\nvelmor: 20 / 100 samples, 1.0 /s, 80 s left\n");
    now = 40.0;
    line.advance(80);  // done: the run says the rest itself
  }
  EXPECT_EQ(log.str(), "velmor: 10 / 100 samples, 1.0 /s, 90 s left\nvelmor: 20 / 100 samples, 1.0 /s, 80 s left\n");
}

}  // namespace
}  // namespace velmor::progress
