#include "coupler/export/touchstone_file.hpp"

#include <array>
#include <cstddef>

#include "coupler/core/band.hpp"
#include "coupler/export/text_line.hpp"

namespace velmor::exports {
namespace {

// Which S1k stands at each place of the matrix (0 ... 3 for S11 ... S14).
constexpr std::array<std::array<std::size_t, 4>, 4> MATRIX_ENTRY = {{
    {0, 1, 2, 3},
    {1, 0, 3, 2},
    {2, 3, 0, 1},
    {3, 2, 1, 0},
}};

float ghz(double hz) { return static_cast<float>(hz / core::hz_per_ghz); }

void line(std::ostream& out, TextLine& l) {
  l.text("\n");
  l.write_to(out);
}

void comment(std::ostream& out, std::string_view text) {
  TextLine l;
  l.text("! ").text(text);
  line(out, l);
}

// "!   <name> = v1 v2 ... (<what>)" for the first count values of a per-section table.
template <class Values>
void value_list(std::ostream& out, const char* name, const Values& values, int count, const char* what) {
  TextLine l;
  l.text("!   ").text(name).text(" =");
  for (int i = 0; i < count; ++i) l.text(" ").number(values[static_cast<std::size_t>(i)]);
  l.text(" (").text(what).text(")");
  line(out, l);
}

void write_geometry(std::ostream& out, const SweepSummary& s) {
  const CouplerDescription& d = s.description;
  const int sections = d.section_count();
  const int widths = d.width_count();
  const bool odd = d.branch_count % 2 != 0;
  comment(out, "Geometry, lengths in metres (one quarter of the E-plane section, from the port inwards):");
  TextLine l;
  l.format("!   N = %d branch guides, a = ", d.branch_count).number(d.a).text(" (common width), t = ").number(d.t);
  l.text(" (outer broad wall of a main guide to the plane S1)");
  line(out, l);
  value_list(out, "b", d.b, sections, "heights of the main-line sections; b1 is the port guide");
  value_list(out, "l", d.l, sections,
             odd ? "lengths of the main-line sections" : "lengths of the main-line sections; the last is the whole centre section");
  value_list(out, "h", d.h, widths, odd ? "widths of the branches; the last is the whole centre branch" : "widths of the branches");
  TextLine m;
  m.format("!   modes kept: %d in the port guide, %d in every branch region", s.counts.section_modes[0],
           s.counts.branch_modes);
  line(out, m);
}

void write_band(std::ostream& out, const SweepSummary& s) {
  const SweepPlan& p = s.plan;
  TextLine l;
  l.text("! Band: ").number(s.description.f1).text(" to ").number(s.description.f2).text(" GHz in steps of ");
  l.number(ghz(p.deltaf)).format(" GHz, %lld points", reported_point_count(p));
  line(out, l);
  TextLine b;
  b.text("! Singular frequency of the branch regions ").number(ghz(p.fs)).text(" GHz: points closer to it than ");
  b.number(ghz(p.band_tolerance)).text(" GHz");
  line(out, b);
  comment(out, "  are interpolated between two points computed just outside that band; a comment line marks each");
}

void write_conventions(std::ostream& out) {
  comment(out, "Ports: 1 input; 2 near end of the other guide (isolated); 3 far end of the same guide (through);");
  comment(out, "  4 far end of the other guide (coupled)");
  comment(out, "The coupler is reciprocal and symmetric about both of its planes: at every frequency the rows are");
  comment(out, "  [S11 S12 S13 S14], [S12 S11 S14 S13], [S13 S14 S11 S12], [S14 S13 S12 S11]");
  comment(out, "Phase reference: the outer ends of the port sections (length l1 at every port). Every parameter");
  comment(out, "  crosses two port sections, one in and one out, so every phase is corrected by -720 degrees per");
  comment(out, "  port-section length in guide wavelengths, as the phases of S13 and S14 in vlms.dat are");
  comment(out, "Normalisation: amplitudes of the transverse electric field referred to the modal admittances of");
  comment(out, "  the port guides, alike at all four ports; the R 50 of the option line is a placeholder that");
  comment(out, "  the format requires, not an impedance these parameters are referred to");
}

const char* format_description(TouchstoneFormat format) {
  switch (format) {
    case TouchstoneFormat::decibel_angle:
      return "DB: 20 log10 of the magnitude (-999.9 stands for a magnitude of zero), angle in degrees";
    case TouchstoneFormat::real_imaginary:
      return "RI: real and imaginary parts";
    case TouchstoneFormat::magnitude_angle:
      break;
  }
  return "MA: magnitude, angle in degrees";
}

// One entry of the matrix in the chosen form.
void entry(TextLine& l, const ExportPoint& p, std::size_t k, TouchstoneFormat format) {
  switch (format) {
    case TouchstoneFormat::magnitude_angle:
      l.number(p.magnitudes[k]).text(" ").number(p.phases[k]);
      return;
    case TouchstoneFormat::decibel_angle:
      l.number(p.magnitudes_db[k]).text(" ").number(p.phases[k]);
      return;
    case TouchstoneFormat::real_imaginary: {
      const Complex v = referred_value(p, k);
      l.number(v.re).text(" ").number(v.im);
      return;
    }
  }
}

}  // namespace

std::optional<TouchstoneFormat> touchstone_format_named(std::string_view name) {
  if (name.size() != 2) return std::nullopt;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const std::string_view names[] = {"MA", "DB", "RI"};
  const TouchstoneFormat formats[] = {TouchstoneFormat::magnitude_angle, TouchstoneFormat::decibel_angle,
                                      TouchstoneFormat::real_imaginary};
  for (std::size_t i = 0; i < 3; ++i) {
    if (upper(name[0]) == names[i][0] && upper(name[1]) == names[i][1]) return formats[i];
  }
  return std::nullopt;
}

const char* touchstone_format_name(TouchstoneFormat format) {
  switch (format) {
    case TouchstoneFormat::decibel_angle:
      return "DB";
    case TouchstoneFormat::real_imaginary:
      return "RI";
    case TouchstoneFormat::magnitude_angle:
      break;
  }
  return "MA";
}

void write_touchstone_header(std::ostream& out, const SweepSummary& summary, std::string_view description_path,
                             TouchstoneFormat format) {
  TextLine title;
  title.text("! VELMOR " VELMOR_VERSION ": E-plane waveguide branch-guide coupler, multimode mode matching");
  line(out, title);
  comment(out, "Touchstone 1.1, 4 ports, frequencies in GHz, one row of the scattering matrix per line");
  TextLine path;
  path.text("! Description: ");
  for (char c : description_path) path.text(static_cast<unsigned char>(c) < 0x20 ? "?" : std::string_view(&c, 1));
  line(out, path);
  write_geometry(out, summary);
  write_band(out, summary);
  write_conventions(out);
  TextLine f;
  f.text("! Format ").text(format_description(format));
  line(out, f);
  TextLine option;
  option.text("# GHZ S ").text(touchstone_format_name(format)).text(" R 50");
  line(out, option);
}

void write_touchstone_point(std::ostream& out, const ExportPoint& point, TouchstoneFormat format) {
  if (point.interpolated) comment(out, "interpolated across the avoided band:");
  if (point.not_lossless) {
    TextLine warning;
    warning.text("! not lossless, unreliable: each half structure departs from losslessness by up to ");
    warning.format("%.1e", point.power_error);
    warning.text(" (see the warning on the standard error):");
    line(out, warning);
  }
  for (std::size_t row = 0; row < 4; ++row) {
    TextLine l;
    if (row == 0) {
      l.number(point.f_ghz);
    } else {
      l.text(" ");
    }
    for (std::size_t column = 0; column < 4; ++column) {
      l.text(" ");
      entry(l, point, MATRIX_ENTRY[row][column], format);
    }
    line(out, l);
  }
}

}  // namespace velmor::exports
