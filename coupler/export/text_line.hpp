#pragma once
// One line of an exported file, assembled in fixed storage: rows are formed while the sweep
// runs, where nothing may be allocated.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace velmor::exports {

class TextLine {
 public:
  static constexpr std::size_t CAPACITY = 1024;

  TextLine& text(std::string_view s) {
    for (char c : s) put(c);
    return *this;
  }

  // The shortest decimal form that reads back as the same 32-bit float.
  TextLine& number(float v) {
    const auto [end, ec] = std::to_chars(free_begin(), free_end(), v);
    if (ec == std::errc()) length_ = static_cast<std::size_t>(end - chars_.data());
    return *this;
  }

  [[gnu::format(printf, 2, 3)]] TextLine& format(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(free_begin(), static_cast<std::size_t>(free_end() - free_begin()) + 1, fmt, args);
    va_end(args);
    if (n > 0) length_ = std::min(length_ + static_cast<std::size_t>(n), CAPACITY);
    return *this;
  }

  std::string_view view() const { return {chars_.data(), length_}; }
  void write_to(std::ostream& out) const { out.write(chars_.data(), static_cast<std::streamsize>(length_)); }

 private:
  void put(char c) {
    if (length_ < CAPACITY) chars_[length_++] = c;
  }
  char* free_begin() { return chars_.data() + length_; }
  char* free_end() { return chars_.data() + CAPACITY; }

  std::array<char, CAPACITY + 1> chars_{};  // one more for the terminator vsnprintf writes
  std::size_t length_ = 0;
};

}  // namespace velmor::exports
