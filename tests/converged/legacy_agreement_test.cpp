// The converged engine against the legacy single-precision engine: with the legacy mode counts,
// the legacy rule for dropping modes from the cascade and the legacy constants, the two solve the
// same discrete problem, so away from the cut-offs they agree to single-precision effects. This
// also pins the sign convention (the legacy report conjugates) and the phase reference.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "coupler/converged/converged.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/description_checks.hpp"
#include "coupler/legacy/network_assembly.hpp"
#include "tests/converged/test_lines.hpp"

namespace velmor::converged::testing {
namespace {

// The legacy description of a quarter, every value rounded to 32 bits as the legacy input is.
CouplerDescription legacy_description(const core::Geometry& g) { return velmor::legacy_description(g, core::Band{}); }

// The same quarter in double from the 32-bit values, so that only the arithmetic differs.
core::Geometry rounded(core::Geometry g) {
  g.a = float(g.a);
  g.t = float(g.t);
  for (double& v : g.b) v = float(v);
  for (double& v : g.l) v = float(v);
  for (double& v : g.h) v = float(v);
  return g;
}

std::complex<double> cx(const Complex& z) { return {z.re, z.im}; }

struct Case {
  const char* name;
  core::Geometry quarter;
  std::vector<double> f_ghz;  // away from every mode cut-off and from the singular frequency
};

// One and two branches: the legacy engine has no cascade for one and joins the first cell to
// its own mirror image for two.
core::Geometry one_branch() { return {1, 0.02286, 0.0150, {0.01016}, {0.0100}, {0.0050}}; }
core::Geometry two_branches() { return {2, 0.02286, 0.0150, {0.01016, 0.0080}, {0.0100, 0.0070}, {0.0040}}; }

TEST(LegacyAgreement, SameCountsSameDropRuleSameConstantsGiveTheLegacyValues) {
  const std::vector<Case> cases = {
      {"one branch", one_branch(), {8.6, 10.0, 12.0}},
      {"two branches", two_branches(), {8.6, 10.0, 12.0}},
      {"four branches", four_branch(), {9.5, 9.8, 10.3, 10.5}},
      {"three branches", three_branch(), {8.6, 9.5, 10.5, 11.5, 12.4}},
      {"eleven branches", eleven_branch(), {8.6, 10.0, 11.0, 12.4}},
  };
  for (const Case& c : cases) {
    const CouplerDescription d = legacy_description(c.quarter);
    const FieldModel fm = make_field_model(d.a);
    const velmor::ModeCounts legacy_counts = derive_mode_counts(d);
    const auto tables = std::make_unique<CouplerTables>();
    form_coupler_tables(fm, d, legacy_counts, *tables);
    const auto workspace = std::make_unique<AssemblyWorkspace>();
    CouplerNetwork legacy(*tables, *workspace);

    const core::Geometry quarter = rounded(c.quarter);
    const core::LineGeometry line = core::unfold(quarter);
    EngineOptions options;
    options.legacy_drop_rule = true;
    options.constants = physics::legacy();
    ModeCounts counts;
    const int n = quarter.branch_count;
    for (int k = 0; k <= n; ++k) counts.section_modes.push_back(legacy_counts.section_modes[std::min(k, n - k)]);
    counts.branch_modes = legacy_counts.branch_modes;
    options.fixed_counts = counts;
    ASSERT_EQ(check_input(line, options), InputStatus::ok);
    const LineAnalysis analysis(line, options);
    Workspace ws;

    for (double f_ghz : c.f_ghz) {
      SCOPED_TRACE(::testing::Message() << c.name << " at " << f_ghz << " GHz");
      const float f = float(f_ghz * 1e9);
      NetworkResult old;
      legacy.compute(f, old);
      const core::PointResult now = analysis.compute(double(f), ws);
      ASSERT_TRUE(now.computed);
      const std::complex<double> e11 = cx(old.e11), e12 = cx(old.e12), m11 = cx(old.m11), m12 = cx(old.m12);
      const std::array<std::complex<double>, 4> expected = {(e11 + m11) / 2.0, (e11 - m11) / 2.0, (e12 + m12) / 2.0,
                                                            (e12 - m12) / 2.0};
      // Single precision through a cascade of up to 11 cells of 15 x 15 inversions: the largest
      // difference met is 2.7e-6 (four branches, 0.2 GHz from the singular frequency).
      for (int k = 0; k < 4; ++k) EXPECT_LT(std::abs(now.s1[k] - expected[k]), 1e-5) << "S1" << k + 1;
      // The line is symmetric about S2: port 3 sees what port 1 sees.
      EXPECT_LT(std::abs(now.s3[0] - expected[0]), 1e-5);
      EXPECT_LT(std::abs(now.s3[1] - expected[1]), 1e-5);
      EXPECT_NEAR(now.port_wavelengths, old.port_wavelengths, 1e-6);
    }
  }
}

}  // namespace
}  // namespace velmor::converged::testing
