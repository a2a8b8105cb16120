// A whole design with the ideal line model as the engine (milliseconds): a reachable
// requirements met within the machining bounds, an unreachable one reported target by target,
// and the report's figures against an analysis of the description it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "coupler/core/line_geometry.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/design/design_files.hpp"
#include "coupler/design/ideal_line.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "tests/design/design_folder.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::design {
namespace {

DesignRequest wr90_request(int branches, double coupling_db, double f1_ghz, double f2_ghz) {
  DesignRequest r;
  r.targets = {coupling_db, 0.5, 20.0, 20.0};
  r.branch_count = branches;
  r.frame = {0.02286, 0.01016, f1_ghz * 1e9, f2_ghz * 1e9, 0.0005};
  return r;
}

bool on_grid(double x, double grid) { return std::fabs(x / grid - std::round(x / grid)) < 1e-6; }

// Every bound of the machining: min feature for widths, inner lengths, heights and walls.
void expect_machinable(const core::Geometry& g, double mf) {
  const double slack = 1e-12;
  for (std::size_t k = 0; k < g.b.size(); ++k) {
    EXPECT_GE(g.b[k], mf - slack) << "b" << k;
    EXPECT_LT(g.b[k], g.t) << "b" << k;
    EXPECT_GE(2.0 * (g.t - g.b[k]), mf - slack) << "wall between the main guides at section " << k;
    EXPECT_TRUE(on_grid(g.b[k], dimension_grid)) << "b" << k;
  }
  for (std::size_t k = 1; k < g.l.size(); ++k) {
    EXPECT_GE(g.l[k], mf - slack) << "l" << k << ", the wall between neighbouring branches";
    EXPECT_TRUE(on_grid(g.l[k], dimension_grid)) << "l" << k;
  }
  for (std::size_t j = 0; j < g.h.size(); ++j) {
    EXPECT_GE(g.h[j], mf - slack) << "h" << j;
    EXPECT_TRUE(on_grid(g.h[j], dimension_grid)) << "h" << j;
  }
  EXPECT_TRUE(on_grid(g.t, dimension_grid));
}

TEST(CouplerDesign, MeetsAReachableSpecificationWithinTheMachiningBounds) {
  const DesignRequest r = wr90_request(3, 3.0, 9.5, 10.5);
  ASSERT_TRUE(check_request(r));
  const auto engine = engines::make_ideal_line_engine();
  const DesignOutcome o = design_coupler(r, *engine);
  EXPECT_TRUE(o.meets()) << (o.shortfalls.empty() ? "" : o.shortfalls.front().statement);
  EXPECT_GE(o.performance.worst_return_loss_db, 20.0);
  EXPECT_GE(o.performance.worst_isolation_db, 20.0);
  EXPECT_LE(std::fabs(o.performance.coupling_min_db - 3.0), 0.5);
  EXPECT_LE(std::fabs(o.performance.coupling_max_db - 3.0), 0.5);
  // a branch-guide coupler's outputs are in quadrature
  EXPECT_NEAR(std::fabs(o.performance.phase_difference_min_deg), 90.0, 3.0);
  expect_machinable(o.geometry, r.frame.min_feature);
  EXPECT_EQ(o.geometry.a, r.frame.a);
  EXPECT_EQ(o.geometry.b[0], r.frame.b1);
  // the checked frequencies cover the band, its edges included
  EXPECT_EQ(band_points(o, r.frame).front().f_hz, r.frame.f1_hz);
  EXPECT_EQ(band_points(o, r.frame).back().f_hz, r.frame.f2_hz);
}

TEST(CouplerDesign, ThickerMinFeatureIsKept) {
  DesignRequest r = wr90_request(4, 10.0, 9.0, 11.0);
  r.frame.min_feature = 0.0015;
  const auto engine = engines::make_ideal_line_engine();
  expect_machinable(design_coupler(r, *engine).geometry, r.frame.min_feature);
}

// Two branches cannot hold 20 dB over the whole of X band: each target that fails is named
// with its figure and the amount by which it fails, and the best design still has its files.
TEST(CouplerDesign, ReportsAnUnreachableSpecificationTargetByTarget) {
  const DesignRequest r = wr90_request(2, 3.0, 8.2, 12.4);
  const auto engine = engines::make_ideal_line_engine();
  const DesignOutcome o = design_coupler(r, *engine);
  ASSERT_FALSE(o.meets());
  const BandPerformance& p = o.performance;
  for (const Shortfall& s : o.shortfalls) {
    EXPECT_GT(s.by_db, 0.0) << s.target;
    const double expected = s.target == "return loss" ? 20.0 - p.worst_return_loss_db
                            : s.target == "isolation" ? 20.0 - p.worst_isolation_db
                                                      : -p.coupling_margin_db;
    EXPECT_NEAR(s.by_db, expected, 1e-12) << s.target;
  }
  const bool names_return_loss = std::any_of(o.shortfalls.begin(), o.shortfalls.end(),
                                             [](const Shortfall& s) { return s.target == "return loss"; });
  EXPECT_EQ(names_return_loss, p.worst_return_loss_db < 20.0);

  velmor::testing::ScratchDir dir;
  ASSERT_TRUE(write_design_files("out", r, o));
  const std::string report = testing::file_text("out/design.txt");
  EXPECT_NE(report.find("does NOT meet the requirements"), std::string::npos);
  for (const Shortfall& s : o.shortfalls) EXPECT_NE(report.find(s.statement), std::string::npos) << s.target;
  for (const char* name : {"vlmdat.dat", "design.s4p", "design.svg"}) EXPECT_TRUE(std::filesystem::exists(std::string("out/") + name));
}

// The figures of design.txt against the written description analysed afresh: read back by its
// record layout, swept over its own sweep and the band edges, assessed over the band.
TEST(CouplerDesign, ReportFiguresEqualAnAnalysisOfTheWrittenDescription) {
  const DesignRequest r = wr90_request(4, 3.0, 8.6, 11.4);
  const auto engine = engines::make_ideal_line_engine();
  const DesignOutcome o = design_coupler(r, *engine);
  velmor::testing::ScratchDir dir;
  ASSERT_TRUE(write_design_files("out", r, o));

  const testing::WrittenDescription d = testing::read_written_description("out/vlmdat.dat");
  EXPECT_EQ(d.geometry.t, o.geometry.t) << "the values written read back as the values designed";
  EXPECT_EQ(d.geometry.h, o.geometry.h);
  EXPECT_EQ(d.geometry.l, o.geometry.l);
  EXPECT_EQ(d.geometry.b, o.geometry.b);
  const auto named = description::read_named_description("out/design.toml");
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(named->geometry.b, d.geometry.b);
  EXPECT_EQ(named->geometry.l, d.geometry.l);
  EXPECT_EQ(named->geometry.h, d.geometry.h);
  EXPECT_EQ(named->geometry.t, d.geometry.t);
  // the named reader gives frequencies as a legacy read does: the GHz value as a 32-bit float
  EXPECT_NEAR(named->band.start_hz, d.band.start_hz, 1e-6 * d.band.start_hz);
  // the sweep covers the band inside the port guide's single-mode range
  const double fc = 299792458.0 / (2.0 * d.geometry.a);
  EXPECT_LE(d.band.start_hz, r.frame.f1_hz);
  EXPECT_GE(d.band.stop_hz, r.frame.f2_hz);
  EXPECT_GT(d.band.start_hz, fc);
  EXPECT_LT(d.band.stop_hz, 2.0 * fc);

  std::vector<double> freqs;
  for (const double f : core::band_grid(d.band))
    if (f > r.frame.f1_hz && f < r.frame.f2_hz) freqs.push_back(f);
  freqs.insert(freqs.begin(), r.frame.f1_hz);
  freqs.push_back(r.frame.f2_hz);
  const BandPerformance p = assess(r.targets, equivalent_line_sweep(core::unfold(d.geometry), freqs));

  const std::string report = testing::file_text("out/design.txt");
  const double printed = 0.005 + 1e-9;  // two decimals
  EXPECT_NEAR(testing::report_figure(report, "worst return loss"), p.worst_return_loss_db, printed);
  EXPECT_NEAR(testing::report_figure(report, "worst isolation"), p.worst_isolation_db, printed);
  EXPECT_NEAR(testing::report_figure(report, "coupling"), p.coupling_min_db, printed);
  EXPECT_NEAR(testing::report_second_figure(report, "coupling"), p.coupling_max_db, printed);
  EXPECT_NEAR(testing::report_figure(report, "coupling ripple"), p.coupling_max_db - p.coupling_min_db, 2 * printed);
  EXPECT_NEAR(testing::report_figure(report, "phase S13 - S14"), p.phase_difference_min_deg, printed);
  EXPECT_NEAR(testing::report_second_figure(report, "phase S13 - S14"), p.phase_difference_max_deg, printed);
}

// The ideal line model, recording what the design asks of it: the engines it holds, the fast
// sweeps of those and the accurate sweeps of itself.
struct Record {
  int holds = 0;
  int fast_sweeps = 0;
  bool swept_before_holding = false;
  std::vector<double> accuracies;             // of the accurate sweeps, in order
  std::vector<core::LineGeometry> accurate;   // their lines
};

class RecordingEngine final : public core::Engine {
 public:
  RecordingEngine(Record& record, bool held) : record_(record), held_(held) {}
  std::string_view name() const override { return "recording"; }
  core::Status check(const core::LineGeometry& line) const override { return ideal_->check(line); }
  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    if (settings.accuracy > 0.0) {
      record_.accuracies.push_back(settings.accuracy);
      record_.accurate.push_back(line);
    } else {
      ++record_.fast_sweeps;
      if (!held_) record_.swept_before_holding = true;
    }
    return ideal_->sweep(line, f_hz, settings);
  }
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry&, std::span<const double>) const override {
    ++record_.holds;
    return std::make_unique<RecordingEngine>(record_, true);
  }

 private:
  Record& record_;
  bool held_;
  std::unique_ptr<core::Engine> ideal_ = engines::make_ideal_line_engine();
};

// Settings are held before the first sweep; the finish maps the fast sweeps onto sweeps at the
// check's accuracy (one accurate and one fast sweep per hold), and the last accurate sweep is
// the one check, of exactly the geometry written.
TEST(CouplerDesign, ChecksTheGeometryItWritesOnceAfterExploringAndFinishing) {
  const DesignRequest r = wr90_request(3, 3.0, 9.5, 10.5);
  Record record;
  const RecordingEngine engine(record, false);
  const DesignOutcome o = design_coupler(r, engine);
  EXPECT_FALSE(record.swept_before_holding);
  EXPECT_GT(record.holds, 0);
  ASSERT_GE(record.accurate.size(), 2u) << "the finish and the check";
  for (const double a : record.accuracies) EXPECT_EQ(a, check_tolerance);
  const core::LineGeometry written = core::unfold(o.geometry);
  EXPECT_EQ(record.accurate.back().t, written.t);
  EXPECT_EQ(record.accurate.back().b, written.b);
  EXPECT_EQ(record.accurate.back().l, written.l);
  EXPECT_EQ(record.accurate.back().h, written.h);
  EXPECT_EQ(record.fast_sweeps, o.evaluations + static_cast<int>(record.accurate.size()) - 1);
}

// A band that starts 5 MHz above the port guide's cut-off: the written sweep still covers it and
// stays above the cut-off.
TEST(CouplerDesign, SweepCoversABandStartingJustAboveCutOff) {
  const double fc = 299792458.0 / (2.0 * 0.02286);
  DesignRequest r = wr90_request(2, 3.0, (fc + 5e6) * 1e-9, 7.5);
  ASSERT_TRUE(check_request(r));
  const auto engine = engines::make_ideal_line_engine();
  const DesignOutcome o = design_coupler(r, *engine);
  EXPECT_LE(o.sweep.start_hz, r.frame.f1_hz);
  EXPECT_GT(o.sweep.start_hz, fc);
  EXPECT_GE(o.sweep.stop_hz, r.frame.f2_hz);
}

TEST(RoundedDesign, KeepsTheBoundsThatRoundingWouldBreak) {
  const double mf = 0.0005;
  core::Geometry g;
  g.branch_count = 2;
  g.a = 0.02286;
  g.t = 0.01041004;      // rounds down to 10.4100 mm
  g.b = {0.01016, 0.01016004};  // the wall 2 (t - b) would fall below 0.5 mm after rounding
  g.l = {0.0402345678, 0.00049996};  // l rounds to 0.49999 mm... and is raised to 0.5 mm
  g.h = {0.00499996};
  const core::Geometry r = rounded_design(g, mf);
  EXPECT_GE(2.0 * (r.t - r.b[0]), mf * (1.0 - 1e-9));
  EXPECT_GE(2.0 * (r.t - r.b[1]), mf * (1.0 - 1e-9));
  EXPECT_NEAR(r.l[1], 0.0005, 1e-15);
  EXPECT_NEAR(r.h[0], 0.005, 1e-15);
  EXPECT_NEAR(r.l[0], 0.04023, 1e-15);  // the port section on its 10 um grid
}

struct BadRequest {
  const char* what;
  DesignRequest request;
};

TEST(CheckRequest, RefusesWhatCannotBeDesigned) {
  auto with = [](auto change) {
    DesignRequest r = wr90_request(4, 3.0, 8.5, 11.5);
    change(r);
    return r;
  };
  const BadRequest cases[] = {
      {"no branch", with([](DesignRequest& r) { r.branch_count = 0; })},
      {"twelve branches", with([](DesignRequest& r) { r.branch_count = 12; })},
      {"0 dB coupling", with([](DesignRequest& r) { r.targets.coupling_db = 0.0; })},
      {"no tolerance", with([](DesignRequest& r) { r.targets.balance_db = 0.0; })},
      {"band reversed", with([](DesignRequest& r) { std::swap(r.frame.f1_hz, r.frame.f2_hz); })},
      {"band below cut-off", with([](DesignRequest& r) { r.frame.f1_hz = 6e9; })},
      {"band above the single-mode range", with([](DesignRequest& r) { r.frame.f2_hz = 13.2e9; })},
      {"guide taller than wide", with([](DesignRequest& r) { r.frame.b1 = 0.03; })},
      {"min feature above the guide height", with([](DesignRequest& r) { r.frame.min_feature = 0.011; })},
      {"no min feature", with([](DesignRequest& r) { r.frame.min_feature = 0.0; })},
      {"negative margin", with([](DesignRequest& r) { r.margin_db = -0.1; })},
      {"margin as wide as the coupling's tolerance", with([](DesignRequest& r) { r.margin_db = 0.5; })},
  };
  for (const BadRequest& c : cases) EXPECT_FALSE(check_request(c.request)) << c.what;
  EXPECT_TRUE(check_request(wr90_request(4, 3.0, 8.5, 11.5)));
  EXPECT_NE(check_request(cases[6].request).error().message.find("single-mode range"), std::string::npos);
  EXPECT_EQ(check_request(cases[6].request).error().item, "--band");
}

}  // namespace
}  // namespace velmor::design

namespace velmor::design {
namespace {

// On more than one thread the explored starts begin beside the first, from the sample as it was
// before it; when the first adds to the sample (this 6-branch band does: its dense sweep finds
// peaks between the sample points) the others must run again from the new sample, or the design
// would depend on the thread count.
TEST(CouplerDesign, SameDesignOnAnyThreadCountWhenTheFirstExploredStartAddsToTheSample) {
  const DesignRequest r = wr90_request(6, 3.0, 8.4, 11.8);
  const std::unique_ptr<core::Engine> engine = engines::make_ideal_line_engine();
  const DesignOutcome one = design_coupler(r, *engine, 1);
  for (const int threads : {2, 4}) {
    const DesignOutcome many = design_coupler(r, *engine, threads);
    EXPECT_EQ(many.geometry.t, one.geometry.t) << threads << " threads";
    EXPECT_EQ(many.geometry.b, one.geometry.b) << threads << " threads";
    EXPECT_EQ(many.geometry.l, one.geometry.l) << threads << " threads";
    EXPECT_EQ(many.geometry.h, one.geometry.h) << threads << " threads";
    EXPECT_EQ(many.evaluations, one.evaluations) << threads << " threads";
  }
}

}  // namespace
}  // namespace velmor::design
