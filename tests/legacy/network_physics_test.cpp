// The assembled network of both symmetry cases against physics: a lossless structure loses
// no power, a structure symmetric about S2 reflects alike at both ends, and a coupler whose
// branches nearly vanish is a plain guide.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "coupler/legacy/description_checks.hpp"
#include "coupler/legacy/network_assembly.hpp"
#include "tests/driver/network_test_couplers.hpp"

namespace velmor::testing {
namespace {

double power(const Complex& z) { return double(z.re) * z.re + double(z.im) * z.im; }
double distance(const Complex& x, const Complex& y) { return std::hypot(double(x.re) - y.re, double(x.im) - y.im); }

TEST(NetworkPhysics, EveryBranchCountIsLosslessAndSymmetricAboutTheCentre) {
  for (int n = 1; n <= 11; ++n) {
    const CouplerDescription d = x_band_coupler(n);
    const FieldModel fm = make_field_model(d.a);
    const ModeCounts counts = derive_mode_counts(d);
    const auto tables = std::make_unique<CouplerTables>();
    form_coupler_tables(fm, d, counts, *tables);
    const auto stores = std::make_unique<AssemblyWorkspace>();
    CouplerNetwork network(*tables, *stores);
    // Points across the band. The error budget is single precision, amplified up to about
    // 6e-5 at 11.5 GHz, near the cut-off of the second electric-wall branch mode (11.95 GHz).
    for (float f_ghz : {8.3f, 9.1f, 9.9f, 10.6f, 11.5f, 12.3f}) {
      NetworkResult r;
      ASSERT_EQ(network.compute(f_ghz * 1e9f, r), NetworkStatus::ok);
      SCOPED_TRACE(::testing::Message() << n << " branches at " << f_ghz << " GHz");
      // Each wall case alone is a lossless two-port between two port guides.
      EXPECT_NEAR(power(r.e11) + power(r.e12), 1.0, 1e-4);
      EXPECT_NEAR(power(r.m11) + power(r.m12), 1.0, 1e-4);
      // The four-port sum follows from the two cases.
      const double s = (power({r.e11.re + r.m11.re, r.e11.im + r.m11.im}) +
                        power({r.e11.re - r.m11.re, r.e11.im - r.m11.im}) +
                        power({r.e12.re + r.m12.re, r.e12.im + r.m12.im}) +
                        power({r.e12.re - r.m12.re, r.e12.im - r.m12.im})) / 4.0;
      EXPECT_NEAR(s, 1.0, 1e-4);
      if (n >= 2) {
        EXPECT_LT(distance(at(stores->half_e.s11, 1, 1), at(stores->half_e.s22, 1, 1)), 2e-4);
        EXPECT_LT(distance(at(stores->half_m.s11, 1, 1), at(stores->half_m.s22, 1, 1)), 2e-4);
      }
    }
  }
}

TEST(NetworkPhysics, VanishingBranchesLeaveAPlainGuide) {
  // Four branches 0.1 mm wide, every section at the port height: the wave passes as through a
  // plain guide of the length between the outermost junctions.
  CouplerDescription d = x_band_coupler(4);
  for (int i = 1; i <= d.section_count(); ++i) d.b[i - 1] = 0.01016f;
  for (int i = 1; i <= d.width_count(); ++i) d.lengths_and_widths[2 * i - 1] = 0.0001f;
  const FieldModel fm = make_field_model(d.a);
  const ModeCounts counts = derive_mode_counts(d);
  const auto tables = std::make_unique<CouplerTables>();
  form_coupler_tables(fm, d, counts, *tables);
  const auto stores = std::make_unique<AssemblyWorkspace>();
  CouplerNetwork network(*tables, *stores);
  const double inner_length = 2.0 * d.l[1] + d.l[2] + 4.0 * 0.0001;  // sections 2, 3 (centre), 4 branches
  for (double f : {8.5e9, 10.0e9, 12.0e9}) {
    NetworkResult r;
    ASSERT_EQ(network.compute(float(f), r), NetworkStatus::ok);
    const Complex s13{(r.e12.re + r.m12.re) / 2, (r.e12.im + r.m12.im) / 2};
    const double beta = 2.0 * M_PI * std::sqrt(std::pow(f / fm.c, 2) - std::pow(1.0 / (2.0 * fm.a), 2));
    EXPECT_GT(std::sqrt(power(s13)), 0.995) << f;
    // A forward wave changes by exp(j beta l); the report's values are conjugated.
    const double phase = std::atan2(s13.im, s13.re);
    const double expected = std::remainder(-beta * inner_length, 2.0 * M_PI);
    EXPECT_NEAR(std::remainder(phase - expected, 2.0 * M_PI), 0.0, 0.02) << f;
    EXPECT_NEAR(r.port_wavelengths, d.l[0] * beta / (2.0 * M_PI), 1e-5);
  }
}

}  // namespace
}  // namespace velmor::testing
