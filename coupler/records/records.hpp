#pragma once
// The record engine: every character the program reads from its description or writes to
// the console and to its result files passes through here.
//
//   write_formatted(unit, "(' B',I1,' =',E12.6,3X,\\\\)", {i, b});
//   read_formatted(unit, "(E12.6)", {a, t});
//   read_free_real(unit, b);
//
// A run is framed by run_program(), which gives the run an engine of its own and turns every
// ending of the run (the orderly stop, a failed read or write, a floating-point fault) into an
// exit status after closing the files. Units are obtained from the engine (console(),
// open_unit()); every operation on a unit acts on the engine the unit belongs to.

#include <initializer_list>
#include <string_view>

#include "coupler/records/field_value.hpp"
#include "coupler/records/record_unit.hpp"
#include "coupler/records/run_control.hpp"

namespace velmor::records {

// One write statement (format reversion, owed blanks, console carriage control included).
void write_formatted(RecordUnit& unit, std::string_view format, std::initializer_list<FieldValue> values = {});

// One read statement; a value that cannot be delivered ends the run with a failure report.
void read_formatted(RecordUnit& unit, std::string_view format, std::initializer_list<FieldTarget> targets);

// One list-directed read of a single real; a slash or comma before any value leaves target
// unchanged. `quantity` names the value in the report of a read that fails.
void read_free_real(RecordUnit& unit, float& target, const char* quantity = nullptr);

}  // namespace velmor::records
