#pragma once
// How a run begins and ends.

#include <cstdint>
#include <type_traits>

namespace velmor::records {

// Where the console transcript and failure reports go (file descriptors) and the folder in
// which files are opened by name. The defaults are standard output, standard error and the
// current directory.
struct RunStreams {
  int console_fd = 1;
  int error_fd = 2;
  int directory_fd = -100;  // AT_FDCWD
};

// Runs body(context) as one run of the program: the engine state is reset, invalid
// operation, division by zero and overflow trap for the whole run, and the run ends by
// stop_run (status 0), a failed read or write (status 1) or a floating-point trap (status 1).
// Every connected file is then flushed and closed and a pending console line end written.
// Returns the exit status.
int run_program(void (*body)(void*), void* context, const RunStreams& streams = {});

template <class F>
int run_program(F&& body, const RunStreams& streams = {}) {
  using Body = std::remove_reference_t<F>;
  return run_program([](void* ctx) { (*static_cast<Body*>(ctx))(); }, static_cast<void*>(&body), streams);
}

// The orderly end: pending console line end, "Stop - Program terminated." and CR LF, status 0.
[[noreturn]] void stop_run();

// Failure report on the error stream in the form of a failed read or write, then status 1.
// `action` is "READ" or "WRITE" (or another verb), `name` the file as it was opened.
[[noreturn]] void fail_run(int number, const char* action, const char* name, const char* description);

// What the run is computing, named in the report of a floating-point trap: the report's
// description ends with "<before><value as E12.6><after>". Texts must outlive the setting.
void set_trap_context(const char* before, float value, const char* after);
void clear_trap_context();

// The exit status a run ended with, carried out of the run by an exception.
struct RunEnded {
  int status;
};

}  // namespace velmor::records
