/*
 * Measures how far a computed point is from conserving power and words the warning for it.
 * power_warning prints both departures and asks likely_cause for a reason, which it finds by
 * comparing the frequency with the cut-offs of the guide modes. Frequencies are passed in Hz and
 * become GHz in the text.
 */
#include "coupler/driver/power_balance.hpp"

#include <cmath>
#include <cstdio>

namespace velmor {
namespace {

// With a cut-off at 10 GHz, frequencies from 9.8 to 10.2 GHz are put down to it.
constexpr double NEAR_CUT_OFF = 0.02;  // relative distance of f from a cut-off that explains the error

// c sqrt((1/2a)^2 + q^2): the cut-off of a mode whose height dependence has q cycles per metre
// (q = kappa / 2 pi) in a guide of width a.
double cut_off(double c, double a, double q) { return c * std::sqrt(1.0 / (4.0 * a * a) + q * q); }

std::string ghz(double f_hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f GHz", f_hz * 1e-9);
  return text;
}

}  // namespace

double power_error(const LegacyPoint& point) {
  return std::fmax(std::fabs(point.power_error_e), std::fabs(point.power_error_m));
}

std::string likely_cause(const CouplerDescription& d, const ModeCounts& counts, float c, float f_hz) {
  const double a = d.a, t = d.t, f = f_hz;
  double nearest = 0.0;
  std::string nearest_mode;
  const auto consider = [&](double fc, const std::string& mode) {
    // An empty name means no cut-off has been taken yet; on a tie the earlier one stays.
    if (nearest_mode.empty() || std::fabs(f - fc) < std::fabs(f - nearest)) {
      nearest = fc;
      nearest_mode = mode;
    }
  };
  // n = 0 would give q = 0, the fundamental mode, so the higher modes start at n = 1.
  for (int n = 1; n < counts.branch_modes; ++n) {
    consider(cut_off(c, a, n / (2.0 * t)), "electric-wall branch-region mode " + std::to_string(n + 1));
  }
  // The orders are half-integers, so n = 0 counts too: with t = 0.01 m its q is 25 cycles per
  // metre.
  for (int n = 0; n < counts.branch_modes; ++n) {
    consider(cut_off(c, a, (n + 0.5) / (2.0 * t)), "magnetic-wall branch-region mode " + std::to_string(n + 1));
  }
  for (int i = 1; i <= d.section_count(); ++i) {
    for (int n = 1; n < counts.section_modes[i - 1]; ++n) {
      consider(cut_off(c, a, n / (2.0 * d.b[i - 1])),
               "mode " + std::to_string(n + 1) + " of main-line section " + std::to_string(i));
    }
  }
  const double port_second = cut_off(c, a, 1.0 / (2.0 * d.b[0]));
  // Tested first, so it wins even when another cut-off lies within 2 % of f.
  if (f > port_second) {
    return "the second mode of the port guide, which propagates above " + ghz(port_second) +
           " and whose power the port results do not count";
  }
  if (!nearest_mode.empty() && std::fabs(f - nearest) <= NEAR_CUT_OFF * nearest) {
    return "the cut-off of " + nearest_mode + " at " + ghz(nearest) + ", near which the 32-bit engine loses accuracy";
  }
  return "the single-precision rounding of the engine";
}

std::string power_warning(const CouplerDescription& d, const ModeCounts& counts, float c, const LegacyPoint& point) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "|e11|^2 + |e12|^2 - 1 = %.1e, |m11|^2 + |m12|^2 - 1 = %.1e",
                point.power_error_e, point.power_error_m);
  return "warning: the network at f = " + ghz(point.f) + " is not lossless (" + numbers + "); likely cause: " +
         likely_cause(d, counts, c, point.f) + "; the values of this point are not to be trusted";
}

}  // namespace velmor
