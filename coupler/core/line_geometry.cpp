/*
 * Checks a line's dimensions and words the refusal of the first one at fault. check_line tests the
 * vector sizes first, then a and t, then each section's height and length, and the branch widths
 * last. Values stay in metres and become millimetres only in the message.
 */
#include "coupler/core/line_geometry.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "coupler/core/number_text.hpp"

namespace velmor::core {
namespace {

// A length as the description and the page show it.
std::string millimetres(double v) { return number_text(v * 1e3) + " mm"; }

std::string indexed(const char* name, std::size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

// The refusal of item `name`[i] (0-based key), said with the name counted from 1.
Error bad_entry(const char* name, std::size_t i, double v, const std::string& what) {
  // The message counts from 1 and the key from 0: entry 2 of b at 0.01016 m reads "b3 = 10.16 mm"
  // with item "b[2]".
  return Error{ErrorCode::invalid_argument, std::string(name) + std::to_string(i + 1) + " = " + millimetres(v) + " " + what,
               indexed(name, i)};
}

Error bad(const char* name, double v, const std::string& what) {
  return Error{ErrorCode::invalid_argument, std::string(name) + " = " + millimetres(v) + " " + what, name};
}

}  // namespace

Status check_line(const LineGeometry& line) {
  const std::size_t n = line.h.size();
  if (n < 1) return Error{ErrorCode::invalid_argument, "the coupler has no branch: it needs at least one", "h"};
  // Must come before the loops, which index b and l up to n: 2 widths need 3 heights and 3
  // lengths.
  if (line.b.size() != n + 1 || line.l.size() != n + 1) {
    return Error{ErrorCode::invalid_argument,
                 std::to_string(n) + " branch widths need " + std::to_string(n + 1) +
                     " section heights and lengths, not " + std::to_string(line.b.size()) + " and " +
                     std::to_string(line.l.size()),
                 "b"};
  }
  // isfinite also turns away NaN and infinity.
  const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (!positive(line.a)) return bad("a", line.a, "must be finite and greater than 0");
  // Checked ahead of the heights, since a NaN t would fail every comparison below and put the
  // blame on b1.
  if (!positive(line.t)) return bad("t", line.t, "must be finite and greater than 0");
  for (std::size_t k = 0; k <= n; ++k) {
    if (!positive(line.b[k])) return bad_entry("b", k, line.b[k], "must be finite and greater than 0");
    if (!(line.b[k] < line.t)) return bad_entry("b", k, line.b[k], "must be less than t = " + millimetres(line.t));
    // Unlike a height or width, a length may be zero.
    if (!(std::isfinite(line.l[k]) && line.l[k] >= 0.0)) {
      return bad_entry("l", k, line.l[k], "must be finite and not negative");
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (!positive(line.h[j])) return bad_entry("h", j, line.h[j], "must be finite and greater than 0");
  }
  return {};
}

}  // namespace velmor::core
