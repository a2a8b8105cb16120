// Beginning and ending a run: the engine of the run, the orderly stop and the failure reports,
// floating-point faults among them.

#include "coupler/records/run_control.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "coupler/records/engine.hpp"
#include "coupler/records/field_render.hpp"

namespace velmor::records {
namespace {

// Both members point to string literals, so a copy of the struct stays valid for as long as the
// program runs.
struct FaultReport {
  const char* code;
  const char* description;
};

// The case for none leaves the switch for the general M6100 text, as does a value outside the
// enumeration, so the caller gets two usable strings whatever it passes.
FaultReport describe_fault(core::FloatingPointFault fault) {
  switch (fault) {
    case core::FloatingPointFault::invalid_operation:
      return {"M6101", "floating-point error: invalid operation"};
    case core::FloatingPointFault::division_by_zero:
      return {"M6103", "floating-point error: division by zero"};
    case core::FloatingPointFault::overflow:
      return {"M6104", "floating-point error: overflow"};
    case core::FloatingPointFault::none:
      break;
  }
  return {"M6100", "floating-point error"};
}

}  // namespace

int run_program(const std::function<void(RecordEngine&)>& body, const RunStreams& streams) {
  // Declared before the engine and so destroyed after it: the caller's flags come back once the
  // engine is gone, whatever its closing did to them.
  const core::FloatingPointFlagsKept callers_flags;
  core::clear_floating_point_faults();
  // The engine's buffers are large for a stack; it lives on the heap for the run.
  const auto engine = std::make_unique<RecordEngine>(streams);
  body(*engine);
  // The status is taken before finish(), which can still turn an orderly stop with status 0 into 1
  // when the closing of the files fails.
  int status = engine->ended() ? engine->exit_status() : 0;
  if (!engine->finish()) status = 1;
  return status;
}

// Only records the ending and writes nothing. The callers here test ended_ first, so the first
// cause is the one that later statements return.
void RecordEngine::end(int status, core::Error cause) {
  ended_ = true;
  exit_status_ = status;
  end_cause_ = std::move(cause);
}

// A floating-point fault found here wins over the requested stop: the run ends with the fault's
// report and status 1, and no stop line is written. With status 0 the result is success although
// the run has ended; later statements get the stored "the run has ended" error.
core::Status RecordEngine::stop_run(int status, core::Error why) {
  if (ended_) return end_cause_;
  if (const core::Status faults = check_floating_point(); !faults) return faults;
  if (console_unit.newline_pending) detail::console_raw(*this, "\r\n", 2);
  static constexpr char stop_line[] = "Stop - Program terminated.\r\n";
  detail::console_raw(*this, stop_line, sizeof stop_line - 1);
  if (status == 0) {
    end(0, core::Error{core::ErrorCode::internal, "the run has ended", "", 0});
    return {};
  }
  end(status, why);
  return why;
}

core::Error RecordEngine::fail_run(int number, const char* action, const char* name, const char* description) {
  // Once ended, a run reports nothing more, except what finishing it finds (a file that cannot
  // be written out).
  if (ended_ && !finishing_) return end_cause_;
  char code[16];
  std::snprintf(code, sizeof code, "F%04d", number);
  write_failure_report(code, action, name, description);
  // A value the description does not give is the description's fault; the rest the system's.
  const bool unreadable_value = std::strcmp(action, "READ") == 0 && number != 6500;
  // The message has the form "READ(name): description"; a null name leaves the parentheses empty.
  core::Error cause{unreadable_value ? core::ErrorCode::invalid_argument : core::ErrorCode::io_failure,
                    std::string(action) + "(" + (name != nullptr ? name : "") + "): " + description,
                    name != nullptr ? name : "", 0};
  // A failure met while finishing a run that had already ended is reported, but the earlier cause
  // and status stay.
  if (!ended_) end(1, cause);
  return cause;
}

// The flags are sticky, so a fault shows at the next check after the operation that raised it. A
// null before leaves value and after out of the report.
core::Status RecordEngine::check_floating_point(const char* before, float value, const char* after) {
  if (ended_) return end_cause_;
  const core::FloatingPointFault fault = core::raised_floating_point_fault();
  if (fault != core::FloatingPointFault::none) return fail_floating_point(fault, before, value, after);
  return {};
}

core::Error RecordEngine::fail_floating_point(core::FloatingPointFault fault, const char* before, float value,
                                              const char* after) {
  if (ended_) return end_cause_;
  const FaultReport report = describe_fault(fault);
  char description[256];
  if (before == nullptr) {
    std::snprintf(description, sizeof description, "%s", report.description);
  } else {
    // One character more than the rendered text can take, for the terminator set below, which
    // snprintf needs.
    char text[FIELD_TEXT_CAPACITY + 1];
    const std::size_t length = render_real(value, 6, text);
    text[length] = '\0';
    std::snprintf(description, sizeof description, "%s %s %s%s", report.description, before, text, after);
  }
  write_failure_report(report.code, "MATH", nullptr, description);
  end(1, core::Error{core::ErrorCode::analysis_failed, description, "", 0});
  return end_cause_;
}

}  // namespace velmor::records
