#pragma once

#include <string>

namespace velmor::core {

// A number in a message: six significant digits, "nan", "inf" and "-inf" as written.
std::string number_text(double v);

}  // namespace velmor::core
