// One write statement: walks the format string, renders the values into their fields and
// ends records where the format says so.

#include "coupler/records/engine.hpp"
#include "coupler/records/field_render.hpp"
#include "coupler/records/format_items.hpp"
#include "coupler/records/records.hpp"

namespace velmor::records {
namespace {

// The value's text in `text`, its length at most the field's width; 0 when it does not fit (or
// has no text): the field then shows asterisks.
std::size_t field_text(const FormatItem& item, const FieldValue& value, char* text) {
  std::size_t length = 0;
  if (item.kind == FormatItem::Kind::integer) {
    length = value.kind == FieldValue::Kind::integer ? render_integer(value.integer, text) : 0;
  } else {
    length = value.kind == FieldValue::Kind::real ? render_real(value.real, item.digits, text) : 0;
  }
  return length <= static_cast<std::size_t>(item.count) ? length : 0;
}

// Right-aligns the value's text in w columns through the owed blanks; w asterisks if it
// does not fit (or has no text).
void write_field(RecordUnit& unit, const FormatItem& item, const FieldValue& value) {
  char text[FIELD_TEXT_CAPACITY];
  const std::size_t length = field_text(item, value, text);
  const std::size_t width = static_cast<std::size_t>(item.count);
  if (length > 0) {
    unit.engine->pending_blanks += static_cast<int>(width - length);
    detail::append_text(unit, text, length);
    return;
  }
  for (std::size_t i = 0; i < width; ++i) detail::append_text(unit, "*", 1);
}

// Characters added to a record text formed ahead, blanks owed before them as in a write.
class TextBuilder {
 public:
  explicit TextBuilder(RecordText& record) : record_(record) { record_.length = 0; }

  bool append(const char* text, std::size_t length) {
    if (length == 0) return true;
    if (record_.length + owed_ + length > RecordText::CAPACITY) return false;
    for (; owed_ > 0; --owed_) record_.text[record_.length++] = ' ';
    for (std::size_t i = 0; i < length; ++i) record_.text[record_.length++] = text[i];
    return true;
  }
  void owe(std::size_t blanks) { owed_ += blanks; }

 private:
  RecordText& record_;
  std::size_t owed_ = 0;  // dropped at the end of the record, as in a write
};

}  // namespace

core::Status write_formatted(RecordUnit& unit, std::string_view format, std::initializer_list<FieldValue> values) {
  if (unit.engine->ended()) return unit.engine->status();
  FormatCursor cursor(format);
  const FieldValue* next_value = values.begin();
  const FieldValue* const last = values.end();
  bool no_advance = false;
  bool field_in_pass = false;  // guards against a format without fields and values left

  for (;;) {
    const FormatItem item = cursor.next();
    switch (item.kind) {
      case FormatItem::Kind::literal:
        detail::append_text(unit, item.text.data(), item.text.size());
        continue;
      case FormatItem::Kind::skip:
        unit.engine->pending_blanks += item.count;
        continue;
      case FormatItem::Kind::integer:
      case FormatItem::Kind::real:
        if (next_value == last) break;
        write_field(unit, item, *next_value++);
        field_in_pass = true;
        continue;
      case FormatItem::Kind::record_end:
        unit.engine->pending_blanks = 0;  // blanks owed at the end of a record are dropped
        detail::end_record(unit);
        continue;
      case FormatItem::Kind::no_advance:
        if (next_value == last) no_advance = true;
        continue;
      case FormatItem::Kind::close:
        if (next_value == last || !field_in_pass) break;
        unit.engine->pending_blanks = 0;  // format reversion starts a new record
        detail::end_record(unit);
        cursor.restart();
        field_in_pass = false;
        continue;
    }
    break;
  }

  if (!no_advance) {
    unit.engine->pending_blanks = 0;
    detail::end_record(unit);
    return unit.engine->status();
  }
  // The record stays open and the owed blanks keep their count; the console shows the record
  // now and continues the same line with the next one.
  if (unit.is_console()) {
    detail::end_record(unit);
    unit.continuing = true;
  }
  return unit.engine->status();
}

}  // namespace velmor::records

namespace velmor::records {

bool format_record(RecordText& record, std::string_view format, std::initializer_list<FieldValue> values) {
  TextBuilder out(record);
  FormatCursor cursor(format);
  const FieldValue* next_value = values.begin();
  const FieldValue* const last = values.end();
  for (;;) {
    const FormatItem item = cursor.next();
    switch (item.kind) {
      case FormatItem::Kind::literal:
        if (!out.append(item.text.data(), item.text.size())) return false;
        continue;
      case FormatItem::Kind::skip:
        out.owe(static_cast<std::size_t>(item.count));
        continue;
      case FormatItem::Kind::integer:
      case FormatItem::Kind::real: {
        if (next_value == last) return true;
        char text[FIELD_TEXT_CAPACITY];
        const std::size_t length = field_text(item, *next_value++, text);
        const std::size_t width = static_cast<std::size_t>(item.count);
        if (length > 0) {
          out.owe(width - length);
          if (!out.append(text, length)) return false;
        } else {
          for (std::size_t i = 0; i < width; ++i) {
            if (!out.append("*", 1)) return false;
          }
        }
        continue;
      }
      case FormatItem::Kind::close:
        return next_value == last;  // values left would start further records
      case FormatItem::Kind::record_end:
      case FormatItem::Kind::no_advance:
        return false;
    }
  }
}

core::Status write_record(RecordUnit& unit, const RecordText& record) {
  if (unit.engine->ended()) return unit.engine->status();
  detail::append_text(unit, record.text, record.length);
  unit.engine->pending_blanks = 0;
  detail::end_record(unit);
  return unit.engine->status();
}

}  // namespace velmor::records
