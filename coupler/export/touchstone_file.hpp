#pragma once
// What the S-parameter files of a legacy run say about it: the comment lines naming the program,
// the coupler and the band, and the reported point as an engine's point result (the 32-bit values
// widened, phases at the outermost junctions), for the writers of the output layer.

#include <string>
#include <string_view>
#include <vector>

#include "coupler/core/point_result.hpp"
#include "coupler/driver/point_report.hpp"
#include "coupler/export/sweep_summary.hpp"
#include "coupler/output/sparameter_files.hpp"

namespace velmor::exports {

using output::TouchstoneFormat;
using output::touchstone_format_name;
using output::touchstone_format_named;

// The comment lines (without "! ") of a legacy run's Touchstone file.
std::vector<std::string> legacy_comments(const SweepSummary& summary, std::string_view description_path);

// The layout of a legacy run's files: 32-bit numbers and grid, no error estimates.
output::SParameterLayout legacy_layout(const SweepSummary& summary, TouchstoneFormat format,
                                       const output::ReferencePlane& plane);

// The point as the engines give theirs; the coupler is symmetric about both planes, so
// S33 = S11 and S34 = S12.
core::PointResult legacy_point_result(const ReportedPoint& p);

// The note a Touchstone file gives a point before its rows, if any; its CSV point column.
std::string_view legacy_point_note(const ReportedPoint& p);
std::string_view legacy_point_kind(const ReportedPoint& p);

}  // namespace velmor::exports
