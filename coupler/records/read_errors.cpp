/*
 * Turns a read that cannot deliver a value into a report that ends the run. The two public
 * functions choose the number and description; fail_read adds the quantity, the record and any
 * notes, then hands the text to the engine's fail_run. The unit's quantity must be set before the
 * field is read, since the report takes it from there.
 */
#include "coupler/records/read_errors.hpp"

#include <string>

#include "coupler/records/record_engine.hpp"

namespace velmor::records::detail {
namespace {

// The description, the quantity and record it concerns, and what the caller notes about the
// records read so far: "end of file encountered before a value (l1, record 7)".
void fail_read(const RecordUnit& unit, int number, const char* description, bool at_end_of_file) {
  const int record = unit.failing_record(at_end_of_file);
  std::string text = description;
  text += " (";
  if (unit.quantity != nullptr) text += std::string(unit.quantity) + ", ";
  text += "record " + std::to_string(record) + ")";
  if (unit.engine->read_notes != nullptr) {
    const std::string notes = unit.engine->read_notes->notes(unit, record);
    if (!notes.empty()) text += "; " + notes;
  }
  unit.engine->fail_run(number, "READ", unit.name, text.c_str());
}

}  // namespace

void fail_end_of_file(const RecordUnit& unit, bool inside_record) {
  fail_read(unit, 6501, "end of file encountered before a value", !inside_record);
}

void fail_scan(const RecordUnit& unit, ScanResult result, bool integer_field) {
  switch (result) {
    // A real field can end here as well, when its whole part does not fit an integer target.
    case ScanResult::integer_overflow:
      return fail_read(unit, 6100, "integer value beyond the 32-bit range", false);
    case ScanResult::double_overflow:
      return fail_read(unit, 6102, "real value beyond the range of double precision", false);
    case ScanResult::float_overflow:
      return fail_read(unit, 6104, "real value beyond the range of single precision", false);
    // Callers pass only results other than ok, so past the switch integer_field just picks the
    // wording for invalid characters.
    case ScanResult::invalid:
    case ScanResult::ok:
      break;
  }
  if (integer_field) return fail_read(unit, 6101, "invalid integer: a character other than a sign, digits or blanks", false);
  fail_read(unit, 6103, "invalid real: the characters do not form a number", false);
}

}  // namespace velmor::records::detail
