// The traps on the way from a design to parts that pass, one case each: a design that forgets
// its requirements, a design on its limits, a minimum feature that fits one band only, a verdict
// without the accuracy behind it, a sweep that misses the band edges, a guide known by name only.
// The ideal transmission-line model stands in for the converged engine: the traps are in the
// workflow, not in the field solution.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "coupler/core/line_geometry.hpp"
#include "coupler/design/carried_requirements.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/design/design_engine.hpp"
#include "coupler/design/design_files.hpp"
#include "coupler/design/standard_guides.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "tests/design/design_folder.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::design {
namespace {

DesignRequest request(int branches, double coupling_db, double f1_ghz, double f2_ghz) {
  DesignRequest r;
  r.targets = {coupling_db, 0.5, 20.0, 20.0};
  r.branch_count = branches;
  r.frame = {0.02286, 0.01016, f1_ghz * 1e9, f2_ghz * 1e9, 0.0005};
  return r;
}

// The ideal line, but its sweeps to an accuracy say that the accuracy was not reached.
class UnconvergedCheck final : public core::Engine {
 public:
  std::string_view name() const override { return "unconverged"; }
  core::Status check(const core::LineGeometry& g) const override { return line_->check(g); }
  core::Expected<core::Sweep> sweep(const core::LineGeometry& g, std::span<const double> f,
                                    const core::SweepSettings& settings) const override {
    core::Expected<core::Sweep> s = line_->sweep(g, f, settings);
    if (s && settings.accuracy > 0.0) {
      s->estimated_error = 1.5e-4;
      s->reached = false;
    }
    return s;
  }
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry&, std::span<const double>) const override {
    return std::make_unique<UnconvergedCheck>();
  }

 private:
  std::unique_ptr<core::Engine> line_ = engines::make_ideal_line_engine();
};

bool on_grid(double f, const core::Band& sweep) {
  const double n = (f - sweep.start_hz) / sweep.step_hz;
  return std::fabs(n - std::round(n)) < 1e-6;
}

// Each trap returns what went wrong, empty when it is mended.
struct Trap {
  const char* name;
  std::function<std::string()> check;
};

std::string requirements_travel_with_the_design() {
  velmor::testing::ScratchDir scratch;
  const DesignRequest r = request(4, 10.0, 8.5, 11.5);
  const auto engine = engines::make_ideal_line_engine();
  const DesignOutcome o = design_coupler(r, *engine);
  if (const core::Status written = write_design_files("folder", r, o); !written) return written.error().message;
  const auto carried = find_carried_requirements("folder/vlmdat.dat");
  if (!carried) return carried.error().message;
  if (!carried->has_value()) return "design.toml carries no requirements";
  const CarriedRequirements& c = **carried;
  if (c.targets.coupling_db != 10.0 || c.targets.return_loss_db != 20.0)
    return "a 10 dB design is judged as a " + std::to_string(c.targets.coupling_db) + " dB one";
  // the band of the design, not the sweep with its margin beyond it
  if (std::fabs(c.band_start_hz - 8.5e9) > 1e3 || std::fabs(c.band_stop_hz - 11.5e9) > 1e3)
    return "the band carried is not the band designed for";
  return "";
}

std::string a_margin_is_kept_at_every_point() {
  DesignRequest r = request(3, 3.0, 9.5, 10.5);
  r.margin_db = 0.2;
  const auto engine = engines::make_ideal_line_engine();
  const DesignOutcome o = design_coupler(r, *engine);
  if (!o.meets()) return "the design with a margin misses: " + o.shortfalls.front().statement;
  if (o.performance.worst_margin_db < 0.2)
    return "worst margin " + std::to_string(o.performance.worst_margin_db) + " dB, below the 0.2 dB asked";
  // and a margin that is not reached is a shortfall that says so
  DesignRequest tight = request(2, 3.0, 8.6, 11.4);
  tight.margin_db = 0.3;
  const DesignOutcome missed = design_coupler(tight, *engine);
  if (missed.meets()) return "two branches over 28 % meet 20 dB with 0.3 dB to spare?";
  if (missed.shortfalls.front().statement.find("and the 0.30 dB margin") == std::string::npos)
    return "the shortfall does not name the margin: " + missed.shortfalls.front().statement;
  return "";
}

std::string the_minimum_feature_scales_with_the_guide() {
  const auto wr10 = standard_guide("WR-10");
  if (!wr10) return "WR-10 is not known";
  if (std::fabs(default_min_feature(wr10->height_m()) - 0.06e-3) > 1e-12)
    return "WR-10's default minimum feature is " + std::to_string(default_min_feature(wr10->height_m()) * 1e3) + " mm";
  if (std::fabs(default_min_feature(0.01016) - 0.5e-3) > 1e-12) return "WR-90's default minimum feature moved";
  DesignRequest r = request(5, 3.0, 85.0, 115.0);
  r.frame.a = wr10->width_m();
  r.frame.b1 = wr10->height_m();
  r.frame.min_feature = default_min_feature(r.frame.b1);
  if (const core::Status ok = check_request(r); !ok) return ok.error().message;
  return "";
}

std::string an_unmet_design_names_its_bounds() {
  // A minimum feature as thick as in WR-90, in WR-10: the branches cannot be thin enough.
  DesignRequest r = request(5, 3.0, 85.0, 115.0);
  r.frame.a = 2.54e-3;
  r.frame.b1 = 1.27e-3;
  r.frame.min_feature = 0.5e-3;
  const auto engine = engines::make_ideal_line_engine();
  const DesignOutcome o = design_coupler(r, *engine);
  if (o.meets()) return "a WR-10 coupler with 0.5 mm walls meets 20 dB?";
  for (const std::string& b : o.binding)
    if (b.find("minimum feature 0.50 mm") != std::string::npos || b.find("wall 2 (t - b)") != std::string::npos)
      return "";
  return "the bounds the design sits on are not named";
}

std::string no_verdict_without_the_accuracy() {
  velmor::testing::ScratchDir scratch;
  const DesignRequest r = request(3, 3.0, 9.5, 10.5);
  UnconvergedCheck engine;
  const DesignOutcome o = design_coupler(r, engine);
  if (o.meets()) return "reported as meeting although the check's accuracy was not reached";
  if (o.shortfalls.back().target != "accuracy") return "the shortfall does not say that the accuracy was not reached";
  if (const core::Status written = write_design_files("folder", r, o); !written) return written.error().message;
  const std::string report = testing::file_text("folder/design.txt");
  if (report.find("Result: does NOT meet") == std::string::npos ||
      report.find("accuracy: the check's estimated error of |S|, 1.5e-04, stayed above its tolerance") == std::string::npos)
    return "design.txt does not say why:\n" + report;
  return "";
}

std::string the_sweep_has_both_band_edges() {
  struct Band {
    double a, f1, f2;
  };
  // the bundled examples' bands, a WR-10 band and edges on no round grid
  const Band bands[] = {{0.02286, 8.6e9, 11.4e9},   {0.02286, 8.55e9, 11.45e9}, {0.02286, 9.8e9, 10.2e9},
                        {0.02286, 8.35e9, 11.65e9}, {0.02286, 8.3e9, 10.9e9},   {2.54e-3, 85e9, 115e9},
                        {0.02286, 9.123e9, 10.987e9}, {0.02286, 6.6e9, 13.0e9}};
  for (const Band& b : bands) {
    DesignFrame frame{b.a, b.a / 2.0, b.f1, b.f2, 1e-4};
    const core::Band s = written_sweep(frame);
    const double fc = 299792458.0 / (2.0 * b.a);
    const std::string which = std::to_string(b.f1 * 1e-9) + " ... " + std::to_string(b.f2 * 1e-9) + " GHz";
    if (!on_grid(b.f1, s) || !on_grid(b.f2, s)) return "a band edge is off the sweep's grid for " + which;
    if (!(s.start_hz <= b.f1 && s.start_hz > fc && s.stop_hz >= b.f2 && s.stop_hz < 2.0 * fc))
      return "the sweep leaves the single-mode range or the band for " + which;
    if ((s.stop_hz - s.start_hz) / s.step_hz > 121.0) return "more than 120 steps for " + which;
    if ((b.f2 - b.f1) / s.step_hz < 19.5) return "fewer than 20 steps across the band for " + which;
  }
  return "";
}

TEST(WorkflowTraps, EachIsMended) {
  const Trap traps[] = {
      {"tolerance forgets the design", requirements_travel_with_the_design},
      {"designs sit on their limits", a_margin_is_kept_at_every_point},
      {"a minimum feature that fits one band", the_minimum_feature_scales_with_the_guide},
      {"nothing says what binds", an_unmet_design_names_its_bounds},
      {"a design meets while its accuracy was not reached", no_verdict_without_the_accuracy},
      {"the sweep misses the band edges", the_sweep_has_both_band_edges},
  };
  for (const Trap& trap : traps) EXPECT_EQ(trap.check(), "") << trap.name;
}

TEST(StandardGuides, TheEiaSizesByName) {
  struct Case {
    const char* name;
    double a_mm, b_mm;
  };
  // inside dimensions of the standard, in mm
  const Case cases[] = {{"WR-90", 22.86, 10.16}, {"wr90", 22.86, 10.16}, {"WR-10", 2.54, 1.27},
                        {"WR-28", 7.112, 3.556}, {"WR-284", 72.136, 34.036}, {"WR 15", 3.7592, 1.8796}};
  for (const Case& c : cases) {
    const auto g = standard_guide(c.name);
    ASSERT_TRUE(g) << c.name;
    EXPECT_NEAR(g->width_m() * 1e3, c.a_mm, 1e-9) << c.name;
    EXPECT_NEAR(g->height_m() * 1e3, c.b_mm, 1e-9) << c.name;
  }
  EXPECT_FALSE(standard_guide("WR-91"));
  EXPECT_FALSE(standard_guide("WR"));
  // every guide of the table is wider than tall, and the table runs from wide to narrow
  double previous = 1e9;
  for (const StandardGuide& g : standard_guides()) {
    EXPECT_LT(g.height_in, g.width_in) << g.name;
    EXPECT_LT(g.width_in, previous) << g.name;
    previous = g.width_in;
  }
}

TEST(BindingConstraints, NamesEachBoundItsDimensionsSitOn) {
  const double mf = 0.5e-3;
  // 4 branches: b1 the port guide; h1 the outer branch; l2 between the branches; b2 under a wall
  // at the minimum; b3 at the height limit
  core::Geometry g{4, 0.02286, 0.01075, {0.01016, 0.0105, 0.009}, {0.04, 0.0005, 0.008}, {0.0005, 0.004}};
  const std::vector<std::string> b = binding_constraints(g, mf, 0.009);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], "minimum feature 0.50 mm (h1, l2)");
  EXPECT_EQ(b[1], "wall 2 (t - b) at the minimum feature 0.50 mm (b2)");
  EXPECT_EQ(b[2], "height limit 9.00 mm for a single mode in the band (b3)");
  g.h[0] = 0.004;
  g.l[1] = 0.008;
  g.b = {0.01016, 0.008, 0.008};
  EXPECT_TRUE(binding_constraints(g, mf, 0.009).empty());
}

}  // namespace
}  // namespace velmor::design
