// Lossy walls by both methods: the finite elements dissipate the power the converged engine does,
// within the two methods' own estimates, with the faces across the line lossy in both or perfect
// in both; with those faces lossy, they dissipate more.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/fem/fem_solver.hpp"
#include "coupler/physics/conductor.hpp"
#include "coupler/verify/verify.hpp"

namespace {

using namespace velmor;

core::Geometry wr10_five_branch() {
  return {5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3}, {0.332e-3, 0.544e-3, 0.598e-3}};
}

core::WallLoss gold() {
  core::WallLoss w;
  w.metal = "gold";
  w.conductivity = 4.1e7;
  return w;
}

double dissipated(const core::PointResult& p) {
  double sum = 0.0;
  for (const auto& s : p.s1) sum += std::norm(s);
  return 1.0 - sum;
}

struct Methods {
  std::vector<double> f;
  verify::MethodPoints check;
  verify::VerifyOptions options;
};

// Both methods on gold walls at the frequencies f, the faces across the line lossy in both or
// perfect in both.
Methods gold(const core::Geometry& g, std::vector<double> f, bool faces) {
  Methods m;
  m.f = std::move(f);
  converged::AccuracyOptions accuracy;
  accuracy.tolerance = 1e-5;
  accuracy.threads = 3;
  accuracy.wall_loss = gold();
  accuracy.lossy_faces = faces;
  const converged::ConvergedSweep sweep = converged::sweep_to_accuracy(core::unfold(g), m.f, accuracy);
  m.check.points = sweep.points;
  m.check.notes.resize(m.f.size());
  for (std::size_t i = 0; i < m.f.size(); ++i) m.check.points[i].estimated_error = sweep.point_errors[i];
  m.options = verify::VerifyOptions::for_accuracy(1e-5);
  m.options.fem_fine.wall_loss = m.options.fem_coarse.wall_loss = gold();
  m.options.fem_fine.junction_faces = m.options.fem_coarse.junction_faces = faces;
  return m;
}

Methods gold_wr10() { return gold(wr10_five_branch(), {80e9, 98e9, 116e9}, true); }

// What holds of the finite elements on lossy walls whatever the other method: passive at every
// point, the loss well resolved by the meshes (their change far below the power dissipated), the
// faces across the line adding to the loss, and the report giving both methods' dissipation.
TEST(LossyAgreement, FiniteElementsResolveTheLossOfAGoldWr10Coupler) {
  Methods m = gold_wr10();
  const core::Geometry g = wr10_five_branch();
  core::WorkerPool pool(3);
  const verify::MethodPoints whole = verify::fem_reference(g, m.f, m.options, pool);
  m.options.fem_fine.junction_faces = m.options.fem_coarse.junction_faces = false;
  const verify::MethodPoints lines = verify::fem_reference(g, m.f, m.options, pool);
  const verify::VerifyReport r = verify::compare_methods(g, m.f, m.check, lines, m.options, "wr10 gold");
  for (std::size_t i = 0; i < m.f.size(); ++i) {
    const verify::PointComparison& p = r.points[i];
    ASSERT_TRUE(p.compared) << p.note;
    EXPECT_GT(p.converged_dissipated, 1e-3) << p.f_hz;
    EXPECT_GT(p.fem_dissipated, 1e-3) << p.f_hz;
    EXPECT_LT(4.0 * p.fem_estimate, 0.01 * p.fem_dissipated) << p.f_hz;
    EXPECT_GT(dissipated(whole.points[i]), dissipated(lines.points[i])) << m.f[i];
  }
  const std::string text = verify::report_text(r);
  EXPECT_NE(text.find("dissipated power"), std::string::npos);
  EXPECT_NE(text.find("walls: gold"), std::string::npos);
  EXPECT_NE(verify::report_svg(r).find("dissipated_fem"), std::string::npos);
}

// The two methods' dissipated power within their estimates. The walls couple the modes of each
// guide (the broad walls carry the current of every mode), and near the junctions the
// fundamental with the evanescent modes; taken mode by mode the mode matching dissipated 29 %,
// 11 % and 3 % less than the finite elements at 80, 98 and 116 GHz. The faces across the line
// (branch side walls, septum ends) carry a third of the loss on WR-10: the mode matching takes
// them as series impedances at its steps, the finite elements as the rest of the contour. One
// T-junction (two steps and their faces) first, then the gold WR-10 design with and without
// the faces. The converged estimate takes the slow convergence of the wall currents at the
// corners of the steps (order 1/3 in the modes). With the faces at 80 GHz the modal ladder alone
// (its lossless part's error of order 2 against its loss's of order 1/3) differed from the finite
// elements by 9.32e-5 where the estimates added up to 9.31e-5; the lossless part from the
// edge-conditioned expansion and the loss's correction from the modal ladder hold there.
// The converged estimate against finite elements refined far beyond verify's (quartics at
// density 8, within 3e-8 of density 12 and 16 on this design): the true error of every |S1k| is
// below the estimate itself at the band's ends, the faces lossy. 80 GHz is where the modal ladder
// alone (the lossless part from the modal series too) misjudged itself: there its S14 was not
// monotone in the counts, and its error was 1.02 times its estimate at 1e-4.
TEST(LossyAgreement, EstimateHoldsAgainstRefinedFiniteElements) {
  const core::Geometry g = wr10_five_branch();
  const std::vector<double> f = {80e9, 116e9};
  converged::AccuracyOptions accuracy;
  accuracy.tolerance = 1e-4;
  accuracy.threads = 2;
  accuracy.wall_loss = gold();
  const converged::ConvergedSweep sweep = converged::sweep_to_accuracy(core::unfold(g), f, accuracy);
  fem::FemOptions refined;
  refined.mesh.density = 8.0;
  refined.mesh.order = 4;
  refined.wall_loss = gold();
  const fem::FemCoupler reference(g, refined);
  std::vector<core::Expected<fem::FemPoint>> points(f.size(), core::Error{});
  core::parallel_for(f.size(), 2, [&](std::size_t i, int) { points[i] = reference.point(f[i]); });
  for (std::size_t i = 0; i < f.size(); ++i) {
    ASSERT_TRUE(points[i].has_value()) << points[i].error().message;
    double worst = 0.0;
    for (int k = 0; k < 4; ++k) {
      worst = std::max(worst, std::abs(std::abs(sweep.points[i].s1[k]) - std::abs(points[i]->result.s1[k])));
    }
    EXPECT_LT(worst, sweep.point_errors[i]) << f[i] << " Hz";
    EXPECT_LT(sweep.point_errors[i], 2e-4) << f[i] << " Hz";
  }
}

struct Agreement {
  const char* name;
  core::Geometry geometry;
  std::vector<double> f;
  bool faces;
};

class GoldAgreement : public testing::TestWithParam<Agreement> {};

TEST_P(GoldAgreement, DissipatesAlikeByBothMethods) {
  const Agreement& c = GetParam();
  Methods m = gold(c.geometry, c.f, c.faces);
  core::WorkerPool pool(3);
  const verify::MethodPoints reference = verify::fem_reference(c.geometry, m.f, m.options, pool);
  const verify::VerifyReport r = verify::compare_methods(c.geometry, m.f, m.check, reference, m.options, c.name);
  for (const verify::PointComparison& p : r.points) {
    ASSERT_TRUE(p.compared) << p.note;
    // 1 - sum |S|^2 moves by at most 2 sum |S1k| |dS1k| <= 4 (|dS| estimates).
    EXPECT_LT(std::abs(p.converged_dissipated - p.fem_dissipated), 4.0 * (p.converged_estimate + p.fem_estimate))
        << p.f_hz << " Hz: " << p.converged_dissipated << " vs " << p.fem_dissipated;
    EXPECT_TRUE(p.within) << p.f_hz << " Hz: difference " << p.worst_difference;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LossyAgreement, GoldAgreement,
    testing::Values(Agreement{"t_junction", {1, 2.54e-3, 1.5725e-3, {1.27e-3}, {1e-3}, {0.5e-3}}, {90e9, 110e9}, true},
                    Agreement{"wr10_faces", wr10_five_branch(), {80e9, 98e9, 116e9}, true},
                    Agreement{"wr10_faces_perfect", wr10_five_branch(), {80e9, 98e9, 116e9}, false}),
    [](const testing::TestParamInfo<Agreement>& i) { return std::string(i.param.name); });

}  // namespace
