#pragma once
// The EIA standard rectangular waveguides (EIA RS-261), by name: inside width and height as the
// standard gives them in inches, converted exactly (25.4 mm to the inch).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::design {

struct StandardGuide {
  const char* name;  // "WR-90"
  double width_in;   // a, inches
  double height_in;  // b, inches
  double width_m() const { return width_in * 0.0254; }
  double height_m() const { return height_in * 0.0254; }
};

// Every guide of the table, widest first.
std::span<const StandardGuide> standard_guides();

// The guide of a name, "WR-90", "wr90" or "WR90" alike; nothing for a name not in the table.
std::optional<StandardGuide> standard_guide(std::string_view name);

}  // namespace velmor::design
