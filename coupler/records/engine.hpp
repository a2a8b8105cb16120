#pragma once
// Program-wide state of the record engine and its character-level operations. Internal to
// the engine: the rest of the program goes through records.hpp.

#include <array>
#include <cstddef>

#include "coupler/records/record_unit.hpp"
#include "coupler/records/run_control.hpp"

namespace velmor::records::detail {

inline constexpr int MAX_FILE_UNITS = 8;

struct Engine {
  RunStreams streams;
  bool console_is_terminal = false;  // then every console record is shown as it ends
  int pending_blanks = 0;            // owed before the next character written to any unit
  int console_write_error = 0;       // errno of the first console write that failed, 0 if none
  RecordUnit console;
  std::array<RecordUnit, MAX_FILE_UNITS> files;
};

Engine& engine();

// A clean engine for a new run: no file connected, console flags clear, nothing owed.
void reset_engine(const RunStreams& streams);

// --- output -----------------------------------------------------------------------------

// Appends characters to the unit's current record, the owed blanks first.
void append_text(RecordUnit& unit, const char* text, std::size_t length);

// Ends the unit's current record: CR LF on a file; carriage control on the console.
void end_record(RecordUnit& unit);

// Writes the unit's buffered bytes to its file descriptor.
void flush_unit(RecordUnit& unit);

// Bytes written straight to the console, outside any record (the stop line, its line ends).
void console_raw(const char* bytes, std::size_t length);

// --- input ------------------------------------------------------------------------------

inline constexpr int END_OF_FILE = -1;

// The byte `ahead` places past the current position (0 or 1), or END_OF_FILE.
int peek_byte(RecordUnit& unit, std::size_t ahead = 0);
void consume_byte(RecordUnit& unit);

// A line end: LF, or CR followed by LF or by the end of the file.
bool at_line_end(RecordUnit& unit);
// Consumes a line end (LF or CR LF); at the end of the file there is nothing to consume.
void consume_line_end(RecordUnit& unit);
// Skips the rest of the current record through its line feed.
void skip_record(RecordUnit& unit);

// --- ending the run ---------------------------------------------------------------------

// Closes every connected file (flushing it), then writes a pending console line end and
// sends the console's buffered bytes. False when a file or the console could not be written
// (reported).
bool finish_units();

// Sends the console's buffered bytes (before anything goes to the error stream).
void flush_console();

// The failure report: CR LF, "run-time error ", code, ": ", action, "(", name, ")", CR LF,
// "- ", description, CR LF. A null name leaves out the parenthesised file name.
void write_failure_report(const char* code, const char* action, const char* name, const char* description);

}  // namespace velmor::records::detail
