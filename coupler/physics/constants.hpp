#pragma once
// Physical constants of the guide models, in SI units, as one value so that an analysis can run
// with the exact SI set or with the set of the legacy engine for a like-for-like comparison.

namespace velmor::physics {

// The speed of light in vacuum (m/s), exact by the definition of the metre.
inline constexpr double speed_of_light = 299792458.0;

// The legacy engine's constants as it stores them, each the 32-bit float nearest its decimal
// value; its speed of light is 1 / sqrt(mu0 eps0) with the product taken as legacy_mu0_eps0.
inline constexpr float legacy_pi = 3.1415927f;
inline constexpr float legacy_mu0 = 1.2566371e-6f;  // H/m
inline constexpr float legacy_eps0 = 8.854e-12f;    // F/m
inline constexpr float legacy_mu0_eps0 = 1.1126265e-17f;
inline constexpr float legacy_c = 2.99795616e8f;    // m/s, float(1 / sqrt(double(legacy_mu0_eps0)))

struct Constants {
  double pi = 3.14159265358979323846;
  double mu0 = 4e-7 * 3.14159265358979323846;  // H/m
  double eps0 = 0.0;                            // F/m
  double c = speed_of_light;                    // m/s
};

// Exact SI: c = 299792458 m/s, mu0 = 4 pi 1e-7 H/m (the pre-2019 definition; the present CODATA
// value differs by 5e-10 relative, far below anything a coupler analysis resolves), and
// eps0 = 1 / (mu0 c^2) so that the three are consistent.
constexpr Constants si() {
  Constants k;
  k.eps0 = 1.0 / (k.mu0 * k.c * k.c);
  return k;
}

// The legacy engine's single-precision set: pi = 3.1415927f, mu0 = 1.2566371e-6f,
// eps0 = 8.854e-12f, c = 1 / sqrt(1.1126265e-17f) rounded to float (2.99795616e8). Note that it is
// not self-consistent (mu0 eps0 c^2 = 1.00004...).
constexpr Constants legacy() {
  Constants k;
  k.pi = static_cast<double>(legacy_pi);
  k.mu0 = static_cast<double>(legacy_mu0);
  k.eps0 = static_cast<double>(legacy_eps0);
  k.c = static_cast<double>(legacy_c);
  return k;
}

}  // namespace velmor::physics
