// One formatted read statement: fields of fixed width taken from consecutive records.

#include <climits>
#include <cmath>

#include "coupler/records/engine.hpp"
#include "coupler/records/format_items.hpp"
#include "coupler/records/number_scan.hpp"
#include "coupler/records/read_errors.hpp"
#include "coupler/records/records.hpp"

namespace velmor::records {
namespace {

constexpr int END_OF_FILE_MARK = 26;  // a DOS end-of-file mark inside a field ends the file

// Feeds up to w characters of the current record to the scanner. The field ends early at the
// end of the record (the position stays there) or at a comma (which is consumed). Blanks and
// tabs are ignored wherever they stand.
template <class Scanner>
void take_field(RecordUnit& unit, int width, Scanner& scanner) {
  for (int taken = 0; taken < width; ++taken) {
    const int c = detail::peek_byte(unit);
    if (c == detail::END_OF_FILE || detail::at_line_end(unit)) return;
    detail::consume_byte(unit);
    if (c == ',') return;
    if (c == END_OF_FILE_MARK) return detail::fail_end_of_file(unit, true);
    if (c == ' ' || c == '\t') continue;
    scanner.feed(static_cast<char>(c));
  }
}

void read_field(RecordUnit& unit, const FormatItem& item, const FieldTarget& target) {
  if (item.kind == FormatItem::Kind::integer) {
    IntegerScanner scanner;
    take_field(unit, item.count, scanner);
    if (unit.engine->ended()) return;
    int value = 0;
    const ScanResult result = scanner.finish(value);
    if (result != ScanResult::ok) return detail::fail_scan(unit, result, true);
    if (target.kind == FieldTarget::Kind::integer) {
      *target.integer = value;
    } else {
      *target.real = static_cast<float>(value);
      if (target.exact != nullptr) *target.exact = double(value);
    }
    return;
  }
  RealScanner scanner;
  take_field(unit, item.count, scanner);
  if (unit.engine->ended()) return;
  float value = 0.0f;
  double written = 0.0;
  const ScanResult result = scanner.finish(item.digits, value, &written);
  if (result != ScanResult::ok) return detail::fail_scan(unit, result, false);
  if (target.kind == FieldTarget::Kind::real) {
    *target.real = value;
    if (target.exact != nullptr) *target.exact = written;
    return;
  }
  // A real into an integer target keeps its whole part, which must fit 32 bits.
  const double whole = std::trunc(double(value));
  if (!(whole >= double(INT_MIN) && whole <= double(INT_MAX))) {
    return detail::fail_scan(unit, ScanResult::integer_overflow, false);
  }
  *target.integer = static_cast<int>(whole);
}

// A read statement begins at the start of a record; there must be one.
void begin_record(RecordUnit& unit) {
  if (detail::peek_byte(unit) == detail::END_OF_FILE) detail::fail_end_of_file(unit);
}

}  // namespace

core::Status read_formatted(RecordUnit& unit, std::string_view format, std::initializer_list<FieldTarget> targets) {
  RecordEngine& engine = *unit.engine;
  if (engine.ended()) return engine.status();
  FormatCursor cursor(format);
  const FieldTarget* next_target = targets.begin();
  const FieldTarget* const last = targets.end();
  bool field_in_pass = false;
  if (next_target == last) {
    detail::skip_record(unit);
    return engine.status();
  }
  unit.quantity = next_target->name;
  begin_record(unit);
  for (;;) {
    if (engine.ended()) return engine.status();  // a failed field ends the statement there
    const FormatItem item = cursor.next();
    if (item.kind == FormatItem::Kind::integer || item.kind == FormatItem::Kind::real) {
      if (next_target == last) break;
      unit.quantity = next_target->name;
      read_field(unit, item, *next_target++);
      field_in_pass = true;
      continue;
    }
    if (item.kind != FormatItem::Kind::close) continue;  // other items carry nothing on input
    if (next_target == last || !field_in_pass) break;
    // Format reversion: the next targets come from the next record.
    detail::skip_record(unit);
    unit.quantity = next_target->name;
    begin_record(unit);
    cursor.restart();
    field_in_pass = false;
  }
  detail::skip_record(unit);
  return engine.status();
}

}  // namespace velmor::records
