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

// A design's line: its note follows the count, and a run that overruns its plan raises the total
// rather than counting past it.
TEST(ProgressLine, ANoteFollowsTheCountAndTheTotalFollowsAnOverrun) {
  double now = 0.0;
  std::ostringstream terminal;
  ProgressLine line(terminal, 10, "evaluations", [&] { return now; }, 0.0);
  line.set_note("best shortfall 1.25 dB");
  now = 1.0;
  line.advance(5);
  EXPECT_EQ(terminal.str(), "\r  5 / 10 evaluations, 5.0 /s, 1 s left, best shortfall 1.25 dB");
  terminal.str("");
  line.set_total(20);
  line.set_note("best meets by 0.10 dB");
  now = 2.0;
  line.advance(5);
  EXPECT_EQ(terminal.str(), "\r  10 / 20 evaluations, 5.0 /s, 2 s left, best meets by 0.10 dB");  // as long as the line before: no padding

  std::ostringstream log;
  ProgressLine message(log, 100, "points", [&] { return now; }, 1.0, ProgressLine::Display::periodic_messages);
  message.set_note("pass 2");
  now = 12.0;
  message.advance(50);
  EXPECT_EQ(log.str(), "velmor: 50 / 100 points, 5.0 /s, 10 s left, pass 2\n");
}

}  // namespace
}  // namespace velmor::progress
