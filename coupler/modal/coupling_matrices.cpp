#include "coupler/modal/coupling_matrices.hpp"

#include <algorithm>
#include <cmath>

namespace velmor {
namespace {

// Two wavenumbers closer than this (rad/m) count as one: the modes are the same cosine.
constexpr float COINCIDENCE_TOLERANCE = 1e-8f;

// Relative distance of two wavenumbers below which the closed form of the overlap loses its
// accuracy: it divides sin(kappa b) by k^2 - kappa^2, both of which vanish as the wavenumbers
// meet, and the rounded k^2 then leaves little of the difference.
constexpr double NEAR_COINCIDENCE = 1e-3;

// What one main-line mode m of section i brings to each of its overlaps.
struct MainlineMode {
  int m;        // mode number, order m - 1
  float b_i;    // section height
  float r_t;    // 1 / sqrt(t)
  float r_b;    // 1 / sqrt(b_i)
  float k_m;    // wavenumber across the height, (m - 1) pi / b_i
  float k2_m;   // its square
  float s;      // (-1)^m, from cos(k_m b_i) = (-1)^(m - 1)
};

bool coincident(float k, float kappa) { return std::fabs(double(k) - double(kappa)) < COINCIDENCE_TOLERANCE; }

bool near_coincident(float k, float kappa) {
  const double k_wide = k, kappa_wide = kappa;
  return std::fabs(k_wide - kappa_wide) <= NEAR_COINCIDENCE * std::max(std::fabs(k_wide), std::fabs(kappa_wide));
}

// Overlap of two modes with the same cosine: sqrt(b_i / t).
float coincident_overlap(const MainlineMode& mm) { return static_cast<float>(double(mm.r_t) * mm.r_b * mm.b_i); }

// Overlap of two non-constant cosines, written as the sum of the integrals of
// cos((k - kappa) y) and cos((k + kappa) y): exact at and near k = kappa. The normalisation
// 2 r_t r_b and the factor 1/2 of the product-to-sum formula cancel.
float near_coincident_overlap(const MainlineMode& mm, float kappa) {
  const double difference = double(mm.k_m) - double(kappa);
  const double sum = double(mm.k_m) + double(kappa);
  const double b_i = mm.b_i;
  const double difference_part = difference == 0.0 ? b_i : std::sin(difference * b_i) / difference;
  return static_cast<float>(double(mm.r_t) * mm.r_b * (difference_part + std::sin(sum * b_i) / sum));
}

// Closed form of the overlap of two non-constant cosines with distinct wavenumbers,
// (-1)^m kappa sin(kappa b_i) / (k^2 - kappa^2) * 2 / sqrt(b_i t), multiplied left to right.
float distinct_overlap(const MainlineMode& mm, float kappa) {
  const double kappa_wide = kappa;
  return static_cast<float>(std::sin(double(mm.b_i) * kappa_wide) / (double(mm.k2_m) - kappa_wide * kappa_wide) *
                            mm.s * mm.r_t * mm.r_b * kappa_wide * 2.0);
}

// The closed form's normalisation when one of the two modes is the constant one.
float without_one_factor_sqrt2(float entry) { return static_cast<float>(double(entry) / std::sqrt(2.0)); }

bool is_zero_wavenumber(float k) { return std::fabs(k) < COINCIDENCE_TOLERANCE; }

// Electric wall at S1: branch-region mode n has the wavenumber (n - 1) pi / t.
float electric_wall_entry(const MainlineMode& mm, int n, float kappa_e) {
  if ((is_zero_wavenumber(mm.k_m) && is_zero_wavenumber(kappa_e)) || coincident(mm.k_m, kappa_e)) {
    return coincident_overlap(mm);
  }
  if (mm.m > 1 && n > 1 && near_coincident(mm.k_m, kappa_e)) return near_coincident_overlap(mm, kappa_e);
  const float entry = distinct_overlap(mm, kappa_e);
  if (is_zero_wavenumber(mm.k_m) || is_zero_wavenumber(kappa_e)) return without_one_factor_sqrt2(entry);
  return entry;
}

// Magnetic wall at S1: branch-region mode n has the wavenumber (n - 1/2) pi / t, never zero.
float magnetic_wall_entry(const MainlineMode& mm, float kappa_h) {
  if (coincident(mm.k_m, kappa_h)) return coincident_overlap(mm);
  if (mm.m > 1 && near_coincident(mm.k_m, kappa_h)) return near_coincident_overlap(mm, kappa_h);
  const float entry = distinct_overlap(mm, kappa_h);
  if (is_zero_wavenumber(mm.k_m)) return without_one_factor_sqrt2(entry);
  return entry;
}

}  // namespace

void coupling_matrices(const FieldModel& fm, const SectionHeights& b, float t, const SectionCounts& section_modes,
                       int branch_modes, int section_count, CouplingTable& coupling_e, CouplingTable& coupling_m) {
  const double pi = fm.pi;
  const float r_t = static_cast<float>(1.0 / std::sqrt(double(t)));
  for (int i = 1; i <= section_count; ++i) {
    const float b_i = b[i - 1];
    MainlineMode mm{0, b_i, r_t, static_cast<float>(1.0 / std::sqrt(double(b_i))), 0.0f, 0.0f, -1.0f};
    for (int m = 1; m <= section_modes[i - 1]; ++m) {
      const double k_wide = (double(m - 1) / b_i) * pi;
      mm.m = m;
      mm.k_m = static_cast<float>(k_wide);
      mm.k2_m = static_cast<float>(k_wide * mm.k_m);
      for (int n = 1; n <= branch_modes; ++n) {
        const float kappa_e = static_cast<float>((double(n - 1) / t) * pi);
        const float kappa_h = static_cast<float>(((double(n) - 0.5) / t) * pi);
        at(coupling_e, i, m, n) = electric_wall_entry(mm, n, kappa_e);
        at(coupling_m, i, m, n) = magnetic_wall_entry(mm, kappa_h);
      }
      mm.s = -mm.s;
    }
  }
}

}  // namespace velmor
