#include "coupler/export/converged_files.hpp"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/export/csv_file.hpp"
#include "coupler/export/svg_plot.hpp"

namespace velmor::exports {
namespace {

// The shortest text that reads back as the same double.
std::string number(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

// -20 log10 |s| with the legacy files' sign: 20 log10 |s|; a zero magnitude shows as -999.9.
double decibels(double magnitude) { return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -999.9; }

// arg in degrees in (-180, 180].
double degrees(std::complex<double> v) {
  double d = std::arg(v) * 180.0 / std::numbers::pi;
  if (d <= -180.0) d += 360.0;
  return d;
}

// S referred to the outer ends of the port sections: every parameter crosses two port
// sections, which turns its phase by -720 degrees per port-section length in guide wavelengths.
std::complex<double> referred(std::complex<double> s, double port_wavelengths) {
  return s * std::polar(1.0, -4.0 * std::numbers::pi * port_wavelengths);
}

std::string values(const std::vector<double>& v) {
  std::string text;
  for (double x : v) {
    text += ' ';
    text += number(x);
  }
  return text;
}

std::string counts_text(const converged::ModeCounts& counts) {
  std::string text;
  for (int m : counts.section_modes) {
    text += ' ';
    text += std::to_string(m);
  }
  return text;
}

std::string density_text(double density) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", density);
  return text;
}

// The analysis in comment lines, each begun with `mark`.
void analysis_comments(std::ostream& out, const ConvergedOutcome& o, const char* mark) {
  const converged::ConvergedSweep& s = o.sweep;
  if (s.counts.section_modes.empty()) {
    // Another engine than the converged one (velmor --engine): it names its own method.
    out << mark << " Computed by: " << o.method << "\n";
  } else {
    out << mark << " Converged analysis (double precision mode matching of the whole line), mode density "
        << density_text(s.density) << " times the legacy rule\n";
    out << mark << "   modes per line section (port 1 to port 3):" << counts_text(s.counts)
        << "; in every branch region: " << s.counts.branch_modes << "\n";
  }
  out << mark << " estimated error of |S|: " << estimate_text(s.estimated_error) << "\n";
  if (!s.reached) out << mark << " the requested tolerance was NOT reached within the density cap\n";
}

}  // namespace

void write_converged_touchstone(std::ostream& out, const ConvergedOutcome& o, std::string_view description_path,
                                TouchstoneFormat format) {
  const core::Geometry& g = o.geometry;
  out << "! VELMOR " << VELMOR_VERSION << ": E-plane branch-guide coupler, converged analysis\n";
  out << "! Description: " << description_path << "\n";
  out << "! Geometry as written, lengths in metres (one quarter of the E-plane section, from the port inwards):\n";
  out << "!   N = " << g.branch_count << " branch guides, a = " << number(g.a) << ", t = " << number(g.t) << "\n";
  out << "!   b =" << values(g.b) << "\n!   l =" << values(g.l) << "\n!   h =" << values(g.h) << "\n";
  out << "! Band: " << number(o.band.start_hz / core::hz_per_ghz) << " to " << number(o.band.stop_hz / core::hz_per_ghz)
      << " GHz in steps of " << number(o.band.step_hz / core::hz_per_ghz) << " GHz, " << o.sweep.points.size()
      << " points, every one computed\n";
  analysis_comments(out, o, "!");
  out << "! Ports: 1 input; 2 near end of the other guide (isolated); 3 far end of the same guide (through);\n"
         "!   4 far end of the other guide (coupled)\n"
         "! Phase reference: the outer ends of the port sections (length l1 at every port)\n"
         "! Normalisation: amplitudes of the transverse electric field referred to the modal admittances of\n"
         "!   the port guides; the R 50 of the option line is a placeholder that the format requires\n";
  out << "# GHZ S " << touchstone_format_name(format) << " R 50\n";
  for (const core::PointResult& p : o.sweep.points) {
    const auto m = core::full_matrix(p);
    for (std::size_t r = 0; r < 4; ++r) {
      if (r == 0) {
        out << number(p.f_hz / core::hz_per_ghz);
      } else {
        out << " ";
      }
      for (std::size_t c = 0; c < 4; ++c) {
        const std::complex<double> v = referred(m[r][c], p.port_wavelengths);
        switch (format) {
          case TouchstoneFormat::magnitude_angle:
            out << " " << number(std::abs(v)) << " " << number(degrees(v));
            break;
          case TouchstoneFormat::decibel_angle:
            out << " " << number(decibels(std::abs(v))) << " " << number(degrees(v));
            break;
          case TouchstoneFormat::real_imaginary:
            out << " " << number(v.real()) << " " << number(v.imag());
            break;
        }
      }
      out << "\n";
    }
  }
}

void write_converged_csv(std::ostream& out, const ConvergedOutcome& o) {
  analysis_comments(out, o, "#");
  write_csv_header(out);
  for (const core::PointResult& p : o.sweep.points) {
    out << number(p.f_hz / core::hz_per_ghz);
    for (std::size_t k = 0; k < 4; ++k) out << "," << number(decibels(std::abs(p.s1[k])));
    for (std::size_t k = 0; k < 4; ++k) out << "," << number(degrees(referred(p.s1[k], p.port_wavelengths)));
    out << ",computed\n";
  }
}

void write_converged_plot(std::ostream& out, const ConvergedOutcome& o, std::string_view description_path) {
  SweepSummary summary;
  summary.description = o.description;
  summary.plan.f1_hz = static_cast<float>(o.band.start_hz);
  summary.plan.deltaf = static_cast<float>(o.band.step_hz);
  summary.plan.point_count = static_cast<int>(o.sweep.points.size());
  summary.plan.fs = 0.0f;  // no avoided band: every point is computed
  summary.plan.band_tolerance = 0.0f;
  summary.counts.branch_modes = o.sweep.counts.branch_modes;
  if (!o.sweep.counts.section_modes.empty()) summary.counts.section_modes[0] = o.sweep.counts.section_modes[0];
  std::vector<ExportPoint> points;
  points.reserve(o.sweep.points.size());
  for (const core::PointResult& p : o.sweep.points) {
    ExportPoint e;
    e.f_ghz = static_cast<float>(p.f_hz / core::hz_per_ghz);
    for (std::size_t k = 0; k < 4; ++k) {
      const std::complex<double> v = referred(p.s1[k], p.port_wavelengths);
      e.magnitudes[k] = static_cast<float>(std::abs(v));
      e.magnitudes_db[k] = static_cast<float>(decibels(std::abs(v)));
      e.phases[k] = static_cast<float>(degrees(v));
    }
    points.push_back(e);
  }
  write_svg_plot(out, summary, description_path, points);
}

}  // namespace velmor::exports
