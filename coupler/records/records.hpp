#pragma once
// The record engine: every character the program reads from its description or writes to
// the console and to its result files passes through here.
//
//   write_formatted(unit, "(' B',I1,' =',E12.6,3X,\\\\)", {i, b});
//   read_formatted(unit, "(E12.6)", {a, t});
//   read_free_real(unit, b);
//
// A run is framed by run_program(), which gives the run an engine of its own and turns the
// ending of the run (the orderly stop, a failed read or write, a floating-point fault) into an
// exit status after closing the files. Units are obtained from the engine (console(),
// open_unit()); every operation on a unit acts on the engine the unit belongs to. Every
// statement returns the engine's status: an error once the run has ended (at this statement or
// before; a statement after the end does nothing), which its caller passes up to the end of
// the run's body.

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "coupler/core/error.hpp"
#include "coupler/records/field_value.hpp"
#include "coupler/records/record_unit.hpp"
#include "coupler/records/run_control.hpp"

namespace velmor::records {

// One write statement (format reversion, owed blanks, console carriage control included).
core::Status write_formatted(RecordUnit& unit, std::string_view format, std::initializer_list<FieldValue> values = {});

// The characters of one record, formed ahead of the write that puts them on a unit: formed on
// any thread (no unit or engine is touched), written in order on the run's.
struct RecordText {
  static constexpr std::size_t CAPACITY = 160;
  char text[CAPACITY];
  std::size_t length = 0;
};

// The record that write_formatted(unit, format, values) writes, as text, for a format of one
// record: literals, nX, Iw and Ew.d (no '/', no '\\' and no values left over for a second
// record). False, with the text unusable, for any other format or a text beyond CAPACITY.
bool format_record(RecordText& record, std::string_view format, std::initializer_list<FieldValue> values);

// Writes a record formed by format_record: the bytes of the write statement it was formed from,
// on whatever the unit holds and owes at this point.
core::Status write_record(RecordUnit& unit, const RecordText& record);

// One read statement; a value that cannot be delivered ends the run with a failure report (the
// targets from that one on are left as they were).
core::Status read_formatted(RecordUnit& unit, std::string_view format, std::initializer_list<FieldTarget> targets);

// One list-directed read of a single real; a slash or comma before any value leaves target
// unchanged. `quantity` names the value in the report of a read that fails.
// exact, if set, receives the value as written in double (left alone by a null value).
core::Status read_free_real(RecordUnit& unit, float& target, const char* quantity = nullptr, double* exact = nullptr);

}  // namespace velmor::records
