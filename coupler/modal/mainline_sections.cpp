#include "coupler/modal/mainline_sections.hpp"

#include <cmath>

namespace velmor {
namespace {

// A higher-order mode attenuated by more than this many nepers over its section ends the
// modes that a cascade connects through the section.
constexpr double ATTENUATION_LIMIT = 4.0;

// Values shared by every mode of one section at one frequency. Wavenumbers are in cycles per
// metre: D = (beta / 2 pi)^2.
struct SectionValues {
  float te_weight;            // X = 1 / a^2, weight of the TE part
  float length_phase;         // L = 2 pi l_i, so that beta l_i = sqrt(D) L
  float te_admittance_unit;   // Y0 = 1 / (f mu0): the TE admittance is sqrt(D) Y0
  float tm_admittance_unit;   // FE = f eps0: the TM admittance is FE / sqrt(D)
  float first_mode_d;         // D0, D of the mode constant across the height
  float d_per_order_squared;  // Q = 1 / (4 b_i^2): D falls by n^2 Q for height order n
};

// Mode 1, constant across the height: pure TE.
void set_first_mode(const SectionValues& sv, Complex& propagator, Complex& admittance) {
  if (sv.first_mode_d > 0.0f) {
    const float p = static_cast<float>(std::sqrt(double(sv.first_mode_d)));
    admittance = {static_cast<float>(-double(p) * sv.te_admittance_unit), 0.0f};
    const double theta = double(p) * sv.length_phase;
    propagator = {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
  } else {
    const float q = static_cast<float>(std::sqrt(-double(sv.first_mode_d)));
    admittance = {0.0f, static_cast<float>(-double(q) * sv.te_admittance_unit)};
    propagator = {static_cast<float>(std::exp(-double(q) * sv.length_phase)), 0.0f};
  }
}

// Higher-order mode of height order n: the TE and TM parts weighted by X and K = (n / b_i)^2.
// Returns whether the mode lies below cut-off with more than the attenuation limit.
bool set_higher_mode(const SectionValues& sv, int n, float b_i, Complex& propagator, Complex& admittance) {
  const double k_wide = double(n) / b_i;
  const float k = static_cast<float>(k_wide);
  const float tm_weight = static_cast<float>(k_wide * k);              // K = (n / b_i)^2
  const float weight_sum = static_cast<float>(k_wide * k + sv.te_weight);  // X + K
  const double D_wide = double(sv.first_mode_d) - double(n) * n * sv.d_per_order_squared;
  const float D = static_cast<float>(D_wide);
  if (D_wide > 0.0) {
    const float p = static_cast<float>(std::sqrt(double(D)));
    const float te_admittance = static_cast<float>(-double(p) * sv.te_admittance_unit);  // negated
    const float tm_admittance = static_cast<float>(double(sv.tm_admittance_unit) / p);
    admittance = {
        static_cast<float>((double(sv.te_weight) * te_admittance - double(tm_weight) * tm_admittance) / weight_sum),
        0.0f};
    const double theta = double(p) * sv.length_phase;
    propagator = {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
    return false;
  }
  const float q = static_cast<float>(std::sqrt(-double(D)));
  const bool beyond_limit = double(q) * sv.length_phase > ATTENUATION_LIMIT;
  const float te_admittance = static_cast<float>(-double(q) * sv.te_admittance_unit);  // negated, over j
  const float tm_admittance = static_cast<float>(double(sv.tm_admittance_unit) / q);
  admittance = {
      0.0f, static_cast<float>((double(sv.te_weight) * te_admittance + double(tm_weight) * tm_admittance) / weight_sum)};
  propagator = {static_cast<float>(std::exp(-double(q) * sv.length_phase)), 0.0f};
  return beyond_limit;
}

}  // namespace

void mainline_sections(const FieldModel& fm, const SectionHeights& b, const LengthsAndWidths& lengths_and_widths,
                       const SectionCounts& section_modes, int section_count, float f, SectionTables& sections) {
  SectionModeTable& section_propagator = sections.propagator;
  SectionModeTable& section_admittance = sections.admittance;
  SectionCounts& accessible_modes = sections.accessible_modes;
  const double a = fm.a;
  const float X = static_cast<float>(1.0 / (a * a));
  const float f2 = static_cast<float>(double(f) * f);
  for (int i = 1; i <= section_count; ++i) {
    const float b_i = b[i - 1];
    const float l_i = lengths_and_widths[2 * i - 2];
    SectionValues sv;
    sv.te_weight = X;
    sv.length_phase = static_cast<float>(double(l_i) * fm.pi * 2.0);
    sv.te_admittance_unit = static_cast<float>(1.0 / (double(f) * fm.mu0));
    sv.tm_admittance_unit = static_cast<float>(double(f) * fm.eps0);
    sv.first_mode_d = static_cast<float>(double(f2) / (double(fm.c) * fm.c) - 1.0 / (a * a * 4.0));
    sv.d_per_order_squared = static_cast<float>(1.0 / (double(b_i) * b_i * 4.0));

    const int modes = section_modes[i - 1];
    accessible_modes[i - 1] = modes;
    set_first_mode(sv, at(section_propagator, i, 1), at(section_admittance, i, 1));
    bool limit_reached = false;
    for (int n = 1; n <= modes - 1; ++n) {
      const bool beyond_limit =
          set_higher_mode(sv, n, b_i, at(section_propagator, i, n + 1), at(section_admittance, i, n + 1));
      if (beyond_limit && !limit_reached) {
        limit_reached = true;
        accessible_modes[i - 1] = n;
      }
    }
  }
  accessible_modes[0] = 1;
}

}  // namespace velmor
