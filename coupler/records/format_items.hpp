#pragma once
// The items of a format string, taken one at a time.
//
// A format string is a parenthesised list of items separated by commas; blanks outside
// quoted literals are ignored. Items: 'literal', nX, Iw, Ew.d, / and the no-advance item
// (one or more backslashes together).

#include <string_view>

namespace velmor::records {

struct FormatItem {
  enum class Kind : unsigned char { literal, skip, integer, real, record_end, no_advance, close };
  Kind kind = Kind::close;
  std::string_view text;  // literal characters
  int count = 0;          // n of nX, w of Iw and Ew.d
  int digits = 0;         // d of Ew.d
};

class FormatCursor {
 public:
  explicit FormatCursor(std::string_view format);

  // The next item; after the last one, the closing parenthesis (Kind::close), again and again.
  FormatItem next();
  // Back to the first item (format reversion).
  void restart() { position_ = start_; }

 private:
  int number();
  void skip_blanks_and_commas();

  std::string_view format_;
  std::size_t start_ = 0;
  std::size_t position_ = 0;
};

}  // namespace velmor::records
