#pragma once
// The interrupt of the process (SIGINT, SIGTERM), for every command: the one stop flag of a run,
// set by the handler and checked by the work between its points or evaluations, so that a command
// ends as one that stops early and every file is put in place whole or not at all. A second
// interrupt ends the process at once.

#include <ostream>
#include <string_view>

#include "coupler/core/parallel.hpp"

namespace velmor::app {

// Installs the handlers; the flag they set is interruption().
void stop_at_interrupts();
const core::Cancellation& interruption();

// SIGINT or SIGTERM once one has arrived, else 0.
int interrupting_signal();

// The command's status, or after an interrupt 128 + the signal's number (as a shell reports a
// process ended by it), with one line on err: "<who>: interrupted by SIGINT: <what>".
int after_interrupt(int status, std::ostream& err, std::string_view who, std::string_view what);

}  // namespace velmor::app
