// Every registered engine against the same physics: a lossless, reciprocal coupler symmetric
// about S1 gives a unitary 4 x 4 scattering matrix; independent methods agree within what each
// says of its own error; a frequency below cut-off is never answered with a value; each engine
// refuses what it cannot analyse with its own words, from check() and from sweep() alike.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace velmor::engines {
namespace {

using cd = std::complex<double>;

core::LineGeometry four_branch() { return core::unfold(testing::x_band_4_branch()); }

// A short 2-branch coupler that the finite elements solve quickly.
core::LineGeometry two_branch() { return core::LineGeometry{0.02286, 0.0150, {0.01016, 0.0080, 0.01016}, {0.005, 0.0065, 0.005}, {0.0040, 0.0040}}; }

std::unique_ptr<core::Engine> make(const std::string& name) {
  auto engine = standard_engines().make(name);
  EXPECT_TRUE(engine.has_value()) << name;
  return std::move(engine).value();
}

core::Sweep swept(const core::Engine& engine, const core::LineGeometry& line, const std::vector<double>& f,
                  double accuracy = 0.0, int threads = 1) {
  core::SweepSettings settings;
  settings.accuracy = accuracy;
  settings.threads = threads;
  core::Expected<core::Sweep> s = engine.sweep(line, f, settings);
  EXPECT_TRUE(s.has_value()) << engine.name() << ": " << (s ? "" : s.error().message);
  return s ? std::move(s).value() : core::Sweep{};
}

// The largest entry of S^H S - I.
double unitarity_defect(const core::PointResult& p) {
  const auto s = core::full_matrix(p);
  double worst = 0.0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      cd sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += std::conj(s[k][i]) * s[k][j];
      worst = std::max(worst, std::abs(sum - (i == j ? 1.0 : 0.0)));
    }
  }
  return worst;
}

struct EngineCase {
  const char* name;
  double unitarity;    // largest |S^H S - I| of a computed point
  bool whole_lines;    // analyses a line not symmetric about S2
};

// The legacy engine's 32-bit stores, the finite elements' iterative-free but finite mesh (its
// matrix is real symmetric: lossless to rounding), the exact models to rounding.
const EngineCase engine_cases[] = {
    {"legacy", 2e-5, false},
    {"converged", 1e-10, true},
    {"fem", 1e-8, false},
    {"ideal-line", 1e-12, true},
};

TEST(EngineConformance, EveryStandardEngineIsRegistered) {
  const std::vector<std::string> names = standard_engines().names();
  ASSERT_EQ(names.size(), std::size(engine_cases));
  for (const EngineCase& c : engine_cases) {
    EXPECT_NE(std::find(names.begin(), names.end(), c.name), names.end()) << c.name;
    EXPECT_EQ(make(c.name)->name(), c.name);
    EXPECT_FALSE(standard_engines().summary(c.name).empty()) << c.name;
  }
  const auto unknown = standard_engines().make("spice");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, core::ErrorCode::not_found);
  EXPECT_NE(unknown.error().message.find("known: legacy, converged, fem, ideal-line"), std::string::npos)
      << unknown.error().message;
}

TEST(EngineConformance, LosslessReciprocalAndSymmetric) {
  // Across the band, above the singular frequency (8.25 GHz for t = 15 mm); an asymmetric line for
  // the engines that take one.
  core::LineGeometry skewed = four_branch();
  skewed.b[1] = 0.0078;
  skewed.h[2] = 0.0047;
  for (const EngineCase& c : engine_cases) {
    SCOPED_TRACE(c.name);
    const auto engine = make(c.name);
    const bool slow = std::string(c.name) == "fem";
    const std::vector<double> f = slow ? std::vector<double>{9.5e9} : std::vector<double>{8.5e9, 10.0e9, 11.5e9};
    const core::LineGeometry line = slow ? two_branch() : four_branch();
    const core::Sweep s = swept(*engine, line, f);
    ASSERT_EQ(s.points.size(), f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      const core::PointResult& p = s.points[i];
      EXPECT_EQ(p.f_hz, f[i]);
      EXPECT_TRUE(p.computed);
      EXPECT_LT(unitarity_defect(p), c.unitarity) << f[i];
      // Symmetric about S2: port 3 sees what port 1 sees.
      EXPECT_NEAR(std::abs(p.s3[0] - p.s1[0]), 0.0, 10 * c.unitarity) << f[i];
      EXPECT_NEAR(std::abs(p.s3[1] - p.s1[1]), 0.0, 10 * c.unitarity) << f[i];
      EXPECT_GE(p.estimated_error, 0.0);
      EXPECT_LE(p.estimated_error, s.estimated_error);
    }
    if (!c.whole_lines) continue;
    const core::Sweep a = swept(*engine, skewed, f);
    ASSERT_EQ(a.points.size(), f.size());
    for (const core::PointResult& p : a.points) {
      EXPECT_LT(unitarity_defect(p), c.unitarity) << p.f_hz;
      EXPECT_GT(std::abs(p.s3[0] - p.s1[0]), 1e-4) << "an asymmetric line must see different reflections";
    }
  }
}

TEST(EngineConformance, IndependentMethodsAgreeWithinTheirEstimates) {
  // The converged engine taken to 1e-5 is the reference; each mode-matching or finite-element
  // engine must lie within its own per-point estimate of it.
  const auto reference = make("converged");
  for (const EngineCase& c : engine_cases) {
    if (std::string(c.name) == "ideal-line") continue;
    SCOPED_TRACE(c.name);
    const bool slow = std::string(c.name) == "fem";
    const std::vector<double> f = slow ? std::vector<double>{9.5e9} : std::vector<double>{8.5e9, 9.5e9, 11.5e9};
    const core::LineGeometry line = slow ? two_branch() : four_branch();
    const core::Sweep ref = swept(*reference, line, f, 1e-5);
    const core::Sweep s = swept(*make(c.name), line, f);
    ASSERT_EQ(s.points.size(), f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_LE(std::abs(std::abs(s.points[i].s1[k]) - std::abs(ref.points[i].s1[k])),
                  s.points[i].estimated_error + ref.points[i].estimated_error)
            << f[i] << " S1" << k + 1;
      }
    }
  }
}

TEST(EngineConformance, IdealLineIsTheLimitOfWeakJunctions) {
  // Branches 0.5 mm wide on guides 4 mm high: the junctions' own reactances fade and the mode
  // matching tends to the ideal line, in magnitude and in the phases of S13 and S14 (a stub
  // measured from the wall instead of the centre line, or the opposite sign of S14, misses them
  // by tenths of a radian or by pi).
  const core::LineGeometry weak{0.02286, 0.006, {0.004, 0.004, 0.004}, {0.01, 0.0095, 0.01}, {0.0005, 0.0005}};
  const std::vector<double> f{9e9, 10e9, 11e9};
  const core::Sweep ref = swept(*make("converged"), weak, f, 1e-5);
  const core::Sweep s = swept(*make("ideal-line"), weak, f);
  for (std::size_t i = 0; i < f.size(); ++i) {
    for (std::size_t k : {2u, 3u}) {
      const cd p = s.points[i].s1[k], r = ref.points[i].s1[k];
      EXPECT_NEAR(std::abs(p), std::abs(r), 0.1) << f[i] << " S1" << k + 1;
      EXPECT_NEAR(std::arg(p / r), 0.0, 0.15) << f[i] << " S1" << k + 1;
    }
  }
}

TEST(EngineConformance, IdealLineMeetsTheHalfWaveClosedForm) {
  // Two branches of half a guide wavelength from one centre line to the other, a quarter-wave
  // section between them, every height equal: the electric-wall halves are quarter-wave shorted
  // stubs (an open in series: e11 = 1, e12 = 0), the magnetic-wall halves quarter-wave open
  // stubs (a short in series: the bare section, m12 = -j). So S11 = S12 = 1/2, S13 = -j/2,
  // S14 = +j/2.
  const double a = 0.02286, f = 10e9;
  const double k = 2.0 * std::numbers::pi * f / 299792458.0, beta = std::sqrt(k * k - std::pow(std::numbers::pi / a, 2));
  const double guide_wavelength = 2.0 * std::numbers::pi / beta;
  const double b = 0.004, h = 0.003;
  const double t = (guide_wavelength / 2.0 + b) / 2.0;  // 2 t - b = half a guide wavelength
  const core::LineGeometry line{a, t, {b, b, b}, {0.01, guide_wavelength / 4.0 - h, 0.01}, {h, h}};
  const core::Sweep s = swept(*make("ideal-line"), line, {f});
  const core::PointResult& p = s.points.front();
  const std::array<cd, 4> expected{0.5, 0.5, cd(0.0, -0.5), cd(0.0, 0.5)};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(p.s1[i] - expected[i]), 0.0, 1e-12) << "S1" << i + 1;
  EXPECT_EQ(p.estimated_error, 0.0);
}

// The same for every thread count: tests/threads/thread_invariance_test.cpp, for every engine.
TEST(EngineConformance, NoValueBelowCutOff) {
  // c / 2a = 6.557 GHz for a = 22.86 mm.
  for (const EngineCase& c : engine_cases) {
    SCOPED_TRACE(c.name);
    const auto engine = make(c.name);
    if (std::string(c.name) == "legacy") {
      // The legacy rules refuse a band reaching below cut-off.
      core::SweepSettings settings;
      const auto s = engine->sweep(four_branch(), std::vector<double>{6.0e9, 9e9}, settings);
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message, "ERROR: waveguide is below cut-off");
    } else {
      const core::Sweep s = swept(*engine, two_branch(), {6.0e9});
      ASSERT_EQ(s.points.size(), 1u);
      EXPECT_FALSE(s.points[0].computed);
      EXPECT_EQ(s.points[0].s1[2], cd(0.0));
    }
  }
}

TEST(EngineConformance, SkippingTheEstimatesLeavesTheScatteringAsItWas) {
  // An optimiser's inner loop asks for no estimate: the S-parameters are the same, and an
  // estimate not made is NaN, never a number that looks like one.
  const std::vector<double> f{8.5e9, 10.0e9};
  for (const EngineCase& c : engine_cases) {
    if (std::string(c.name) == "fem") continue;
    SCOPED_TRACE(c.name);
    const auto engine = make(c.name);
    core::SweepSettings without;
    without.point_estimates = false;
    const core::Sweep with = swept(*engine, four_branch(), f);
    const auto skipped = engine->sweep(four_branch(), f, without);
    ASSERT_TRUE(skipped.has_value());
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(skipped->points[i].s1, with.points[i].s1);
      EXPECT_EQ(skipped->points[i].s3, with.points[i].s3);
      const double e = skipped->points[i].estimated_error;
      EXPECT_TRUE(std::isnan(e) || e == with.points[i].estimated_error) << e;
    }
  }
}

struct RefusalCase {
  const char* engine;
  const char* what;
  core::LineGeometry line;
  core::ErrorCode code;
  const char* message;  // the whole text, or a part of it when partial
  bool partial;
};

core::LineGeometry with(core::LineGeometry g, void (*change)(core::LineGeometry&)) {
  change(g);
  return g;
}

TEST(EngineConformance, RefusalsInEachEnginesOwnWords) {
  const core::LineGeometry skewed = with(four_branch(), [](core::LineGeometry& g) { g.l[1] *= 1.01; });
  const core::LineGeometry tall = with(four_branch(), [](core::LineGeometry& g) { g.b[1] = g.b[3] = g.t; });
  const core::LineGeometry twelve{0.02286, 0.015, std::vector<double>(13, 0.008), std::vector<double>(13, 0.005),
                                  std::vector<double>(12, 0.003)};
  const core::LineGeometry none{0.02286, 0.015, {0.01}, {0.01}, {}};
  const RefusalCase cases[] = {
      {"legacy", "not symmetric about S2", skewed, core::ErrorCode::refused, "symmetric about S2", true},
      {"legacy", "a section as tall as t", tall, core::ErrorCode::refused, "ERROR: height B2 must be less than t", false},
      {"legacy", "twelve branches", twelve, core::ErrorCode::refused, "ERROR: branch number greater than 11", false},
      {"converged", "a section as tall as t", tall, core::ErrorCode::invalid_argument, "b2 = 15 mm must be less than t = 15 mm", false},
      {"converged", "no branch", none, core::ErrorCode::invalid_argument, "no branch", true},
      {"fem", "not symmetric about S2", skewed, core::ErrorCode::refused, "symmetric about S2", true},
      {"ideal-line", "a section as tall as t", tall, core::ErrorCode::invalid_argument, "must be less than t", true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + ", " + c.what);
    const auto engine = make(c.engine);
    const core::Status checked = engine->check(c.line);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, c.code);
    if (c.partial) {
      EXPECT_NE(checked.error().message.find(c.message), std::string::npos) << checked.error().message;
    } else {
      EXPECT_EQ(checked.error().message, c.message);
    }
    const auto s = engine->sweep(c.line, std::vector<double>{9e9}, core::SweepSettings{});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, checked.error().message);
  }
}

}  // namespace
}  // namespace velmor::engines
