#pragma once
// A progress line for long work on a terminal: "  412 / 1000 samples, 87.3 /s, 7 s left",
// redrawn in place with a carriage return. It stays silent for the first second, so that short
// runs leave nothing behind, and redraws at most every fifth of a second. Whether the stream is a
// terminal is the caller's question: give it a line only when it is. Off a terminal (a log, a
// pipe) the same text goes out as whole lines, "velmor: 412 / 1000 samples, ...", one every ten
// seconds after the first ten, so that long work is seen without filling the log. A note set
// by the work follows the count: "  412 / 1600 evaluations, 87.3 /s, 14 s left, best shortfall
// 0.42 dB".

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace velmor::progress {

class ProgressLine {
 public:
  using Clock = std::function<double()>;  // seconds, non-decreasing
  enum class Display { terminal_line, periodic_messages };

  // total: the amount of work; unit: what is counted ("samples", "points"). The clock defaults
  // to std::chrono::steady_clock.
  // silent_for_s: how long it draws nothing (a later stage of work that began earlier passes less).
  ProgressLine(std::ostream& terminal, std::uint64_t total, std::string unit, Clock clock = {},
               double silent_for_s = 1.0, Display display = Display::terminal_line);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();  // finish()

  // Counts `done` more units; safe to call from several threads at once.
  void advance(std::uint64_t done = 1);
  // What the count alone does not tell, shown after it from the next drawing on ("best
  // shortfall 0.42 dB"); empty: nothing.
  void set_note(std::string note);
  // Work found larger (or smaller) than the total first given, as a run that can overrun its
  // budget does.
  void set_total(std::uint64_t total);
  // Blanks the line if one was drawn, leaving the cursor at its start; later calls do nothing.
  void finish();

  // The text of the line for a state of the work (no carriage return): the count, the rate and,
  // once a rate is known, the time left rounded up to whole seconds.
  static std::string render(std::uint64_t done, std::uint64_t total, const std::string& unit, double elapsed_s);

 private:
  std::ostream& terminal_;
  std::uint64_t total_;
  std::string unit_;
  std::string note_;
  Clock clock_;
  double start_s_;
  double silent_s_;
  Display display_;
  double last_draw_s_ = -1.0;
  std::uint64_t done_ = 0;
  std::size_t drawn_width_ = 0;
  bool finished_ = false;
  std::mutex mutex_;
};

}  // namespace velmor::progress
