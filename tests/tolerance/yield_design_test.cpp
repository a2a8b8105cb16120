// A design made for a yield: the margin is raised until the Monte Carlo of the written design
// reaches the yield asked for, and the design kept is the first that does, or the best one. The
// ideal line model designs and sweeps the parts here (milliseconds); the command's test runs the
// converged engine end to end.
#include "coupler/tolerance/yield_design.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "coupler/design/design_engine.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "coupler/design/ideal_line.hpp"

namespace velmor::tolerance {
namespace {

design::DesignRequest narrow_three_branch() {
  design::DesignRequest r;
  r.targets = {3.0, 0.5, 20.0, 20.0};
  r.branch_count = 3;
  r.frame = {0.02286, 0.01016, 9.5e9, 10.5e9, 0.0005};
  return r;
}

core::Expected<SampleEvaluator> ideal_parts(const core::Geometry&) {
  return SampleEvaluator{[](const core::LineGeometry& line, std::span<const double> f) {
                           return core::Expected<SweepOutcome>(SweepOutcome{design::equivalent_line_sweep(line, f)});
                         },
                         "ideal transmission lines"};
}

// The yields the tries report, in the order tried ("0.00 dB: 71.0 %, 0.10 dB: ...").
std::vector<std::pair<double, double>> tries(const std::string& text) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t at = 0; at < text.size();) {
    double margin = 0.0, yield = 0.0;
    if (std::sscanf(text.c_str() + at, "%lf dB: %lf %%", &margin, &yield) != 2) break;
    out.push_back({margin, yield / 100.0});
    const std::size_t next = text.find(", ", at);
    at = next == std::string::npos ? text.size() : next + 2;
  }
  return out;
}

TEST(DesignForYield, RaisesTheMarginUntilTheYieldIsReachedAndKeepsThatDesign) {
  const auto ideal = engines::make_ideal_line_engine();
  const core::Engine& engine = *ideal;
  struct Case {
    const char* what;
    double sigma_m, target;
    bool margin_needed;
  };
  const Case cases[] = {
      {"reached without a margin", 5e-6, 0.9, false},
      {"a spread of 0.1 mm, that the design alone does not take", 100e-6, 0.9, true},
      {"a yield no margin reaches", 200e-6, 0.9, true},
  };
  for (const Case& c : cases) {
    const YieldDesign made = design_for_yield(narrow_three_branch(), engine, {c.sigma_m, c.target, 60, 1, 2}, ideal_parts);
    ASSERT_TRUE(made.outcome.yield) << c.what;
    const design::YieldCheck& y = *made.outcome.yield;
    const auto tried = tries(y.margins_tried);
    ASSERT_FALSE(tried.empty()) << c.what << ": " << y.margins_tried;
    EXPECT_EQ(tried.front().first, 0.0) << c.what;
    for (std::size_t i = 1; i < tried.size(); ++i)
      EXPECT_NEAR(tried[i].first - tried[i - 1].first, 0.05, 1e-9) << c.what << ": a tenth of the balance per step";
    // the design kept: its own margin, its own estimate, the first that reaches the target or else
    // the best of all
    EXPECT_LT(made.request.margin_db, made.request.targets.balance_db) << c.what;
    bool found = false;
    for (const auto& [margin, yield] : tried) {
      if (std::fabs(margin - made.request.margin_db) < 1e-9) {
        EXPECT_NEAR(yield, y.estimate, 0.0005) << c.what;
        found = true;
      }
      if (y.reached()) {
        EXPECT_LE(margin, made.request.margin_db + 1e-9) << c.what << ": a try after the first that reached";
      } else {
        EXPECT_LE(yield, y.estimate + 0.0005) << c.what << ": a better try was dropped";
      }
    }
    EXPECT_TRUE(found) << c.what << ": " << y.margins_tried;
    EXPECT_EQ(made.outcome.meets(), y.reached() && made.outcome.shortfalls.empty()) << c.what;
    if (y.reached()) {
      EXPECT_GE(y.estimate, c.target) << c.what;
    }
    EXPECT_EQ(tried.size() > 1, c.margin_needed) << c.what << ": " << y.margins_tried;
  }
}

}  // namespace
}  // namespace velmor::tolerance
