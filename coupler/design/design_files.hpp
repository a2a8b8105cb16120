#pragma once
// The files of a finished design: the legacy and the named description, the readable report, the Touchstone
// file of the checked sweep and the SVG plot against the requirements.

#include <filesystem>
#include <optional>
#include <string>

#include "coupler/core/band.hpp"
#include "coupler/core/error.hpp"
#include "coupler/core/file_names.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/output/reference_plane.hpp"

namespace velmor::design {

inline constexpr const char* legacy_description_name = core::file_names::legacy_description;
inline constexpr const char* named_description_name = core::file_names::design_description;
inline constexpr const char* report_name = core::file_names::design_report;
inline constexpr const char* touchstone_name = core::file_names::design_touchstone;
inline constexpr const char* plot_name = core::file_names::design_plot;

// design.txt: the requirements, the dimensions in mm, and over the band the worst return loss
// and isolation, the coupling and its ripple, the through level, the amplitude imbalance and the
// phase difference arg S13 - arg S14, as the check computed them, then whether the design meets
// the requirements and, if not, which target fails by how much.
std::string design_report_text(const DesignRequest& request, const DesignOutcome& outcome);

// The checked sweep as Touchstone 1.1, "# GHZ S MA R 50", four lines per frequency (rows of the
// reciprocal 4 x 4 matrix) after the estimate of its error, phases referred to the plane chosen
// (as every command: the outer ends of the port sections unless told otherwise).
std::string design_touchstone_text(const DesignRequest& request, const DesignOutcome& outcome,
                                   const output::ReferencePlane& plane = {});

// Two panels over the checked sweep: |S11| ... |S14| in dB with the coupling target and its
// tolerance band, the return-loss and isolation limits and the band edges; then the amplitude
// imbalance 20 log10 |S13| - 20 log10 |S14| (dB, left scale) and the phase difference
// arg S13 - arg S14 (degrees, right scale).
std::string design_svg_text(const DesignRequest& request, const DesignOutcome& outcome);

// Writes vlmdat.dat, design.toml (the named description of the same values and sweep),
// design.txt, design.s4p and design.svg into folder (created when missing; these files replaced),
// each under a temporary name first and all five renamed once all are written. Fails with what
// went wrong (with the system's cause, io_failure) or with the description that cannot hold the
// design (its reader's code and item).
core::Status write_design_files(const std::filesystem::path& folder, const DesignRequest& request,
                                const DesignOutcome& outcome, const output::ReferencePlane& plane = {});

}  // namespace velmor::design
