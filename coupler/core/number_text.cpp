/*
 * Formats a double for messages, spelling NaN and infinities itself rather than leaving them to
 * snprintf.
 */
#include "coupler/core/number_text.hpp"

#include <cmath>
#include <cstdio>

namespace velmor::core {

std::string number_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

}  // namespace velmor::core
