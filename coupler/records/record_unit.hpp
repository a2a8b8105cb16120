#pragma once
// A destination or source of text records: the console, a result file or the input file.

#include <cstddef>

namespace velmor::records {

inline constexpr int FILE_RECORD_LIMIT = 1024;  // characters in one record written to a file

struct RecordUnit {
  enum class Kind : unsigned char { console, file };

  Kind kind = Kind::console;
  int number = 0;        // unit number given at opening (0 for the console)
  int fd = -1;           // connected file descriptor, -1 when not connected
  char name[256] = {};   // file name as opened, for failure reports

  // Output side.
  static constexpr std::size_t OUT_CAPACITY = 8192;
  char out[OUT_CAPACITY] = {};
  std::size_t out_length = 0;
  bool cut_done = false;      // an existing file is cut to zero before its first bytes
  int record_length = 0;      // characters appended to the current file record
  bool newline_pending = false;   // console: a line end is owed before the next plain line
  bool continuing = false;        // console: the next record continues the open line
  bool record_started = false;    // console: a character of the current record was appended

  // Input side.
  static constexpr std::size_t IN_CAPACITY = 4096;
  char in[IN_CAPACITY] = {};
  std::size_t in_position = 0;
  std::size_t in_length = 0;
  bool in_exhausted = false;  // the file has no bytes beyond the buffer

  bool connected() const { return fd >= 0; }
  bool is_console() const { return kind == Kind::console; }
};

// The console unit, connected for the whole run.
RecordUnit& console();

// Connects a file by name (in the run's folder). An existing file is opened for reading and
// writing at its start; a missing one is created empty. A file that is then written is cut to
// length zero at its first write; a file that is only read is never cut.
RecordUnit& open_unit(int number, const char* name);

// Writes out what is buffered and disconnects the unit; a unit not connected is left alone.
void close_unit(int number);

}  // namespace velmor::records
