// The engines on every vector unit this processor has: the modules' results agree with the
// baseline compiled into the program to rounding (different operation orders and fused
// multiply-adds, nothing else), and each unit gives the same bits for every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "coupler/core/engine.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/dispatch/converged_choice.hpp"
#include "coupler/dispatch/engine_modules.hpp"
#include "coupler/dispatch/fem_choice.hpp"
#include "coupler/dispatch/vector_unit.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace velmor {
namespace {

using dispatch::VectorUnit;

std::vector<double> band(double f1, double f2, int n) {
  if (n == 1) return {0.5 * (f1 + f2)};
  std::vector<double> f;
  for (int i = 0; i < n; ++i) f.push_back(f1 + (f2 - f1) * i / (n - 1));
  return f;
}

std::array<std::complex<double>, 6> s_of(const core::PointResult& p) {
  return {p.s1[0], p.s1[1], p.s1[2], p.s1[3], p.s3[0], p.s3[1]};
}

core::Sweep swept(const core::Engine& engine, const core::LineGeometry& line, const std::vector<double>& f, double accuracy,
                  int threads) {
  core::SweepSettings settings;
  settings.accuracy = accuracy;
  settings.threads = threads;
  core::Expected<core::Sweep> s = engine.sweep(line, f, settings);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
  return s ? *s : core::Sweep{};
}

double largest_difference(const core::Sweep& a, const core::Sweep& b) {
  EXPECT_EQ(a.points.size(), b.points.size());
  double d = 0.0;
  for (std::size_t i = 0; i < std::min(a.points.size(), b.points.size()); ++i) {
    EXPECT_EQ(a.points[i].computed, b.points[i].computed) << "point " << i;
    const auto sa = s_of(a.points[i]);
    const auto sb = s_of(b.points[i]);
    for (std::size_t k = 0; k < sa.size(); ++k) d = std::max(d, std::abs(sa[k] - sb[k]));
  }
  return d;
}

bool same_bits(const core::Sweep& a, const core::Sweep& b) {
  if (a.points.size() != b.points.size()) return false;
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    if (s_of(a.points[i]) != s_of(b.points[i])) return false;
  }
  return true;
}

// The engine kinds, each made on a unit's module or as the program's baseline.
struct Kind {
  const char* name;
  double accuracy;  // of the sweep compared
  int points;       // over 8.6 ... 11.4 GHz
  bool across_threads;  // also compared with itself on two threads
  // Largest |S| difference allowed between units. They differ only in operation order and fused
  // multiply-adds; the edge-conditioned expansion solves for the combinations of its aperture
  // functions that are well determined, so such a difference stays within a few hundred times
  // the rounding (it was 6e-12 here, and up to 3e-7 on the bundled 20 dB design at 1e-6, while the
  // nearly dependent directions were kept); the finite elements' sparse LU loses more digits, and
  // its bound is set far below the mesh's own error estimate (1e-3 and above at these
  // densities), so that a unit never changes a result that shows.
  double between_units;
  std::unique_ptr<core::Engine> (*baseline)();
  core::Engine* (*on_module)(const velmor_engine_module&);
};

std::unique_ptr<core::Engine> converged_baseline() { return engines::make_converged_engine_in_program({}); }
core::Engine* converged_module(const velmor_engine_module& m) {
  const core::EngineConfig config{};
  return m.make_converged(&config);
}
std::unique_ptr<core::Engine> fem_baseline() { return engines::make_fem_engine_in_program(); }
core::Engine* fem_module(const velmor_engine_module& m) { return m.make_fem(); }

const Kind KINDS[] = {
    // The ladder to 1e-4 climbs to counts where Eigen's blocked products and LU take over.
    {"converged", 1e-4, 5, true, 1e-13, &converged_baseline, &converged_module},
    {"fem", 0.0, 1, false, 1e-8, &fem_baseline, &fem_module},
};

class OnEveryUnit : public ::testing::TestWithParam<VectorUnit> {};

TEST_P(OnEveryUnit, AgreesWithTheBaselineAndKeepsItsBitsOverThreadCounts) {
  const VectorUnit unit = GetParam();
  if (!dispatch::processor_supports(unit)) GTEST_SKIP() << "this processor has no " << dispatch::unit_name(unit);
  if (!VELMOR_WIDER_UNITS_BUILT) GTEST_SKIP() << "this build has no modules for the wider units";
  std::string why;
  const velmor_engine_module* module = dispatch::open_module(unit, &why);
  ASSERT_NE(module, nullptr) << why;
  EXPECT_EQ(std::string(module->unit), std::string(dispatch::unit_name(unit)));

  const core::LineGeometry line = core::unfold(testing::x_band_4_branch());
  for (const Kind& kind : KINDS) {
    SCOPED_TRACE(kind.name);
    const std::vector<double> f = band(8.6e9, 11.4e9, kind.points);
    const std::unique_ptr<core::Engine> baseline = kind.baseline();
    const std::unique_ptr<core::Engine> wide(kind.on_module(*module));
    ASSERT_NE(wide, nullptr);
    const core::Sweep reference = swept(*baseline, line, f, kind.accuracy, 1);
    const core::Sweep one = swept(*wide, line, f, kind.accuracy, 1);
    ASSERT_FALSE(one.points.empty());
    const double difference = largest_difference(reference, one);
    EXPECT_LE(difference, kind.between_units);
    std::printf("%s on %s: largest |S| difference from the baseline %.3g\n", kind.name, module->unit, difference);
    EXPECT_EQ(one.section_modes, reference.section_modes);
    if (kind.across_threads) {
      EXPECT_TRUE(same_bits(one, swept(*wide, line, f, kind.accuracy, 2))) << "2 threads";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Units, OnEveryUnit, ::testing::Values(VectorUnit::avx2, VectorUnit::avx512),
                         [](const auto& info) { return std::string(dispatch::unit_name(info.param)); });

TEST(ChosenUnit, IsTheWidestTheProcessorHasUnlessCapped) {
  // This test program runs with VELMOR_ISA unset (ctest sets it for the forced-path runs only).
  if (std::getenv("VELMOR_ISA") != nullptr) GTEST_SKIP() << "VELMOR_ISA is set";
  const dispatch::ChosenUnit& chosen = dispatch::chosen_unit();
  const VectorUnit expected = VELMOR_WIDER_UNITS_BUILT ? dispatch::widest_supported_unit() : VectorUnit::baseline;
  EXPECT_EQ(chosen.unit, expected) << chosen.description;
  EXPECT_EQ(chosen.module == nullptr, chosen.unit == VectorUnit::baseline);
  EXPECT_EQ(chosen.description.rfind(std::string(dispatch::unit_name(chosen.unit)) + " (", 0), 0u) << chosen.description;
}

TEST(RequestedUnit, FollowsVelmorIsaCappedAtTheProcessor) {
  const VectorUnit widest = dispatch::widest_supported_unit();
  struct Case {
    const char* value;
    VectorUnit unit;
    const char* said;
  };
  const Case cases[] = {
      {"", widest, "widest"},
      {"baseline", VectorUnit::baseline, "VELMOR_ISA=baseline"},
      {"avx512", dispatch::processor_supports(VectorUnit::avx512) ? VectorUnit::avx512 : widest, "VELMOR_ISA=avx512"},
      {"AVX2", VectorUnit::baseline, "is not baseline, avx2 or avx512"},
      {"sse9", VectorUnit::baseline, "is not baseline, avx2 or avx512"},
  };
  const char* kept = std::getenv("VELMOR_ISA");
  const std::string saved = kept != nullptr ? kept : "";
  for (const Case& c : cases) {
    setenv("VELMOR_ISA", c.value, 1);
    const dispatch::UnitRequest r = dispatch::requested_unit();
    EXPECT_EQ(r.unit, c.unit) << c.value;
    EXPECT_NE(r.why.find(c.said), std::string::npos) << c.value << ": " << r.why;
  }
  if (kept != nullptr) {
    setenv("VELMOR_ISA", saved.c_str(), 1);
  } else {
    unsetenv("VELMOR_ISA");
  }
}

TEST(OpenModule, TheBaselineHasNoModule) {
  std::string why;
  EXPECT_EQ(dispatch::open_module(VectorUnit::baseline, &why), nullptr);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace velmor
