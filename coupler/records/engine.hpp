#pragma once
// Character-level operations of the record engine. Internal to the engine: the rest of the
// program goes through records.hpp. Every operation acts on the engine its unit belongs to.

#include <cstddef>

#include "coupler/records/record_engine.hpp"
#include "coupler/records/record_unit.hpp"

namespace velmor::records::detail {

// --- output -----------------------------------------------------------------------------

// Appends characters to the unit's current record, the owed blanks first.
void append_text(RecordUnit& unit, const char* text, std::size_t length);

// Ends the unit's current record: CR LF on a file; carriage control on the console.
void end_record(RecordUnit& unit);

// Writes the unit's buffered bytes to its file descriptor; false when a write failed (its report
// ends the run) or the run has ended (the bytes wait for finish()).
bool flush_unit(RecordUnit& unit);

// Bytes written straight to the console, outside any record (the stop line, its line ends).
void console_raw(RecordEngine& engine, const char* bytes, std::size_t length);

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

}  // namespace velmor::records::detail
