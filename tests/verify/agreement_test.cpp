// The two methods on real couplers: the converged mode matching (run to its accuracy, as the
// cross-check runs it) and the finite elements agree within the sum of their own error estimates,
// complex values included, which also pins the common sign, conjugation and reference planes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/physics/constants.hpp"
#include "coupler/verify/verify.hpp"

namespace {

using namespace velmor;

struct CouplerCase {
  const char* name;
  core::Geometry geometry;
  std::vector<double> frequencies_hz;
};

core::Geometry make(int n, std::vector<double> b, std::vector<double> l, std::vector<double> h, double t) {
  core::Geometry g;
  g.branch_count = n;
  g.a = 0.02286;
  g.t = t;
  g.b = std::move(b);
  g.l = std::move(l);
  g.h = std::move(h);
  return g;
}

class Agreement : public ::testing::TestWithParam<CouplerCase> {};

TEST_P(Agreement, MethodsAgreeWithinTheirCombinedEstimates) {
  const CouplerCase& c = GetParam();
  const verify::VerifyOptions options;
  // The converged engine run to 1e-5 at densities up to 16, as the cross-check runs it.
  core::EngineConfig config;
  config.max_density = 16.0;
  const std::unique_ptr<core::Engine> converged = engines::make_converged_engine(config);
  core::SweepSettings check_settings;
  check_settings.accuracy = 1e-5;
  check_settings.threads = 4;
  core::SweepSettings reference_settings;
  reference_settings.threads = 4;
  const core::Expected<verify::VerifyReport> swept =
      verify::verify_engines(c.geometry, c.frequencies_hz, *converged, check_settings,
                             *verify::fem_reference_engine(options), reference_settings, options, c.name);
  ASSERT_TRUE(swept) << swept.error().message;
  const verify::VerifyReport& r = *swept;
  for (const verify::PointComparison& p : r.points) {
    ASSERT_TRUE(p.compared) << p.note;
    EXPECT_TRUE(p.within) << p.f_hz << " Hz: difference " << p.worst_difference << ", estimates " << p.converged_estimate
                          << " + " << p.fem_estimate;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_LT(std::abs(p.converged.s1[k] - p.fem.s1[k]), 2.0 * (p.converged_estimate + p.fem_estimate) + 1e-5)
          << p.f_hz << " Hz, S1" << k + 1;
    }
    EXPECT_DOUBLE_EQ(p.converged.port_wavelengths, p.fem.port_wavelengths);
  }
  EXPECT_EQ(verify::exit_status(r), 0) << verify::report_text(r);
  EXPECT_LT(r.worst_difference, 1e-4);
}

// Both methods turn frequency into wavenumber with the same speed of light.
TEST(Agreement, TheMethodsShareTheSpeedOfLight) { EXPECT_EQ(fem::speed_of_light, physics::si().c); }

INSTANTIATE_TEST_SUITE_P(
    Couplers, Agreement,
    ::testing::Values(CouplerCase{"x_band_3_branch", make(3, {0.01016, 0.008}, {0.010, 0.0065}, {0.003, 0.006}, 0.015),
                                  {9.0e9, 10.5e9, 11.5e9}},
                      CouplerCase{"x_band_4_branch",
                                  make(4, {0.01016, 0.008, 0.0075}, {0.010, 0.011, 0.0115}, {0.003, 0.0045}, 0.015),
                                  {8.5e9, 10.0e9}},
                      CouplerCase{"two_branch", make(2, {0.01016, 0.0085}, {0.005, 0.010}, {0.004}, 0.012), {9.0e9, 11.0e9}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The WR-10 5-branch 3 dB design (a = 2.54 mm, t = 1.5725 mm, b = 1.27 mm, l = 2, 0.542, 0.424 mm,
// h = 0.332, 0.544, 0.598 mm) at its band edges and inside, where the converged engine converges
// well: the two methods must agree within their own per-point estimates at the tolerance asked,
// with the finite elements' densities chosen for that tolerance, and the finite elements'
// estimate must stay below it (else verify could not judge at that level).
core::Geometry wr10_five_branch() {
  return {5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3}, {0.332e-3, 0.544e-3, 0.598e-3}};
}

converged::ConvergedSweep converged_sweep(const core::Geometry& g, const std::vector<double>& f, double tolerance,
                                          double max_density = converged::AccuracyOptions{}.max_density) {
  converged::AccuracyOptions accuracy;
  accuracy.tolerance = tolerance;
  accuracy.max_density = max_density;
  accuracy.threads = 4;
  return converged::sweep_to_accuracy(core::unfold(g), f, accuracy);
}

class Wr10Agreement : public ::testing::TestWithParam<double> {};

TEST_P(Wr10Agreement, WithinTheCombinedEstimatesAtTheToleranceAsked) {
  const double tolerance = GetParam();
  const core::Geometry g = wr10_five_branch();
  const std::vector<double> f{80e9, 93e9, 116e9};
  const converged::ConvergedSweep sweep = converged_sweep(g, f, tolerance);
  verify::MethodPoints check;
  check.points = sweep.points;
  check.notes.resize(f.size());
  verify::VerifyOptions options = verify::VerifyOptions::for_accuracy(tolerance);
  core::WorkerPool pool(3);
  const verify::MethodPoints reference = verify::fem_reference(g, f, options, pool);
  const verify::VerifyReport r = verify::compare_methods(g, f, check, reference, options, "wr10");
  for (const verify::PointComparison& p : r.points) {
    ASSERT_TRUE(p.compared) << p.note;
    EXPECT_TRUE(p.within) << p.f_hz << " Hz: difference " << p.worst_difference << ", estimates " << p.converged_estimate
                          << " + " << p.fem_estimate;
    EXPECT_LT(p.fem_estimate, 0.5 * tolerance) << p.f_hz << " Hz";
    // As far as the converged engine reaches, the agreement is at the tolerance asked.
    if (p.converged_estimate <= tolerance) {
      EXPECT_LT(p.worst_difference, 2.0 * tolerance) << p.f_hz << " Hz";
    }
  }
  EXPECT_EQ(verify::exit_status(r), 0) << verify::report_text(r);
}

INSTANTIATE_TEST_SUITE_P(Tolerances, Wr10Agreement, ::testing::Values(1e-4, 1e-6),
                         [](const auto& info) { return info.param >= 1e-5 ? std::string("at_1e_4") : std::string("at_1e_6"); });

// The finite elements' own estimate against the converged engine at its tightest (3e-7, where it
// converges well) on the same design, on the mesh of verify's default tolerance (density 4, true
// errors of 1e-7 ... 2e-6): their true error, up to what the converged engine's estimate leaves
// open, is at most 1.5 times their estimate, at the band edges and where the error is largest.
TEST(FemEstimateAgainstConverged, HonestOnTheWr10Design) {
  const core::Geometry g = wr10_five_branch();
  const std::vector<double> f{80e9, 104e9, 110e9, 116e9};
  const converged::ConvergedSweep sweep = converged_sweep(g, f, 3e-7, 48.0);
  ASSERT_TRUE(sweep.reached);
  const verify::VerifyOptions options = verify::VerifyOptions::for_accuracy(1e-4);
  core::WorkerPool pool(3);
  const verify::MethodPoints fem = verify::fem_reference(g, f, options, pool);
  for (std::size_t i = 0; i < f.size(); ++i) {
    ASSERT_TRUE(fem.notes[i].empty()) << fem.notes[i];
    double difference = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
      difference = std::max(difference, std::abs(std::abs(fem.points[i].s1[k]) - std::abs(sweep.points[i].s1[k])));
    }
    EXPECT_LE(difference, 1.5 * fem.points[i].estimated_error + sweep.point_errors[i]) << f[i] << " Hz";
  }
}

}  // namespace

namespace {

// Bundled designs at the points where verify at 1e-6 found the methods apart by more than their
// estimates: the 3 dB five-branch design whose band crosses the singular frequency, where the
// finite elements' estimate fell short of their error (on cubics at density 10 their error is
// 2e-8 ... 4e-8 against the converged engine, within 1e-9 of its limit there, and 1.1 to 1.3
// times what their estimate said), and the 20 dB four-branch design at 11.2 GHz, where the
// converged engine's last change was small by chance (12 functions 1.4 times further off than
// it). Both methods as verify runs them at 1e-6, the finite elements through their engine,
// agree within the sum of their per-point estimates.
struct AgreementCase {
  const char* name;
  core::Geometry geometry;
  std::vector<double> f;
};

class AgreementAtOneInAMillion : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(AgreementAtOneInAMillion, WithinTheCombinedEstimates) {
  const core::Geometry& g = GetParam().geometry;
  const std::vector<double>& f = GetParam().f;
  const converged::ConvergedSweep sweep = converged_sweep(g, f, 1e-6);
  ASSERT_TRUE(sweep.reached);
  verify::MethodPoints check;
  check.points = sweep.points;
  check.notes.resize(f.size());
  const verify::VerifyOptions options = verify::VerifyOptions::for_accuracy(1e-6);
  core::WorkerPool pool(3);
  core::SweepSettings settings;
  settings.pool = &pool;
  const core::Expected<verify::MethodPoints> reference =
      verify::engine_points(*verify::fem_reference_engine(options), core::unfold(g), f, settings);
  ASSERT_TRUE(reference);
  const verify::VerifyReport r = verify::compare_methods(g, f, check, *reference, options, GetParam().name);
  for (const verify::PointComparison& p : r.points) {
    ASSERT_TRUE(p.compared) << p.note;
    EXPECT_TRUE(p.within) << p.f_hz << " Hz: difference " << p.worst_difference << ", estimates " << p.converged_estimate
                          << " + " << p.fem_estimate;
    EXPECT_LT(p.fem_estimate, 0.1 * 1e-6) << p.f_hz << " Hz";
  }
  EXPECT_EQ(verify::exit_status(r), 0) << verify::report_text(r);
}

INSTANTIATE_TEST_SUITE_P(
    BundledDesigns, AgreementAtOneInAMillion,
    ::testing::Values(AgreementCase{"singular_band_five_branch",
                                    {5,
                                     0.02286,
                                     0.0140579,
                                     {0.01016, 0.0099669, 0.0096406},
                                     {0.04346, 0.0082239, 0.0070168},
                                     {0.0024691, 0.0036839, 0.0032901}},
                                    {8.3e9, 9.25e9}},
                      AgreementCase{"twenty_db_four_branch",
                                    {4, 0.02286, 0.015116, {0.01016, 0.0106831, 0.0115231}, {0.04036, 0.0076764, 0.0084451}, {0.0005, 0.0005}},
                                    {11.2e9}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
