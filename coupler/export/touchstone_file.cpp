/*
 * Turns what a legacy run knows about itself into the forms the output layer's writers take;
 * nothing is written to a stream here. The run's summary gives the header comments and the file
 * layout, while a reported point gives a numeric result, a note and a kind. The functions share no
 * state and can be called in any order, but note and kind must classify a point alike.
 */
#include "coupler/export/touchstone_file.hpp"

#include <cstdio>

#include "coupler/core/band.hpp"
#include "coupler/output/number_text.hpp"

namespace velmor::exports {
namespace {

// Names the whole list once and separates the values by spaces, so two values give "  b = 1 2
// (what)". The caller must keep count within the size of values, since the index is not checked.
template <class Values>
std::string value_list(const char* name, const Values& values, int count, const char* what) {
  std::string l = "  ";
  l += name;
  l += " =";
  for (int i = 0; i < count; ++i) {
    l += ' ';
    l += output::shortest(values[static_cast<std::size_t>(i)]);
  }
  l += " (";
  l += what;
  l += ')';
  return l;
}

}  // namespace

std::vector<std::string> legacy_comments(const SweepSummary& s, std::string_view description_path) {
  const CouplerDescription& d = s.description;
  const SweepPlan& p = s.plan;
  const int sections = d.section_count();
  // With an odd branch count the symmetry plane cuts the centre branch, with an even one the
  // centre section. This decides whether the last h or the last l is labelled as a whole centre
  // piece.
  const bool odd = d.branch_count % 2 != 0;
  std::vector<std::string> c;
  c.push_back("VELMOR " VELMOR_VERSION ": E-plane waveguide branch-guide coupler, multimode mode matching");
  c.push_back("Touchstone 1.1, 4 ports, frequencies in GHz, one row of the scattering matrix per line");
  c.push_back("Description: " + std::string(description_path));
  c.push_back("Geometry, lengths in metres (one quarter of the E-plane section, from the port inwards):");
  c.push_back("  N = " + std::to_string(d.branch_count) + " branch guides, a = " + output::shortest(d.a) +
              " (common width), t = " + output::shortest(d.t) + " (outer broad wall of a main guide to the plane S1)");
  c.push_back(value_list("b", d.b, sections, "heights of the main-line sections; b1 is the port guide"));
  c.push_back(value_list("l", d.l, sections,
                         odd ? "lengths of the main-line sections"
                             : "lengths of the main-line sections; the last is the whole centre section"));
  c.push_back(value_list("h", d.h, d.width_count(),
                         odd ? "widths of the branches; the last is the whole centre branch" : "widths of the branches"));
  c.push_back("  modes kept: " + std::to_string(s.counts.section_modes[0]) + " in the port guide, " +
              std::to_string(s.counts.branch_modes) + " in every branch region");
  c.push_back("Band: " + output::shortest(d.f1) + " to " + output::shortest(d.f2) + " GHz in steps of " +
              output::grid_ghz(p.deltaf) + " GHz, " + std::to_string(reported_point_count(p)) + " points");
  // This entry and the next form one sentence, so they must stay adjacent and in this order.
  c.push_back("Singular frequency of the branch regions " + output::grid_ghz(p.fs) + " GHz: points closer to it than " +
              output::grid_ghz(p.band_tolerance) + " GHz");
  c.push_back("  are interpolated between two points computed just outside that band; a comment line marks each");
  return c;
}

output::SParameterLayout legacy_layout(const SweepSummary& summary, TouchstoneFormat format,
                                       const output::ReferencePlane& plane) {
  output::SParameterLayout layout;
  layout.format = format;
  layout.plane = plane;
  layout.guide.a_m = summary.description.a;
  layout.single_precision = true;
  layout.single_precision_grid = true;
  layout.estimates = false;
  return layout;
}

core::PointResult legacy_point_result(const ReportedPoint& p) {
  core::PointResult r;
  r.f_hz = p.f;
  // The values are real and imaginary parts in turn: k = 2, which is S13, reads values[4] and
  // values[5]. Widening float to double is exact.
  for (std::size_t k = 0; k < 4; ++k) r.s1[k] = {double(p.values[2 * k]), double(p.values[2 * k + 1])};
  r.s3 = {r.s1[0], r.s1[1]};
  r.port_wavelengths = p.port_wavelengths;
  // A point flagged not lossless still counts as computed; only its note and kind carry that flag.
  r.computed = !p.interpolated;
  return r;
}

// Interpolation is tested first, so a point with both flags gets the interpolation note. An empty
// view means no note.
std::string_view legacy_point_note(const ReportedPoint& p) {
  if (p.interpolated) return "interpolated across the avoided band:";
  if (p.not_lossless) return "not lossless, unreliable: see the warning on the standard error";
  return {};
}

std::string_view legacy_point_kind(const ReportedPoint& p) {
  return p.interpolated ? "interpolated" : p.not_lossless ? "computed_not_lossless" : "computed";
}

}  // namespace velmor::exports
