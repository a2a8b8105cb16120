/*
 * Counts finished work under a mutex and turns the count into either one terminal line redrawn in
 * place or occasional whole log lines. Drawing happens only inside advance(), on the calling
 * thread; a new note or total just changes state that the next drawing picks up. After finish(),
 * which the destructor also runs, advance() still counts but writes nothing.
 */
#include "coupler/progress/progress_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace velmor::progress {
namespace {

constexpr double redraw_s = 0.2;  // a terminal need not be redrawn more often
constexpr double message_s = 10.0;  // a log gets a line this often, the first after as long

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& terminal, std::uint64_t total, std::string unit, Clock clock,
                           double silent_for_s, Display display)
    : terminal_(terminal),
      total_(total),
      unit_(std::move(unit)),
      clock_(clock ? std::move(clock) : Clock(steady_seconds)),
      silent_s_(display == Display::periodic_messages ? std::max(silent_for_s, message_s) : silent_for_s),
      display_(display) {
  start_s_ = clock_();
}

ProgressLine::~ProgressLine() { finish(); }

std::string ProgressLine::render(std::uint64_t done, std::uint64_t total, const std::string& unit, double elapsed_s) {
  char text[160];
  const double rate = elapsed_s > 0.0 ? static_cast<double>(done) / elapsed_s : 0.0;
  // Besides avoiding a division by zero, this keeps the unsigned total - done from wrapping when
  // the work overruns. With 412 of 1000 done in 4.72 s the rate is 87.3, and 588 / 87.3 = 6.7
  // rounds up to 7 s.
  if (rate > 0.0 && done < total) {
    const double left_s = std::ceil(static_cast<double>(total - done) / rate);
    std::snprintf(text, sizeof text, "  %llu / %llu %s, %.1f /s, %.0f s left", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), unit.c_str(), rate, left_s);
  } else {
    std::snprintf(text, sizeof text, "  %llu / %llu %s, %.1f /s", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), unit.c_str(), rate);
  }
  return text;
}

void ProgressLine::advance(std::uint64_t done) {
  std::lock_guard lock(mutex_);
  done_ += done;
  if (finished_) return;
  const double now = clock_();
  const double elapsed = now - start_s_;
  if (display_ == Display::periodic_messages) {
    // A negative last_draw_s_ means nothing has been written yet. Reaching the total gives no
    // message.
    if (elapsed < silent_s_ || done_ >= total_ || (last_draw_s_ >= 0.0 && now - last_draw_s_ < message_s)) return;
    std::string text = render(done_, total_, unit_, elapsed);
    if (!note_.empty()) text += ", " + note_;
    // render() starts with two blanks; dropping one leaves a single blank after the colon.
    terminal_ << "velmor:" << text.substr(1) << '\n' << std::flush;
    last_draw_s_ = now;
    return;
  }
  // The final count skips the redraw interval, though not the initial silence.
  if (elapsed < silent_s_ || (last_draw_s_ >= 0.0 && now - last_draw_s_ < redraw_s && done_ < total_)) return;
  std::string line = render(done_, total_, unit_, elapsed);
  if (!note_.empty()) line += ", " + note_;
  // Pad over the rest of a longer line drawn before.
  const std::size_t width = line.size();
  if (width < drawn_width_) line.append(drawn_width_ - width, ' ');
  terminal_ << '\r' << line << std::flush;
  // Stays at the widest line so far, so finish() can blank all of it; periodic messages leave it 0
  // and nothing is blanked.
  drawn_width_ = std::max(drawn_width_, width);
  last_draw_s_ = now;
}

void ProgressLine::set_note(std::string note) {
  std::lock_guard lock(mutex_);
  note_ = std::move(note);
}

void ProgressLine::set_total(std::uint64_t total) {
  std::lock_guard lock(mutex_);
  total_ = total;
}

void ProgressLine::finish() {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  finished_ = true;
  if (drawn_width_ > 0) terminal_ << '\r' << std::string(drawn_width_, ' ') << '\r' << std::flush;
}

}  // namespace velmor::progress
