/*
 * Finds a waveguide's inside dimensions by name in a fixed table, reducing both the asked name and
 * the table's names to one spelling before comparing them.
 */
#include "coupler/design/standard_guides.hpp"

#include <cctype>

namespace velmor::design {
namespace {

// Keep the rows widest first: standard_guides hands them out in this order, though the lookup does
// not depend on it.
constexpr StandardGuide guides[] = {
    {"WR-650", 6.500, 3.250}, {"WR-510", 5.100, 2.550}, {"WR-430", 4.300, 2.150}, {"WR-340", 3.400, 1.700},
    {"WR-284", 2.840, 1.340}, {"WR-229", 2.290, 1.145}, {"WR-187", 1.872, 0.872}, {"WR-159", 1.590, 0.795},
    {"WR-137", 1.372, 0.622}, {"WR-112", 1.122, 0.497}, {"WR-90", 0.900, 0.400},  {"WR-75", 0.750, 0.375},
    {"WR-62", 0.622, 0.311},  {"WR-51", 0.510, 0.255},  {"WR-42", 0.420, 0.170},  {"WR-34", 0.340, 0.170},
    {"WR-28", 0.280, 0.140},  {"WR-22", 0.224, 0.112},  {"WR-19", 0.188, 0.094},  {"WR-15", 0.148, 0.074},
    {"WR-12", 0.122, 0.061},  {"WR-10", 0.100, 0.050},  {"WR-8", 0.080, 0.040},   {"WR-6", 0.065, 0.0325},
    {"WR-5", 0.051, 0.0255},  {"WR-4", 0.043, 0.0215},  {"WR-3", 0.034, 0.017},
};

// "WR-90", "wr90", "Wr 90" -> "WR90"
std::string key_of(std::string_view name) {
  std::string key;
  // The cast to unsigned char matters, as std::toupper is undefined for negative char values.
  for (const char c : name)
    if (c != '-' && c != ' ') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const StandardGuide> standard_guides() { return guides; }

std::optional<StandardGuide> standard_guide(std::string_view name) {
  const std::string wanted = key_of(name);
  for (const StandardGuide& g : guides)
    if (key_of(g.name) == wanted) return g;
  return std::nullopt;
}

}  // namespace velmor::design
