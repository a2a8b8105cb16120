#pragma once
// Touchstone, CSV and plot of a converged analysis: every number in double precision, in the
// shortest form that reads back as the same double, with the mode density, the counts and the
// largest estimated error of |S| over the sweep among the comments.

#include <ostream>
#include <string_view>

#include "coupler/driver/run_analysis.hpp"
#include "coupler/export/touchstone_file.hpp"

namespace velmor::exports {

// The Touchstone 1.1 file of the whole 4 x 4 matrix: comment lines (the program, the
// description, the geometry as written, the band, the analysis with the line
// "! estimated error of |S|: <largest estimate>", the port numbering, the phase reference and
// the normalisation), the option line "# GHZ S <format> R 50", four lines per frequency.
// Phases refer to the plane chosen; a comment before each frequency gives its estimated error.
void write_converged_touchstone(std::ostream& out, const ConvergedOutcome& outcome, std::string_view description_path,
                                TouchstoneFormat format, const output::ReferencePlane& plane);

// The CSV header, then one row per point with its estimated error ("computed" in the point
// column); what the run was is said in the Touchstone file and on standard error.
void write_converged_csv(std::ostream& out, const ConvergedOutcome& outcome, const output::ReferencePlane& plane);

// The plot of the converged points in double precision, phases at the plane chosen (no avoided
// band: every point is computed).
void write_converged_plot(std::ostream& out, const ConvergedOutcome& outcome, std::string_view description_path,
                          const output::ReferencePlane& plane);

}  // namespace velmor::exports
