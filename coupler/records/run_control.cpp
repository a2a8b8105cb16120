// Beginning and ending a run: engine reset, floating-point traps, the orderly stop and the
// failure reports.

#include "coupler/records/run_control.hpp"

#include <csetjmp>
#include <csignal>
#include <cfenv>
#include <cstdio>

#include "coupler/records/engine.hpp"
#include "coupler/records/field_render.hpp"

namespace velmor::records {
namespace {

constexpr int TRAPPED_EXCEPTIONS = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Where a trap returns to, and what kind of event it was. Set only while a run is active.
sigjmp_buf* volatile trap_return = nullptr;
volatile std::sig_atomic_t trap_code = 0;

extern "C" void on_floating_point_trap(int, siginfo_t* info, void*) {
  trap_code = info != nullptr ? info->si_code : 0;
  if (trap_return != nullptr) siglongjmp(*trap_return, 1);
  std::signal(SIGFPE, SIG_DFL);
  std::raise(SIGFPE);
}

struct TrapContext {
  const char* before = nullptr;
  float value = 0.0f;
  const char* after = "";
};
TrapContext trap_context;

struct TrapReport {
  const char* code;
  const char* description;
};

TrapReport describe_trap(int code) {
  switch (code) {
    case FPE_FLTINV:
      return {"M6101", "floating-point error: invalid operation"};
    case FPE_FLTDIV:
      return {"M6103", "floating-point error: division by zero"};
    case FPE_FLTOVF:
      return {"M6104", "floating-point error: overflow"};
    case FPE_INTDIV:
      return {"M6105", "integer division by zero"};
    default:
      return {"M6100", "floating-point error"};
  }
}

// The event, and what was being computed when it happened.
void describe_with_context(const char* event, char* out, std::size_t size) {
  if (trap_context.before == nullptr) {
    std::snprintf(out, size, "%s", event);
    return;
  }
  char value[FIELD_TEXT_CAPACITY + 1];
  const std::size_t length = render_real(trap_context.value, 6, value);
  value[length] = '\0';
  std::snprintf(out, size, "%s %s %s%s", event, trap_context.before, value, trap_context.after);
}

// The body, with the ends of the run that unwind to here turned into an exit status.
int run_body(void (*body)(void*), void* context) {
  try {
    body(context);
    return 0;
  } catch (const RunEnded& ended) {
    return ended.status;
  }
}

// The body with the traps armed. A trap jumps back here; the frames it leaves hold nothing
// that needs cleaning up (all run storage is fixed and owned outside them).
int run_trapped(void (*body)(void*), void* context) {
  sigjmp_buf here;
  if (sigsetjmp(here, 1) != 0) {
    trap_return = nullptr;
    fedisableexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    const TrapReport report = describe_trap(trap_code);
    char description[256];
    describe_with_context(report.description, description, sizeof description);
    detail::write_failure_report(report.code, "MATH", nullptr, description);
    return 1;
  }
  trap_return = &here;
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(TRAPPED_EXCEPTIONS);
  const int status = run_body(body, context);
  fedisableexcept(FE_ALL_EXCEPT);
  trap_return = nullptr;
  return status;
}

}  // namespace

int run_program(void (*body)(void*), void* context, const RunStreams& streams) {
  detail::reset_engine(streams);
  clear_trap_context();

  std::fenv_t saved_environment;
  std::fegetenv(&saved_environment);
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_sigaction = on_floating_point_trap;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, &previous);

  int status = run_trapped(body, context);
  if (!detail::finish_units()) status = 1;

  sigaction(SIGFPE, &previous, nullptr);
  std::fesetenv(&saved_environment);
  return status;
}

void set_trap_context(const char* before, float value, const char* after) {
  trap_context = {before, value, after};
}

void clear_trap_context() { trap_context = {}; }

void stop_run() {
  RecordUnit& con = console();
  if (con.newline_pending) detail::console_raw("\r\n", 2);
  static constexpr char stop_line[] = "Stop - Program terminated.\r\n";
  detail::console_raw(stop_line, sizeof stop_line - 1);
  throw RunEnded{0};
}

void fail_run(int number, const char* action, const char* name, const char* description) {
  char code[16];
  std::snprintf(code, sizeof code, "F%04d", number);
  detail::write_failure_report(code, action, name, description);
  throw RunEnded{1};
}

}  // namespace velmor::records
