/*
 * Splits a format string into items, one for each call of next(), without storing a list. The
 * constructor fixes where the first item starts, and next() moves forward from there, using
 * number() for counts, widths and digits. Literal items are views into the caller's string, so
 * that string must outlive the cursor and its items.
 */
#include "coupler/records/format_items.hpp"

namespace velmor::records {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

FormatCursor::FormatCursor(std::string_view format) : format_(format) {
  while (start_ < format_.size() && format_[start_] == ' ') ++start_;
  if (start_ < format_.size() && format_[start_] == '(') ++start_;
  position_ = start_;
}

void FormatCursor::skip_blanks_and_commas() {
  while (position_ < format_.size() && (format_[position_] == ' ' || format_[position_] == ',')) ++position_;
}

int FormatCursor::number() {
  int value = 0;
  while (position_ < format_.size() && format_[position_] == ' ') ++position_;
  while (position_ < format_.size() && is_digit(format_[position_])) {
    // Growth stops at six significant digits, which keeps the int from overflowing: 1234567 gives
    // 123456, and the 7 is still consumed.
    if (value < 100000) value = value * 10 + (format_[position_] - '0');
    ++position_;
    while (position_ < format_.size() && format_[position_] == ' ') ++position_;
  }
  return value;
}

FormatItem FormatCursor::next() {
  FormatItem item;
  for (;;) {
    skip_blanks_and_commas();
    if (position_ >= format_.size() || format_[position_] == ')') return item;  // close
    const char c = format_[position_];
    if (c == '\'') {
      const std::size_t begin = ++position_;
      while (position_ < format_.size() && format_[position_] != '\'') ++position_;
      item.kind = FormatItem::Kind::literal;
      item.text = format_.substr(begin, position_ - begin);
      if (position_ < format_.size()) ++position_;
      return item;
    }
    if (c == '/') {
      ++position_;
      item.kind = FormatItem::Kind::record_end;
      return item;
    }
    if (c == '\\') {
      while (position_ < format_.size() && format_[position_] == '\\') ++position_;
      item.kind = FormatItem::Kind::no_advance;
      return item;
    }
    if (is_digit(c)) {
      // Only X uses this count: 2I5 yields one I5 item, whose width replaces the 2.
      item.count = number();
      if (position_ < format_.size() && (format_[position_] == 'X' || format_[position_] == 'x')) {
        ++position_;
        item.kind = FormatItem::Kind::skip;
        return item;
      }
      continue;  // a count before anything else is not part of this notation
    }
    if (c == 'I' || c == 'i') {
      ++position_;
      item.kind = FormatItem::Kind::integer;
      item.count = number();
      return item;
    }
    if (c == 'E' || c == 'e') {
      ++position_;
      item.kind = FormatItem::Kind::real;
      item.count = number();
      if (position_ < format_.size() && format_[position_] == '.') {
        ++position_;
        item.digits = number();
      }
      return item;
    }
    ++position_;  // anything else is outside the notation and ignored
  }
}

}  // namespace velmor::records
