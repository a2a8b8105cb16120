// Beginning and ending a run: the engine of the run, the orderly stop and the failure reports,
// floating-point faults among them.

#include "coupler/records/run_control.hpp"

#include <cstdio>
#include <memory>

#include "coupler/records/engine.hpp"
#include "coupler/records/field_render.hpp"

namespace velmor::records {
namespace {

struct FaultReport {
  const char* code;
  const char* description;
};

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
  const core::FloatingPointFlagsKept callers_flags;
  core::clear_floating_point_faults();
  // The engine's buffers are large for a stack; it lives on the heap for the run.
  const auto engine = std::make_unique<RecordEngine>(streams);
  int status = 0;
  try {
    body(*engine);
  } catch (const RunEnded& ended) {
    status = ended.status;
  }
  if (!engine->finish()) status = 1;
  return status;
}

void RecordEngine::stop_run(int status) {
  check_floating_point();
  if (console_unit.newline_pending) detail::console_raw(*this, "\r\n", 2);
  static constexpr char stop_line[] = "Stop - Program terminated.\r\n";
  detail::console_raw(*this, stop_line, sizeof stop_line - 1);
  throw RunEnded{status};
}

void RecordEngine::fail_run(int number, const char* action, const char* name, const char* description) {
  char code[16];
  std::snprintf(code, sizeof code, "F%04d", number);
  write_failure_report(code, action, name, description);
  throw RunEnded{1};
}

void RecordEngine::check_floating_point(const char* before, float value, const char* after) {
  const core::FloatingPointFault fault = core::raised_floating_point_fault();
  if (fault != core::FloatingPointFault::none) fail_floating_point(fault, before, value, after);
}

void RecordEngine::fail_floating_point(core::FloatingPointFault fault, const char* before, float value,
                                       const char* after) {
  const FaultReport report = describe_fault(fault);
  char description[256];
  if (before == nullptr) {
    std::snprintf(description, sizeof description, "%s", report.description);
  } else {
    char text[FIELD_TEXT_CAPACITY + 1];
    const std::size_t length = render_real(value, 6, text);
    text[length] = '\0';
    std::snprintf(description, sizeof description, "%s %s %s%s", report.description, before, text, after);
  }
  write_failure_report(report.code, "MATH", nullptr, description);
  throw RunEnded{1};
}

}  // namespace velmor::records
