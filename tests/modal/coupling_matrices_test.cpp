#include "coupler/modal/coupling_matrices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/modal/fp_traps.hpp"

namespace velmor {
namespace {

constexpr double PI = std::numbers::pi;
constexpr float UNWRITTEN = 7.25f;  // fill value that no overlap takes

enum class Wall { electric, magnetic };

const char* wall_name(Wall w) { return w == Wall::electric ? "electric wall" : "magnetic wall"; }

// Height order of branch-region mode n: cos(order pi y / t).
double branch_order(int n, Wall w) { return w == Wall::electric ? n - 1.0 : n - 0.5; }

double mainline_weight(int m) { return m == 1 ? 1.0 : 2.0; }
double branch_weight(int n, Wall w) { return w == Wall::electric && n == 1 ? 1.0 : 2.0; }

// Mode functions, each of unit square integral over the height of its own guide.
double mainline_mode(double y, int m, double b) {
  return std::sqrt(mainline_weight(m) / b) * std::cos((m - 1) * PI * y / b);
}
double branch_mode(double y, int n, double t, Wall w) {
  return std::sqrt(branch_weight(n, w) / t) * std::cos(branch_order(n, w) * PI * y / t);
}

// Overlap of the two mode functions over the common aperture 0 <= y <= b, by composite
// Simpson's rule.
double numerical_overlap(int m, int n, double b, double t, Wall w) {
  constexpr int intervals = 4096;
  const double step = b / intervals;
  auto product = [&](double y) { return mainline_mode(y, m, b) * branch_mode(y, n, t, w); };
  double sum = product(0.0) + product(b);
  for (int j = 1; j < intervals; ++j) sum += (j % 2 == 1 ? 4.0 : 2.0) * product(j * step);
  return sum * step / 3.0;
}

// The same overlap integrated by the product-to-sum formula: integral of cos(x y) over
// 0 <= y <= b is sin(x b) / x.
double cosine_integral(double x, double b) { return x == 0.0 ? b : std::sin(x * b) / x; }
double analytic_overlap(int m, int n, double b, double t, Wall w) {
  const double k = (m - 1) * PI / b;
  const double kappa = branch_order(n, w) * PI / t;
  const double norm = std::sqrt(mainline_weight(m) * branch_weight(n, w) / (b * t));
  return norm * 0.5 * (cosine_integral(k - kappa, b) + cosine_integral(k + kappa, b));
}

// How closely a stored entry follows the exact overlap. Where the two wavenumbers lie more
// than 1e-3 apart (relative), the closed form divides sin(kappa b) by k^2 - kappa^2, both
// formed from wavenumbers rounded to floats (relative error 2^-24 each): the entry then
// carries a relative error of a few times 2^-24 (k^2 + kappa^2) / |k^2 - kappa^2|. Closer
// together, the overlap is formed in a way that stays exact; the remainder of the tolerance
// covers the quadrature and the program's 32-bit pi.
double overlap_tolerance(int m, int n, double b, double t, Wall w, double entry) {
  const double k = (m - 1) * PI / b;
  const double kappa = branch_order(n, w) * PI / t;
  constexpr double base = 2e-6;
  if (std::fabs(k - kappa) <= 1e-3 * std::max(k, kappa)) return base;
  return base + 4.0 * 0x1p-24 * (k * k + kappa * kappa) / std::fabs(k * k - kappa * kappa) * std::fabs(entry);
}

class CouplingMatrices : public testing::TrappingTest {
 protected:
  void compute(const SectionHeights& b, float t, const SectionCounts& modes, int branch_modes, int sections) {
    coupling_e.fill(UNWRITTEN);
    coupling_m.fill(UNWRITTEN);
    coupling_matrices(fm, b, t, modes, branch_modes, sections, coupling_e, coupling_m);
  }
  // One section of height b with every mode count at its maximum.
  void compute_single(float b, float t) { compute(SectionHeights{b}, t, SectionCounts{MAX_MODES}, MAX_MODES, 1); }

  float entry(Wall w, int i, int m, int n) const { return at(w == Wall::electric ? coupling_e : coupling_m, i, m, n); }

  FieldModel fm = make_field_model(0.02f);
  CouplingTable coupling_e{};
  CouplingTable coupling_m{};
};

TEST_F(CouplingMatrices, FirstRowAndColumnFollowTheirClosedForms) {
  const float b = 0.0096f, t = 0.0142f;
  compute_single(b, t);
  const double bd = b, td = t;
  // Both modes constant: the overlap is sqrt(b / t), with no sqrt(2) factor.
  EXPECT_NEAR(entry(Wall::electric, 1, 1, 1), std::sqrt(bd / td), 2e-7);
  for (int n = 2; n <= MAX_MODES; ++n) {
    const double kappa_e = (n - 1) * PI / td;
    EXPECT_NEAR(entry(Wall::electric, 1, 1, n), std::sqrt(2.0) * std::sin(kappa_e * bd) / (kappa_e * std::sqrt(bd * td)),
                1e-6)
        << "n = " << n;
    const double kappa_h = (n - 0.5) * PI / td;
    EXPECT_NEAR(entry(Wall::magnetic, 1, 1, n),
                std::sqrt(2.0) * std::sin(kappa_h * bd) / (kappa_h * std::sqrt(bd * td)), 1e-6)
        << "n = " << n;
  }
  const double kappa_h = 0.5 * PI / td;
  EXPECT_NEAR(entry(Wall::magnetic, 1, 1, 1), std::sqrt(2.0) * std::sin(kappa_h * bd) / (kappa_h * std::sqrt(bd * td)),
              1e-6);
  // A cosine with whole half periods across b has no overlap with the constant mode.
  for (int m = 2; m <= MAX_MODES; ++m) EXPECT_EQ(entry(Wall::electric, 1, m, 1), 0.0f) << "m = " << m;
}

TEST_F(CouplingMatrices, MagneticWallModeWithTheSameCosineAsAMainlineMode) {
  // With t = 1.5 b, main-line mode 2 and magnetic-wall mode 2 are both cos(pi y / b).
  compute_single(0.01f, 0.015f);
  EXPECT_NEAR(entry(Wall::magnetic, 1, 2, 2), std::sqrt(0.01 / 0.015), 2e-7);
}

TEST_F(CouplingMatrices, EqualHeightsGiveTheIdentityForTheElectricWall) {
  // A branch region as high as the section, closed by an electric wall, carries the same modes.
  compute_single(0.01016f, 0.01016f);
  for (int m = 1; m <= MAX_MODES; ++m) {
    for (int n = 1; n <= MAX_MODES; ++n) {
      EXPECT_NEAR(entry(Wall::electric, 1, m, n), m == n ? 1.0 : 0.0, m == n ? 2e-7 : 2e-6) << m << ", " << n;
    }
  }
}

// Heights in decimal whose ratio t / b is p / q exactly in decimal, so that some main-line and
// branch-region modes have the same cosine, while the rounded wavenumbers differ by a few units
// in the last place.
struct ExactRatio {
  float b, t;
  int p, q;
};

const std::vector<ExactRatio> exact_ratios = {
    {0.0083f, 0.01245f, 3, 2}, {0.0091f, 0.01365f, 3, 2}, {0.0091f, 0.0273f, 3, 1},
    {0.0083f, 0.0249f, 3, 1},  {0.0039f, 0.00975f, 5, 2}, {0.0063f, 0.01575f, 5, 2},
    {0.0091f, 0.02275f, 5, 2}, {0.01f, 0.015f, 3, 2},     {0.0096f, 0.0192f, 2, 1},
};

// (m - 1) / b = order(n) / t, that is (m - 1) t / b = order(n).
bool same_cosine(const ExactRatio& r, int m, int n, Wall w) {
  const int twice_order = w == Wall::electric ? 2 * (n - 1) : 2 * n - 1;
  return 2 * (m - 1) * r.p == twice_order * r.q;
}

TEST_F(CouplingMatrices, ModesWithTheSameCosineOverlapBySqrtOfTheHeightRatio) {
  for (const ExactRatio& r : exact_ratios) {
    compute_single(r.b, r.t);
    const double expected = std::sqrt(double(r.b) / double(r.t));
    int coincidences = 0;
    for (Wall w : {Wall::electric, Wall::magnetic}) {
      for (int m = 1; m <= MAX_MODES; ++m) {
        for (int n = 1; n <= MAX_MODES; ++n) {
          if (!same_cosine(r, m, n, w)) continue;
          ++coincidences;
          // r_t and r_b are rounded once each and the product once more: a few units in the
          // last place of single precision.
          EXPECT_NEAR(entry(w, 1, m, n), expected, 4.0 * expected * 0x1p-24)
              << "b = " << r.b << ", t = " << r.t << ", " << wall_name(w) << ", m = " << m << ", n = " << n;
        }
      }
    }
    EXPECT_GE(coincidences, 2) << "b = " << r.b << ", t = " << r.t;
  }
}

struct Geometry {
  std::string name;
  SectionHeights b;
  float t;
  SectionCounts modes;
  int sections;
};

std::vector<Geometry> geometries() {
  std::vector<Geometry> g = {
      {"three sections", SectionHeights{0.0096f, 0.005f, 0.0035f}, 0.0142f, SectionCounts{15, 8, 6}, 3},
      {"tall sections", SectionHeights{0.0127f, 0.0135f}, 0.014f, SectionCounts{15, 15}, 2},
  };
  for (const ExactRatio& r : exact_ratios) {
    g.push_back({"exact ratio b = " + std::to_string(r.b), SectionHeights{r.b}, r.t, SectionCounts{MAX_MODES}, 1});
  }
  return g;
}

TEST_F(CouplingMatrices, EveryEntryIsTheOverlapIntegralOfTheModeFunctions) {
  for (const Geometry& g : geometries()) {
    compute(g.b, g.t, g.modes, MAX_MODES, g.sections);
    for (Wall w : {Wall::electric, Wall::magnetic}) {
      for (int i = 1; i <= g.sections; ++i) {
        for (int m = 1; m <= g.modes[i - 1]; ++m) {
          for (int n = 1; n <= MAX_MODES; ++n) {
            const float c = entry(w, i, m, n);
            EXPECT_NEAR(c, numerical_overlap(m, n, g.b[i - 1], g.t, w), overlap_tolerance(m, n, g.b[i - 1], g.t, w, c))
                << g.name << ", " << wall_name(w) << ", i = " << i << ", m = " << m << ", n = " << n;
          }
        }
      }
    }
  }
}

TEST_F(CouplingMatrices, BranchRegionModesAreCompleteOverTheSectionHeight) {
  // The branch-region modes are complete on 0 <= y <= t and the main-line mode vanishes above
  // b, so the squared overlaps over all n sum to the unit square integral of the main-line mode.
  // The terms beyond the computed ones come from the closed-form integral; beyond those, the
  // terms average 2 eps_m / (b t kappa^2) * 1/2, which gives the remainder estimate.
  constexpr int tail_end = 100000;
  for (const Geometry& g : geometries()) {
    compute(g.b, g.t, g.modes, MAX_MODES, g.sections);
    for (Wall w : {Wall::electric, Wall::magnetic}) {
      for (int i = 1; i <= g.sections; ++i) {
        const double b = g.b[i - 1], t = g.t;
        for (int m = 1; m <= g.modes[i - 1]; ++m) {
          double computed = 0.0;
          double tolerance = 1e-6;  // rounding of the sums and the remainder estimate
          for (int n = 1; n <= MAX_MODES; ++n) {
            const double c = entry(w, i, m, n);
            computed += c * c;
            tolerance += 2.0 * std::fabs(c) * overlap_tolerance(m, n, b, t, w, c);
          }
          double tail = 0.0;
          for (int n = MAX_MODES + 1; n <= tail_end; ++n) tail += std::pow(analytic_overlap(m, n, b, t, w), 2);
          const double remainder = mainline_weight(m) * t / (b * PI * PI * tail_end);
          EXPECT_NEAR(computed + tail + remainder, 1.0, tolerance)
              << g.name << ", " << wall_name(w) << ", i = " << i << ", m = " << m;
          // With the computed modes alone the sum is short of 1 by the tail, and never above 1.
          EXPECT_LT(computed, 1.0 + tolerance);
        }
      }
    }
  }
}

TEST_F(CouplingMatrices, OnlyEntriesWithinTheModeCountsAreWritten) {
  const SectionHeights b{0.0096f, 0.005f, 0.0035f};
  const SectionCounts modes{3, 0, 2};
  compute(b, 0.0142f, modes, 4, 3);
  for (Wall w : {Wall::electric, Wall::magnetic}) {
    for (int i = 1; i <= MAX_SECTIONS; ++i) {
      for (int m = 1; m <= MAX_MODES; ++m) {
        for (int n = 1; n <= MAX_MODES; ++n) {
          const bool inside = i <= 3 && m <= modes[i - 1] && n <= 4;
          EXPECT_EQ(entry(w, i, m, n) != UNWRITTEN, inside) << wall_name(w) << " " << i << ", " << m << ", " << n;
        }
      }
    }
  }
}

TEST_F(CouplingMatrices, NothingIsWrittenWithoutBranchModesOrSections) {
  const SectionHeights b{0.0096f, 0.005f};
  const SectionCounts modes{5, 3};
  for (const auto& [branch_modes, sections] : {std::pair{0, 2}, std::pair{-1, 2}, std::pair{7, 0}}) {
    compute(b, 0.0142f, modes, branch_modes, sections);
    for (float v : coupling_e) ASSERT_EQ(v, UNWRITTEN) << branch_modes << " " << sections;
    for (float v : coupling_m) ASSERT_EQ(v, UNWRITTEN) << branch_modes << " " << sections;
  }
}

}  // namespace
}  // namespace velmor
