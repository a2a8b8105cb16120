// The cross-check: which points it compares, its verdict and exit status when the methods agree
// and when one of them is off at one frequency, and the two files it writes. The stand-in for the
// converged engine is the finite-element engine itself on finer meshes, so that agreement is
// known; a deliberate error at one point must be caught and named.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include "coupler/verify/verify.hpp"

namespace {

using namespace velmor;
using namespace velmor::verify;

core::Geometry two_branch() {
  core::Geometry g;
  g.branch_count = 2;
  g.a = 0.02286;
  g.t = 0.012;
  g.b = {0.01016, 0.0085};
  g.l = {0.005, 0.010};
  g.h = {0.004};
  return g;
}

struct SubsetCase {
  const char* name;
  int sweep_points;
  int k;
  std::size_t expected;
};

class Subset : public ::testing::TestWithParam<SubsetCase> {};

TEST_P(Subset, SpreadsOverTheBandWithBothEnds) {
  const SubsetCase& c = GetParam();
  std::vector<double> sweep;
  for (int i = 0; i < c.sweep_points; ++i) sweep.push_back(8.2e9 + 0.01e9 * i);
  const std::vector<double> chosen = verify_frequencies(sweep, c.k);
  ASSERT_EQ(chosen.size(), c.expected);
  if (c.expected >= 2) {
    EXPECT_EQ(chosen.front(), sweep.front());
    EXPECT_EQ(chosen.back(), sweep.back());
  }
  for (std::size_t i = 1; i < chosen.size(); ++i) EXPECT_GT(chosen[i], chosen[i - 1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Subset,
                         ::testing::Values(SubsetCase{"twenty_of_many", 421, 20, 20}, SubsetCase{"all_when_fewer", 5, 20, 5},
                                           SubsetCase{"all_when_not_positive", 7, 0, 7}, SubsetCase{"one_is_the_middle", 9, 1, 1},
                                           SubsetCase{"two_are_the_ends", 9, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// An engine that passes on another's sweep with an error of `offset` added to S13 at `bad_f`, and
// no answer at `unanswered_f`: a fault a cross-check must catch and name.
class Perturbed final : public core::Engine {
 public:
  Perturbed(std::unique_ptr<core::Engine> inner, double bad_f, double offset, double unanswered_f)
      : inner_(std::move(inner)), bad_f_(bad_f), offset_(offset), unanswered_f_(unanswered_f) {}
  std::string_view name() const override { return "perturbed"; }
  core::Status check(const core::LineGeometry& line) const override { return inner_->check(line); }
  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    core::Expected<core::Sweep> swept = inner_->sweep(line, f_hz, settings);
    if (!swept) return swept;
    for (core::PointResult& p : swept->points) {
      if (p.f_hz == bad_f_) p.s1[2] += offset_;
      if (p.f_hz == unanswered_f_) {
        const double f = p.f_hz;
        p = core::PointResult{};
        p.f_hz = f;
        p.computed = false;
      }
    }
    return swept;
  }
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry&, std::span<const double>) const override {
    return nullptr;
  }

 private:
  std::unique_ptr<core::Engine> inner_;
  double bad_f_, offset_, unanswered_f_;
};

class CrossCheck : public ::testing::Test {
 protected:
  static VerifyOptions options() {
    VerifyOptions o;
    o.fem_fine.mesh.density = 4.0;
    o.fem_coarse.mesh.density = 3.0;
    return o;
  }
  // The finite elements on finer meshes stand in for the converged engine, so that agreement is
  // known; `bad_f` and `unanswered_f` spoil it at one point each.
  static std::unique_ptr<core::Engine> stand_in(double bad_f = 0.0, double offset = 0.0, double unanswered_f = 0.0) {
    VerifyOptions finer;
    finer.fem_fine.mesh.density = 6.0;
    finer.fem_coarse.mesh.density = 4.0;
    return std::make_unique<Perturbed>(fem_reference_engine(finer), bad_f, offset, unanswered_f);
  }
  static VerifyReport cross_check(const core::Engine& check, std::span<const double> f, const VerifyOptions& o,
                                  std::string description = "two_branch") {
    core::SweepSettings settings;
    settings.threads = 3;
    const core::Expected<VerifyReport> r =
        verify_engines(two_branch(), f, check, settings, *fem_reference_engine(o), settings, o, std::move(description));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : VerifyReport{};
  }
  const std::vector<double> frequencies{8.5e9, 10.0e9, 12.0e9};
};

TEST_F(CrossCheck, AgreeingMethodsGiveStatusZeroAndTheWorstDifference) {
  const VerifyReport r = cross_check(*stand_in(), frequencies, options());
  ASSERT_EQ(r.points.size(), 3u);
  for (const PointComparison& c : r.points) {
    EXPECT_TRUE(c.compared) << c.note;
    EXPECT_TRUE(c.within) << c.f_hz << ": " << c.worst_difference << " > " << c.converged_estimate << " + " << c.fem_estimate;
    EXPECT_GT(c.fem_estimate, 0.0);
  }
  EXPECT_TRUE(r.agree);
  EXPECT_EQ(exit_status(r), 0);
  EXPECT_LT(r.worst_difference, 1e-3);
  EXPECT_EQ(verdict(r).rfind("agree within ", 0), 0u) << verdict(r);
}

TEST_F(CrossCheck, ADisagreementIsNamedWithItsFrequencyAndGivesStatusOne) {
  const VerifyReport r = cross_check(*stand_in(10.0e9, 0.01), frequencies, options());
  EXPECT_FALSE(r.agree);
  EXPECT_EQ(exit_status(r), 1);
  EXPECT_FALSE(r.points[1].within);
  EXPECT_TRUE(r.points[0].within && r.points[2].within);
  EXPECT_EQ(r.worst_f_hz, 10.0e9);
  EXPECT_GT(r.worst_difference, 0.005);
  const std::string text = report_text(r);
  EXPECT_NE(text.find("at 10.000000 GHz the methods differ by"), std::string::npos) << text;
  EXPECT_NE(verdict(r).find("10.000000 GHz"), std::string::npos) << verdict(r);
}

TEST_F(CrossCheck, APointWithoutAConvergedResultIsNotComparedAndFailsTheCheck) {
  const VerifyReport r = cross_check(*stand_in(0.0, 0.0, 12.0e9), frequencies, options());
  EXPECT_TRUE(r.points[0].compared && r.points[1].compared);
  EXPECT_FALSE(r.points[2].compared);
  EXPECT_NE(r.points[2].note.find("converged engine: no answer at this frequency"), std::string::npos) << r.points[2].note;
  EXPECT_EQ(exit_status(r), 1);
}

// A line the checked engine refuses leaves every point with its refusal, not compared.
TEST_F(CrossCheck, ARefusedLineLeavesEveryPointWithTheRefusal) {
  core::Geometry touching = two_branch();
  touching.b[0] = touching.t + 1e-3;  // a branch wider than the region between the guides
  core::SweepSettings settings;
  const core::Expected<VerifyReport> r = verify_engines(touching, frequencies, *stand_in(), settings,
                                                        *fem_reference_engine(options()), settings, options());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->agree);
  for (const PointComparison& c : r->points) {
    EXPECT_FALSE(c.compared);
    EXPECT_EQ(c.note.rfind("converged engine: ", 0), 0u) << c.note;
  }
}

TEST_F(CrossCheck, WritesTheReportAndThePlot) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmor_verify_test";
  std::filesystem::create_directories(folder);
  const std::vector<double> chosen = verify_frequencies(frequencies, 2);  // of the three: the two ends of the band
  const VerifyReport r = cross_check(*stand_in(), chosen, options());
  const core::Status written = write_verify_files(r, folder);
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_EQ(r.points.size(), 2u);
  EXPECT_EQ(r.points[1].f_hz, 12.0e9);
  std::ifstream txt(folder / "verify.txt"), svg(folder / "verify.svg");
  std::stringstream t, s;
  t << txt.rdbuf();
  s << svg.rdbuf();
  EXPECT_NE(t.str().find("verdict: the two methods agree within"), std::string::npos);
  EXPECT_NE(s.str().find("<svg xmlns"), std::string::npos);
  EXPECT_NE(s.str().find("</svg>"), std::string::npos);
  for (const char* trace : {"S13_converged_dB", "S13_fem_dB", "difference", "combined_estimate"}) {
    EXPECT_NE(s.str().find(std::string("data-trace=\"") + trace + "\""), std::string::npos) << trace;
  }
  const core::Status unwritten = write_verify_files(r, folder / "missing" / "folder");
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.error().code, core::ErrorCode::io_failure);
  EXPECT_NE(unwritten.error().message.find("verify.txt"), std::string::npos) << unwritten.error().message;
  std::filesystem::remove_all(folder);
}

// The verdict from the per-point estimates, on hand-made results: a point is within when its
// difference is at most the sum of the two estimates of that point, whatever the other points'.
MethodPoints method(std::vector<core::PointResult> points, std::vector<double> estimates) {
  MethodPoints m;
  for (std::size_t i = 0; i < points.size(); ++i) points[i].estimated_error = estimates[i];
  m.points = std::move(points);
  m.notes.resize(m.points.size());
  return m;
}

core::PointResult fixture_point(double f_hz) {
  core::PointResult p;
  p.f_hz = f_hz;
  p.s1 = {{{0.03, 0.01}, {0.02, -0.01}, {0.0, -0.7}, {-0.7, 0.0}}};
  p.s3 = {p.s1[0], p.s1[1]};
  return p;
}

struct VerdictCase {
  const char* name;
  double magnitude_change;  // of |S13|, converged against finite elements
  double phase_change_rad;  // of S14
  double converged_estimate, fem_estimate;
  bool within;
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, APointIsWithinWhenItsDifferenceIsAtMostTheSumOfItsTwoEstimates) {
  const VerdictCase& c = GetParam();
  const std::vector<double> f{90e9};
  core::PointResult converged = fixture_point(f[0]);
  converged.s1[2] *= (0.7 + c.magnitude_change) / 0.7;
  converged.s1[3] *= std::polar(1.0, c.phase_change_rad);
  const VerifyReport r = compare_methods(two_branch(), f, method({converged}, {c.converged_estimate}),
                                         method({fixture_point(f[0])}, {c.fem_estimate}), VerifyOptions{});
  ASSERT_TRUE(r.points[0].compared);
  EXPECT_NEAR(r.points[0].worst_difference, std::max(std::abs(c.magnitude_change), 0.7 * std::abs(c.phase_change_rad)), 1e-12);
  EXPECT_EQ(r.points[0].within, c.within);
  EXPECT_EQ(r.agree, c.within);
  EXPECT_EQ(r.points[0].converged_estimate, c.converged_estimate);
  EXPECT_EQ(r.points[0].fem_estimate, c.fem_estimate);
}

INSTANTIATE_TEST_SUITE_P(Cases, Verdict,
                         ::testing::Values(VerdictCase{"within_the_sum_not_either", 3e-6, 0.0, 2e-6, 2e-6, true},
                                           VerdictCase{"beyond_the_sum", 5e-6, 0.0, 2e-6, 2e-6, false},
                                           VerdictCase{"phase_times_magnitude_beyond", 0.0, 5e-6, 1e-6, 2e-6, false},
                                           VerdictCase{"phase_times_magnitude_within", 0.0, 3e-6, 1e-6, 2e-6, true},
                                           VerdictCase{"exact_models_that_agree", 0.0, 0.0, 0.0, 0.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Verdict, EachPointIsJudgedByItsOwnEstimatesAndAMissingPointFailsTheCheck) {
  const std::vector<double> f{80e9, 98e9, 116e9};
  std::vector<core::PointResult> converged{fixture_point(f[0]), fixture_point(f[1]), fixture_point(f[2])};
  for (auto& p : converged) p.s1[2] *= (0.7 + 4e-6) / 0.7;  // the same difference everywhere
  // Large estimates at 80 GHz, small ones at 98 GHz.
  const MethodPoints fem = method({fixture_point(f[0]), fixture_point(f[1]), fixture_point(f[2])}, {3e-6, 1e-6, 3e-6});
  const VerifyReport r = compare_methods(two_branch(), f, method(converged, {2e-6, 2e-6, 2e-6}), fem, VerifyOptions{});
  EXPECT_TRUE(r.points[0].within);
  EXPECT_FALSE(r.points[1].within);
  EXPECT_TRUE(r.points[2].within);
  EXPECT_FALSE(r.agree);
  EXPECT_EQ(verdict(r).find("80.000000"), std::string::npos) << verdict(r);
  EXPECT_NE(verdict(r).find("98.000000 GHz"), std::string::npos) << verdict(r);

  MethodPoints without = fem;
  without.points[2].computed = false;
  without.notes[2] = "the fundamental mode of the port guide is below cut-off";
  const VerifyReport missing = compare_methods(two_branch(), f, method(converged, {1e-5, 1e-5, 1e-5}), without, VerifyOptions{});
  EXPECT_TRUE(missing.points[0].within && missing.points[1].within);
  EXPECT_FALSE(missing.points[2].compared);
  EXPECT_NE(missing.points[2].note.find("finite elements: the fundamental"), std::string::npos) << missing.points[2].note;
  EXPECT_FALSE(missing.agree);
  EXPECT_NE(verdict(missing).find("1 point(s) not compared"), std::string::npos) << verdict(missing);
}

// The published WR-10 five-branch 3 dB design over its band: with both methods within their
// estimates (here the finite elements on a finer mesh stand in for the converged engine, with
// their own per-point estimate), verify agrees at the densities it takes for 1e-5.
TEST(CrossCheckWr10, AgreesWhenBothMethodsAreWithinTheirEstimates) {
  const core::Geometry wr10{5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3},
                            {0.332e-3, 0.544e-3, 0.598e-3}};
  // The stand-in: the finite elements at density 8 with their own estimate from density 8 / 1.5.
  VerifyOptions stand_in_options;
  stand_in_options.fem_fine.mesh.density = 8.0;
  stand_in_options.fem_coarse.mesh.density = 8.0 / fem::EstimatedFemCoupler::default_ratio;
  const VerifyOptions options = VerifyOptions::for_accuracy(1e-5);
  core::SweepSettings settings;
  settings.threads = 3;
  const core::Expected<VerifyReport> checked =
      verify_engines(wr10, std::vector<double>{80e9, 93e9, 116e9}, *fem_reference_engine(stand_in_options), settings,
                     *fem_reference_engine(options), settings, options, "wr10");
  ASSERT_TRUE(checked) << checked.error().message;
  const VerifyReport& r = *checked;
  EXPECT_TRUE(r.agree) << report_text(r);
  EXPECT_LT(r.worst_difference, 1e-5);
  for (const PointComparison& c : r.points) EXPECT_LT(c.fem_estimate, 2e-6) << c.f_hz;
}

}  // namespace
