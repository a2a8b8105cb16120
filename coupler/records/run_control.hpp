#pragma once
// How a run begins and ends.

#include <functional>

#include "coupler/records/record_engine.hpp"

namespace velmor::records {

// Runs body(engine) as one run of the program with an engine of its own. The run ends by
// stop_run (its status), a failed read or write (status 1) or a floating-point fault (status 1),
// each of which the body passes up as it returns, or by the body returning (status 0). Every
// connected file is then flushed and closed and a pending console line end written. The
// floating-point fault flags are cleared when the run starts and the caller's flags put back
// when it ends. Returns the exit status.
int run_program(const std::function<void(RecordEngine&)>& body, const RunStreams& streams = {});

}  // namespace velmor::records
