// A branch region exactly as tall as the sections on both its sides, closed by an electric
// wall, is no step at all: the branch cell must be a plain length h of the main guide, for
// propagating and evanescent modes alike.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "coupler/modal/branch_regions.hpp"
#include "coupler/modal/coupling_matrices.hpp"
#include "coupler/modal/mainline_sections.hpp"
#include "coupler/network/branch_cell_matrix.hpp"

namespace velmor {
namespace {

double distance(const Complex& x, const Complex& y) { return std::hypot(double(x.re) - y.re, double(x.im) - y.im); }

TEST(PlainStretch, CellOfAnUnsteppedRegionIsTheSectionPropagator) {
  const FieldModel fm = make_field_model(0.02286f);
  const float height = 0.01f;
  const float h = 0.003f;
  const int modes = 4;  // mode 1 propagates at 10 GHz, modes 2 to 4 are evanescent
  const float f = 10.0e9f;

  SectionHeights b{};
  b[0] = b[1] = height;
  SectionCounts section_modes{};
  section_modes[0] = section_modes[1] = modes;
  // Both sections h long, so that their propagators are the factors of the region's length.
  LengthsAndWidths lengths{};
  lengths[0] = lengths[2] = h;

  auto coupling_e = std::make_unique<CouplingTable>();
  auto coupling_m = std::make_unique<CouplingTable>();
  coupling_matrices(fm, b, height, section_modes, modes, 2, *coupling_e, *coupling_m);
  for (int m = 1; m <= modes; ++m) {
    for (int n = 1; n <= modes; ++n) EXPECT_NEAR(at(*coupling_e, 1, m, n), m == n ? 1.0 : 0.0, 1e-6) << m << n;
  }

  SectionTables sections;
  mainline_sections(fm, b, lengths, section_modes, 2, f, sections);
  const SectionModeTable& propagator = sections.propagator;
  const SectionModeTable& admittance = sections.admittance;
  BranchRegionData region;
  branch_region_electric(fm, height, h, modes, f, region);
  const ModeValues& cot = region.cot;
  const ModeValues& csc = region.csc;

  auto cell = std::make_unique<ScatteringMatrix>();
  auto work = std::make_unique<NetworkWork>();
  ASSERT_EQ(branch_cell_matrix(*coupling_e, cot, csc, 1, 2, modes, admittance, section_modes, *cell, *work),
            MatrixStatus::ok);

  for (int r = 1; r <= modes; ++r) {
    for (int c = 1; c <= modes; ++c) {
      const Complex through = r == c ? at(propagator, 1, r) : Complex{};
      SCOPED_TRACE(::testing::Message() << "element (" << r << ", " << c << ")");
      EXPECT_LT(distance(at(cell->s11, r, c), {}), 2e-5);
      EXPECT_LT(distance(at(cell->s22, r, c), {}), 2e-5);
      EXPECT_LT(distance(at(cell->s12, r, c), through), 2e-5);
      EXPECT_LT(distance(at(cell->s21, r, c), through), 2e-5);
    }
  }
}

}  // namespace
}  // namespace velmor
