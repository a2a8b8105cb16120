#include "coupler/core/line_geometry.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace velmor::core {
namespace {

std::string metres(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g m", v);
  return text;
}

std::string indexed(const char* name, std::size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

Error bad(const std::string& item, const std::string& what) {
  return Error{ErrorCode::invalid_argument, "line geometry: " + item + " " + what, item};
}

}  // namespace

Status check_line(const LineGeometry& line) {
  const std::size_t n = line.h.size();
  if (n < 1) return bad("h", "has no branch: a coupler needs at least one");
  if (line.b.size() != n + 1 || line.l.size() != n + 1) {
    return Error{ErrorCode::invalid_argument,
                 "line geometry: " + std::to_string(n) + " branch widths need " + std::to_string(n + 1) +
                     " section heights and lengths, not " + std::to_string(line.b.size()) + " and " +
                     std::to_string(line.l.size()),
                 "b"};
  }
  const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (!positive(line.a)) return bad("a", "= " + metres(line.a) + " must be finite and greater than 0");
  if (!positive(line.t)) return bad("t", "= " + metres(line.t) + " must be finite and greater than 0");
  for (std::size_t k = 0; k <= n; ++k) {
    if (!positive(line.b[k])) return bad(indexed("b", k), "= " + metres(line.b[k]) + " must be finite and greater than 0");
    if (!(line.b[k] < line.t)) {
      return bad(indexed("b", k), "= " + metres(line.b[k]) + " must be less than t = " + metres(line.t));
    }
    if (!(std::isfinite(line.l[k]) && line.l[k] >= 0.0)) {
      return bad(indexed("l", k), "= " + metres(line.l[k]) + " must be finite and not negative");
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (!positive(line.h[j])) return bad(indexed("h", j), "= " + metres(line.h[j]) + " must be finite and greater than 0");
  }
  return {};
}

}  // namespace velmor::core
