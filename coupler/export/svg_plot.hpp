#pragma once
// The S-parameter plot as an SVG document: the magnitudes in dB of S11 ... S14 against frequency
// in one panel, the phases of S13 and S14 in a second, with axes, ticks, grid, legend, a title
// naming the description and the avoided band around the singular frequency shaded where it
// falls inside the plotted range. Every trace is one or more <polyline> elements carrying
// data-trace="<name>", with one vertex per point.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "coupler/export/export_point.hpp"
#include "coupler/export/sweep_summary.hpp"

namespace velmor::exports {

void write_svg_plot(std::ostream& out, const SweepSummary& summary, std::string_view description_path,
                    std::span<const ExportPoint> points);

// Text made safe for XML character data and attribute values: markup characters escaped,
// control characters and bytes that are not UTF-8 replaced by '?'.
std::string xml_text(std::string_view text);

}  // namespace velmor::exports
