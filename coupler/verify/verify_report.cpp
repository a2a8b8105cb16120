/*
 * Puts a finished comparison into words and writes it out with the plot. The short verdict is
 * worked out from the report in one place and used by both the text and the picture, so the two
 * cannot contradict each other. The text lists the points in their given order, with a reason in
 * place of figures where no comparison was possible, and closes with the totals and the verdict.
 * The report has to be complete beforehand, as the worst values and the agreement flag are read
 * here and not recomputed.
 */
#include <cmath>
#include <cstdio>
#include <sstream>

#include "coupler/core/band.hpp"
#include "coupler/output/file_set.hpp"
#include "coupler/core/file_names.hpp"
#include "coupler/verify/verify.hpp"

namespace velmor::verify {

namespace {

// A bound as an engineer writes it: one significant digit, rounded up ("3e-5").
std::string bound(double value) {
  // Written as a negation so that NaN ends here as well as zero and negative values, none of which
  // has a usable logarithm.
  if (!(value > 0.0)) return "0";
  int exponent = static_cast<int>(std::floor(std::log10(value)));
  // Splits off the power of ten and rounds the rest up: 2.3e-5 has exponent -5 and 2.3 becomes 3,
  // hence "3e-5". The factor just below one keeps rounding noise from lifting an exact 3 to 4.
  int digit = static_cast<int>(std::ceil(value / std::pow(10.0, exponent) * (1.0 - 1e-12)));
  // Rounding up can reach ten: 9.7e-5 gives digit 10, which is carried over into "1e-4".
  if (digit >= 10) {
    digit = 1;
    ++exponent;
  }
  return std::to_string(digit) + "e" + std::to_string(exponent);
}

// The format must consume exactly one double; text beyond 63 characters is cut off.
std::string printed(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Six decimals of a gigahertz resolve 1 kHz.
std::string ghz(double f_hz) { return printed("%.6f", f_hz * core::ghz_per_hz); }

}  // namespace

// A point that was not compared also prevents agreement, so the negative sentence can appear with
// no frequency listed as beyond the estimates. Clauses are joined by "; ", which report_svg uses
// to break the lines.
std::string verdict(const VerifyReport& report) {
  std::size_t compared = 0;
  std::string beyond;
  for (const PointComparison& c : report.points) {
    if (c.compared) ++compared;
    if (c.compared && !c.within) beyond += (beyond.empty() ? "" : ", ") + ghz(c.f_hz) + " GHz";
  }
  if (compared == 0) return "no point could be compared";
  if (report.agree) return "agree within " + bound(report.worst_difference);
  std::string sentence = "do not agree within their estimates: the worst difference is " + bound(report.worst_difference);
  if (!beyond.empty()) sentence += "; beyond the combined estimates at " + beyond;
  if (compared < report.points.size()) sentence += "; " + std::to_string(report.points.size() - compared) + " point(s) not compared";
  return sentence;
}

std::string report_text(const VerifyReport& r) {
  std::ostringstream out;
  out << "Cross-check of " << (r.description.empty() ? std::string("the coupler") : r.description)
      << ": converged mode matching against finite elements\n\n";
  out << "finite elements: quarter section, Q" << r.fem_order << " elements graded towards the re-entrant corners,\n"
      << "  " << printed("%g", r.fem_density_fine) << " elements per port height compared, "
      << printed("%g", r.fem_density_coarse) << " for the error estimate; at most " << r.fem_unknowns << " unknowns\n";
  if (!r.walls.empty()) out << "walls: " << r.walls << "\n";
  out << "differences are converged minus finite elements; phases in degrees; an estimate is the\n"
      << "  largest change of S a method expects of its own error\n\n";
  // The column widths in the loop below are matched to this heading by hand, so the two have to be
  // changed together.
  out << "  f (GHz)      d|S11|      d|S12|      d|S13|      d|S14|   d<S13    d<S14    worst     conv.est  fem est\n";
  for (const PointComparison& c : r.points) {
    out << "  " << printed("%-10.6f", c.f_hz * core::ghz_per_hz);
    if (!c.compared) {
      out << "  not compared: " << c.note << "\n";
      continue;
    }
    for (double d : c.magnitude_difference) out << printed(" %11.3e", d);
    out << printed(" %8.4f", c.phase13_difference_deg) << printed(" %8.4f", c.phase14_difference_deg);
    out << printed("  %9.2e", c.worst_difference) << printed("  %8.2e", c.converged_estimate) << printed("  %8.2e", c.fem_estimate);
    out << (c.within ? "" : "  beyond the estimates") << "\n";
  }
  out << "\n";
  if (!r.walls.empty()) {
    out << "dissipated power 1 - sum |S1k|^2 of a unit wave into port 1, by each method\n";
    out << "  f (GHz)     converged  finite el.  difference\n";
    for (const PointComparison& c : r.points) {
      if (!c.compared) continue;
      out << "  " << printed("%-10.6f", c.f_hz * core::ghz_per_hz) << printed(" %10.4e", c.converged_dissipated)
          << printed("  %10.4e", c.fem_dissipated) << printed("  %10.2e", c.converged_dissipated - c.fem_dissipated) << "\n";
    }
    out << "\n";
  }
  std::size_t compared = 0;
  for (const PointComparison& c : r.points) compared += c.compared ? 1 : 0;
  out << "points compared: " << compared << " of " << r.points.size() << "\n";
  if (compared > 0) {
    out << "worst difference " << printed("%.2e", r.worst_difference) << " at " << ghz(r.worst_f_hz) << " GHz; worst in |S| "
        << printed("%.2e", r.worst_magnitude_difference) << ", in phase " << printed("%.4f", r.worst_phase_difference_deg)
        << " degrees\n";
  }
  // Repeats the points outside the estimates in full, so that they are not missed in a long table.
  for (const PointComparison& c : r.points) {
    if (c.compared && !c.within) {
      out << "at " << ghz(c.f_hz) << " GHz the methods differ by " << printed("%.2e", c.worst_difference)
          << ", more than their combined estimates " << printed("%.2e", c.converged_estimate + c.fem_estimate) << "\n";
    }
  }
  out << "verdict: the two methods " << verdict(r) << "\n";
  return out.str();
}

core::Status write_verify_files(const VerifyReport& report, const std::filesystem::path& folder) {
  const std::string text = report_text(report);
  const std::string svg = report_svg(report);
  const output::FileText files[] = {{"report", (folder / core::file_names::verify_report).string(), text},
                                    {"plot", (folder / core::file_names::verify_plot).string(), svg}};
  return output::write_files(files);
}

}  // namespace velmor::verify
