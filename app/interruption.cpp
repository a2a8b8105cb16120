#include "app/interruption.hpp"

#include <signal.h>

#include <csignal>

namespace velmor::app {
namespace {

// Process-wide by nature: a signal handler has nowhere else to leave what it saw.
core::Cancellation stop_flag;
volatile std::sig_atomic_t interrupted_by = 0;

extern "C" void on_interrupt(int signal_number) {
  if (interrupted_by != 0) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  interrupted_by = signal_number;
  stop_flag.request();  // a lock-free atomic store: safe in a handler
}

}  // namespace

void stop_at_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the reads and writes of the run go on; the work sees the flag
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

const core::Cancellation& interruption() { return stop_flag; }

int interrupting_signal() { return interrupted_by; }

int after_interrupt(int status, std::ostream& err, std::string_view who, std::string_view what) {
  const int signal_number = interrupted_by;
  if (signal_number == 0) return status;
  err << who << ": interrupted by " << (signal_number == SIGINT ? "SIGINT" : "SIGTERM") << ": " << what << "\n"
      << std::flush;
  return 128 + signal_number;
}

}  // namespace velmor::app
