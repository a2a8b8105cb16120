#pragma once
// Notes on the records of a description that the reading rules take otherwise than its writer
// most likely meant: a UTF-8 byte-order mark before the first field, a comma inside a number
// (a comma ends a number, so "0,02286" reads as 0), two values on one record (only the first
// is read and every later value comes one record early). They go with the report of a read
// that fails and with a refusal, on the error stream.

#include <string>
#include <vector>

#include "coupler/records/record_engine.hpp"

namespace velmor {

class DescriptionNotes : public records::ReadNotes {
 public:
  // The description `name` in the folder `directory_fd`, read again only when a note is asked
  // for (the run's own reading is left alone).
  DescriptionNotes(int directory_fd, const char* name) : directory_fd_(directory_fd), name_(name) {}

  // The notes on records 1 ... last_record, each one sentence.
  std::vector<std::string> notes_up_to(int last_record) const;

  // The same notes joined with "; ".
  std::string notes(const records::RecordUnit& unit, int failing_record) const override;

 private:
  int directory_fd_;
  std::string name_;
};

// The number of the last record a unit has read from (0 before the first).
inline int last_record_read(const records::RecordUnit& unit) {
  return unit.lines_consumed + (unit.record_has_bytes ? 1 : 0);
}

}  // namespace velmor
