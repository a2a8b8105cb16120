#pragma once
// The full 4 x 4 scattering matrix in Touchstone 1.1 form: comment lines that name the program,
// the coupler, the port numbering and the phase reference, the option line, then four lines per
// frequency, one matrix row each.

#include <optional>
#include <ostream>
#include <string_view>

#include "coupler/export/export_point.hpp"
#include "coupler/export/sweep_summary.hpp"

namespace velmor::exports {

enum class TouchstoneFormat {
  magnitude_angle,  // MA: magnitude, angle in degrees
  decibel_angle,    // DB: 20 log10 magnitude, angle in degrees
  real_imaginary,   // RI: real and imaginary parts
};

// "MA", "DB" or "RI" (any case); nothing for another text.
std::optional<TouchstoneFormat> touchstone_format_named(std::string_view name);
const char* touchstone_format_name(TouchstoneFormat format);

// Comment lines and the option line "# GHZ S <format> R 50".
void write_touchstone_header(std::ostream& out, const SweepSummary& summary, std::string_view description_path,
                             TouchstoneFormat format);

// The four lines of one frequency (with a comment line before them for an interpolated point).
// The coupler is reciprocal and symmetric about both of its planes, so the rows are
// [S11 S12 S13 S14], [S12 S11 S14 S13], [S13 S14 S11 S12], [S14 S13 S12 S11].
// Forms every line in fixed storage: fit for use during the sweep.
void write_touchstone_point(std::ostream& out, const ExportPoint& point, TouchstoneFormat format);

}  // namespace velmor::exports
