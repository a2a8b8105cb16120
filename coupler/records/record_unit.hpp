#pragma once
// A destination or source of text records: the console, a result file or the input file.

#include <cstddef>

namespace velmor::records {

class RecordEngine;

inline constexpr int FILE_RECORD_LIMIT = 1024;  // characters in one record written to a file

struct RecordUnit {
  enum class Kind : unsigned char { console, file };

  Kind kind = Kind::console;
  int number = 0;        // unit number given at opening (0 for the console)
  int fd = -1;           // connected file descriptor, -1 when not connected
  RecordEngine* engine = nullptr;  // the engine of the run the unit belongs to
  char name[256] = {};   // file name as opened, for failure reports

  // Output side.
  static constexpr std::size_t OUT_CAPACITY = 8192;
  char out[OUT_CAPACITY] = {};
  std::size_t out_length = 0;
  bool cut_done = false;      // an existing file is cut to zero before its first bytes
  // A regular file that is written goes to this temporary file beside it (empty: written in
  // place), renamed to the file's name when the unit is closed at the end of the run, so that
  // no one finds the file cut short under its name while the run goes on or after it failed.
  char replacement[320] = {};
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
  int lines_consumed = 0;     // line feeds read so far: the current record is the next one
  bool record_has_bytes = false;  // bytes of the current record have been read
  const char* quantity = nullptr;  // what the read under way is for, named in its failure report

  // 1-based number of the record a read that fails here was taking its value from: at the end
  // of a file whose last record has no line feed, the record after it.
  int failing_record(bool at_end_of_file) const {
    return lines_consumed + 1 + (at_end_of_file && record_has_bytes ? 1 : 0);
  }

  bool connected() const { return fd >= 0; }
  bool is_console() const { return kind == Kind::console; }
};

}  // namespace velmor::records
