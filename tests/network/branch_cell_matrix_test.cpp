#include "coupler/network/branch_cell_matrix.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/network/network_test_support.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor {
namespace {

using testing::Random;
using testing::Z;
using testing::ZMatrix;

// Hand-built inputs of one cell: coupling matrices, branch-region values and side-section
// admittances at the scale of a WR-90 guide (siemens of the order of 1/377).
struct CellInputs {
  CouplingTable coupling{};
  ModeValues cot{};
  ModeValues csc{};
  SectionModeTable admittance{};
  SectionCounts modes{};
};

// Sections 1..6 with 3, 5, 4, 1, 8 and 7 modes. Negated admittances: real and negative for a
// propagating mode, imaginary for an evanescent one (all propagating when asked).
CellInputs make_inputs(int branch_modes, bool all_propagating, std::uint64_t seed) {
  Random rng(seed);
  CellInputs in;
  in.modes = {3, 5, 4, 1, 8, 7, 0, 0, 0, 0};
  for (float& c : in.coupling) c = rng.real(-1.0f, 1.0f);
  for (int k = 1; k <= MAX_MODES; ++k) {
    in.cot[k - 1] = k <= branch_modes ? rng.real(-4e-3f, 4e-3f) : 1e6f;  // beyond Nb: must not be read
    in.csc[k - 1] = k <= branch_modes ? rng.real(-4e-3f, 4e-3f) : 1e6f;
  }
  for (int s = 1; s <= MAX_SECTIONS; ++s) {
    for (int m = 1; m <= MAX_MODES; ++m) {
      const bool propagating = all_propagating || m <= 2;
      const float y = rng.real(1e-3f, 3e-3f);
      at(in.admittance, s, m) = propagating ? Complex{-y, 0.0f} : Complex{0.0f, m % 2 == 0 ? y : -y};
    }
  }
  return in;
}

struct Cell {
  ScatteringMatrix out = testing::sentinel_scattering();
  NetworkWork work;
  int m1 = 0, m2 = 0;
};

Cell build(const CellInputs& in, int sL, int sR, int branch_modes) {
  Cell cell;
  EXPECT_EQ(
      branch_cell_matrix(in.coupling, in.cot, in.csc, sL, sR, branch_modes, in.admittance, in.modes, cell.out, cell.work),
      MatrixStatus::ok);
  cell.m1 = in.modes[sL - 1];
  cell.m2 = in.modes[sR - 1];
  return cell;
}

// Ys = diag(admittances of sL's modes, then sR's).
ZMatrix port_admittances(const CellInputs& in, int sL, int sR) {
  std::vector<Z> d;
  for (int j = 1; j <= in.modes[sL - 1]; ++j) d.push_back({at(in.admittance, sL, j).re, at(in.admittance, sL, j).im});
  for (int j = 1; j <= in.modes[sR - 1]; ++j) d.push_back({at(in.admittance, sR, j).re, at(in.admittance, sR, j).im});
  return testing::diagonal(d);
}

// jB, with B = [ -C_L Qc C_L^T , C_L Qs C_R^T ; C_R Qs C_L^T , -C_R Qc C_R^T ] in double.
ZMatrix reference_susceptance(const CellInputs& in, int sL, int sR, int nb) {
  const int m1 = in.modes[sL - 1], m2 = in.modes[sR - 1];
  ZMatrix b(m1 + m2, m1 + m2);
  const auto side = [&](int r) { return r < m1 ? std::pair{sL, r + 1} : std::pair{sR, r - m1 + 1}; };
  for (int r = 0; r < m1 + m2; ++r) {
    for (int c = 0; c < m1 + m2; ++c) {
      const auto [sr, mr] = side(r);
      const auto [sc, mc] = side(c);
      const bool same_side = (r < m1) == (c < m1);
      double sum = 0.0;
      for (int k = 1; k <= nb; ++k) {
        const double q = same_side ? -double(in.cot[k - 1]) : double(in.csc[k - 1]);
        sum += double(at(in.coupling, sr, mr, k)) * at(in.coupling, sc, mc, k) * q;
      }
      b(r, c) = {sum, 0.0};
    }
  }
  return b;
}

ZMatrix times_j(const ZMatrix& m) {
  ZMatrix r(m.rows, m.cols);
  for (std::size_t k = 0; k < m.v.size(); ++k) r.v[k] = {-m.v[k].im, m.v[k].re};
  return r;
}

ZMatrix real_matrix(const RealMatrix& b, int n) {
  ZMatrix z(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) z(i, j) = {at(b, i + 1, j + 1), 0.0};
  }
  return z;
}

// The diagonal block of `count` entries starting at `first`.
ZMatrix take_diagonal(const ZMatrix& d, int first, int count) {
  ZMatrix part(count, count);
  for (int i = 0; i < count; ++i) part(i, i) = d(first + i, first + i);
  return part;
}

void expect_blocks_written_only(const Cell& cell) {
  EXPECT_TRUE(testing::untouched_outside(cell.out.s11, cell.m1, cell.m1));
  EXPECT_TRUE(testing::untouched_outside(cell.out.s12, cell.m1, cell.m2));
  EXPECT_TRUE(testing::untouched_outside(cell.out.s21, cell.m2, cell.m1));
  EXPECT_TRUE(testing::untouched_outside(cell.out.s22, cell.m2, cell.m2));
}

// Without branch-region modes (or with all their values zero) B = 0 and S = Ys^-1 Ys: the
// steps reflect each mode fully in phase and transmit nothing.
TEST(BranchCell, NoBranchRegionCouplingReflectsEveryModeUnchanged) {
  for (const bool zero_values : {false, true}) {
    CellInputs in = make_inputs(4, false, 21);
    int nb = 0;
    if (zero_values) {
      nb = 4;
      in.cot.fill(0.0f);
      in.csc.fill(0.0f);
    }
    const Cell cell = build(in, 1, 2, nb);
    for (int r = 1; r <= cell.m1; ++r) {
      for (int c = 1; c <= cell.m1; ++c) {
        const Complex v = at(cell.out.s11, r, c);
        if (r == c) {
          EXPECT_NEAR(v.re, 1.0, 3e-7);
          EXPECT_NEAR(v.im, 0.0, 3e-7);
        } else {
          EXPECT_EQ(v, (Complex{0.0f, 0.0f}));
        }
      }
      for (int c = 1; c <= cell.m2; ++c) EXPECT_EQ(at(cell.out.s12, r, c), (Complex{0.0f, 0.0f}));
    }
    for (int r = 1; r <= cell.m2; ++r) {
      for (int c = 1; c <= cell.m2; ++c) {
        const Complex v = at(cell.out.s22, r, c);
        EXPECT_NEAR(v.re, r == c ? 1.0 : 0.0, 3e-7);
        EXPECT_NEAR(v.im, 0.0, 3e-7);
      }
      for (int c = 1; c <= cell.m1; ++c) EXPECT_EQ(at(cell.out.s21, r, c), (Complex{0.0f, 0.0f}));
    }
    expect_blocks_written_only(cell);
  }
}

struct SidesCase {
  const char* name;
  int sL, sR, nb;
  bool all_propagating;
};

class BranchCellSides : public ::testing::TestWithParam<SidesCase> {};

// B is the projection of the region's two-port data onto the side modes, stored symmetric;
// the work matrices satisfy (Ys + jB) W3 = Ys - jB, and the blocks are W3 split by port.
TEST_P(BranchCellSides, SolvesTheAdmittanceEquationOfTheCell) {
  const SidesCase& sc = GetParam();
  const CellInputs in = make_inputs(sc.nb, sc.all_propagating, 300 + sc.sL * 10 + sc.sR);
  const Cell cell = build(in, sc.sL, sc.sR, sc.nb);
  const int m = cell.m1 + cell.m2;

  const ZMatrix b = real_matrix(cell.work.b, m);
  const ZMatrix b_expected = reference_susceptance(in, sc.sL, sc.sR, sc.nb);
  EXPECT_LT(testing::max_difference(b, b_expected), 1e-6 * testing::max_modulus(b_expected));
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= m; ++j) EXPECT_EQ(at(cell.work.b, i, j), at(cell.work.b, j, i)) << i << "," << j;
  }

  const ZMatrix ys = port_admittances(in, sc.sL, sc.sR);
  const ZMatrix w3 = testing::widen(cell.work.w3, m, m);
  const ZMatrix rhs = ys - times_j(b);
  EXPECT_LT(testing::max_difference((ys + times_j(b)) * w3, rhs), 2e-6 * testing::max_modulus(rhs));

  for (int r = 1; r <= m; ++r) {
    for (int c = 1; c <= m; ++c) {
      const bool left_r = r <= cell.m1, left_c = c <= cell.m1;
      const ComplexMatrix& blk = left_r ? (left_c ? cell.out.s11 : cell.out.s12) : (left_c ? cell.out.s21 : cell.out.s22);
      EXPECT_EQ(at(blk, left_r ? r : r - cell.m1, left_c ? c : c - cell.m1), at(cell.work.w3, r, c)) << r << "," << c;
    }
  }
  expect_blocks_written_only(cell);
}

INSTANTIATE_TEST_SUITE_P(Cells, BranchCellSides,
                         ::testing::Values(SidesCase{"different_sections", 1, 2, 6, false},
                                           SidesCase{"same_section_both_sides", 2, 2, 7, false},
                                           SidesCase{"reversed_sections", 3, 1, 9, false},
                                           SidesCase{"one_mode_each_side", 4, 4, 3, true},
                                           SidesCase{"fifteen_port_modes", 5, 6, 15, true}),
                         [](const ::testing::TestParamInfo<SidesCase>& info) { return info.param.name; });

// The middle cell of an odd branch count looks the same from both ends.
TEST(BranchCell, SameSectionOnBothSidesIsSymmetric) {
  const CellInputs in = make_inputs(7, false, 44);
  const Cell cell = build(in, 2, 2, 7);
  using testing::widen;
  const int m = cell.m1;
  EXPECT_LT(testing::max_difference(widen(cell.out.s22, m, m), widen(cell.out.s11, m, m)), 2e-6);
  EXPECT_LT(testing::max_difference(widen(cell.out.s21, m, m), widen(cell.out.s12, m, m)), 2e-6);
  EXPECT_GT(testing::max_modulus(widen(cell.out.s12, m, m)), 0.05);
}

// Reciprocity without power normalisation: Ys W3 is symmetric, so Ys2 s21 = (Ys1 s12)^T,
// while s21 itself differs from the transpose of s12 when the two ports' admittances differ.
TEST(BranchCell, DifferentSidesAreReciprocalThroughTheirAdmittances) {
  const CellInputs in = make_inputs(6, false, 45);
  const Cell cell = build(in, 1, 2, 6);
  const ZMatrix ys = port_admittances(in, 1, 2);
  const ZMatrix y1 = take_diagonal(ys, 0, cell.m1);
  const ZMatrix y2 = take_diagonal(ys, cell.m1, cell.m2);
  const ZMatrix s12 = testing::widen(cell.out.s12, cell.m1, cell.m2);
  const ZMatrix s21 = testing::widen(cell.out.s21, cell.m2, cell.m1);
  const ZMatrix lhs = y2 * s21;
  EXPECT_LT(testing::max_difference(lhs, testing::transpose(y1 * s12)), 1e-5 * testing::max_modulus(lhs));
  EXPECT_GT(testing::max_difference(s21, testing::transpose(s12)), 1e-2);
}

// A lossless cell (real B) between ports whose modes all propagate (real admittances
// Y = -Ys > 0) conserves power: S^H Y S = Y.
TEST(BranchCell, LosslessCellConservesPower) {
  const CellInputs in = make_inputs(8, true, 46);
  const Cell cell = build(in, 3, 2, 8);
  const int m = cell.m1 + cell.m2;
  ZMatrix y = port_admittances(in, 3, 2);
  for (Z& z : y.v) z = {-z.re, -z.im};
  const ZMatrix s = testing::widen(cell.work.w3, m, m);
  EXPECT_LT(testing::max_difference(testing::conjugate_transpose(s) * y * s, y), 1e-5 * testing::max_modulus(y));
}

TEST(BranchCell, SingularAdmittanceSumIsReportedAndLeavesTheCellUnwritten) {
  CellInputs in = make_inputs(0, true, 47);
  at(in.admittance, 4, 1) = {0.0f, 0.0f};
  Cell cell;
  at(cell.out.s11, 1, 1) = {7.0f, 7.0f};
  EXPECT_EQ(branch_cell_matrix(in.coupling, in.cot, in.csc, 4, 4, 0, in.admittance, in.modes, cell.out, cell.work),
            MatrixStatus::singular);
  EXPECT_EQ(at(cell.out.s11, 1, 1), (Complex{7.0f, 7.0f}));
}

}  // namespace
}  // namespace velmor
