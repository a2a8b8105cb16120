// List-directed read of a single real: the value may stand anywhere on its record, after any
// number of blank records, and ends at a blank, tab, comma, slash or line end.

#include "coupler/records/engine.hpp"
#include "coupler/records/number_scan.hpp"
#include "coupler/records/read_errors.hpp"
#include "coupler/records/records.hpp"

namespace velmor::records {
namespace {

constexpr int END_OF_FILE_MARK = 26;

bool ends_value(RecordUnit& unit, int c) {
  return c == detail::END_OF_FILE || c == ' ' || c == '\t' || c == ',' || c == '/' || detail::at_line_end(unit);
}

// Skips blanks, tabs and line ends up to the first other character; false at the end of the file.
bool skip_to_value(RecordUnit& unit) {
  for (;;) {
    const int c = detail::peek_byte(unit);
    if (c == detail::END_OF_FILE || c == END_OF_FILE_MARK) return false;
    if (c == ' ' || c == '\t') {
      detail::consume_byte(unit);
    } else if (detail::at_line_end(unit)) {
      detail::consume_line_end(unit);
    } else {
      return true;
    }
  }
}

// The next read begins with the next record.
void finish_record(RecordUnit& unit) {
  if (detail::at_line_end(unit)) {
    detail::consume_line_end(unit);
  } else {
    detail::skip_record(unit);
  }
}

}  // namespace

core::Status read_free_real(RecordUnit& unit, float& target, const char* quantity, double* exact) {
  RecordEngine& engine = *unit.engine;
  if (engine.ended()) return engine.status();
  unit.quantity = quantity;
  if (!skip_to_value(unit)) {
    detail::fail_end_of_file(unit);
    return engine.status();
  }
  if (engine.ended()) return engine.status();  // the file could not be read

  const int first = detail::peek_byte(unit);
  if (first == '/' || first == ',') {  // a null value: the target keeps its value
    detail::skip_record(unit);
    return engine.status();
  }

  // The value, in the repeat form r*value when a star follows digits alone.
  RealScanner scanner;
  bool repeat_count_only = true;  // only digits so far
  bool repeat_form = false;
  bool value_char = false;        // a character of the value itself (after the star, if any)
  for (int c = detail::peek_byte(unit); !ends_value(unit, c); c = detail::peek_byte(unit)) {
    detail::consume_byte(unit);
    if (c == '*' && repeat_count_only && !scanner.empty() && !repeat_form) {
      repeat_form = true;
      value_char = false;
      scanner = RealScanner{};
      continue;
    }
    if (c < '0' || c > '9') repeat_count_only = false;
    value_char = true;
    scanner.feed(static_cast<char>(c));
  }

  if (engine.ended()) return engine.status();  // the file could not be read
  if (repeat_form && !value_char) {  // r* alone: r null values
    finish_record(unit);
    return engine.status();
  }
  float value = 0.0f;
  double written = 0.0;
  const ScanResult result = scanner.finish(0, value, &written);
  if (result != ScanResult::ok) {
    detail::fail_scan(unit, result, false);
    return engine.status();
  }
  finish_record(unit);
  if (engine.ended()) return engine.status();
  target = value;
  if (exact != nullptr) *exact = written;
  return {};
}

}  // namespace velmor::records
