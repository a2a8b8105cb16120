#include "coupler/network/cascade.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/network/network_test_support.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor {
namespace {

using testing::Random;
using testing::Z;
using testing::ZMatrix;

constexpr int SECTION = 3;

// Propagators of every section: garbage except section SECTION, whose first modes get the
// given factors, so a join that reads the wrong section shows.
SectionModeTable propagators(const std::vector<Complex>& factors) {
  SectionModeTable table;
  table.fill(Complex{5.0f, -5.0f});
  for (std::size_t r = 0; r < factors.size(); ++r) at(table, SECTION, static_cast<int>(r) + 1) = factors[r];
  return table;
}

// Propagating modes exp(j beta l) and evanescent ones exp(-alpha l), as a section has them.
std::vector<Complex> mixed_factors(int n, Random& rng) {
  std::vector<Complex> f;
  for (int r = 0; r < n; ++r) {
    if (r < (n + 1) / 2) {
      const double theta = rng.uniform(-3.1, 3.1);
      f.push_back({static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))});
    } else {
      f.push_back({static_cast<float>(std::exp(-rng.uniform(0.1, 4.0))), 0.0f});
    }
  }
  return f;
}

void place(ZMatrix& into, const ZMatrix& part, int row0, int col0) {
  for (int i = 0; i < part.rows; ++i) {
    for (int j = 0; j < part.cols; ++j) into(row0 + i, col0 + j) = part(i, j);
  }
}

ZMatrix take(const ZMatrix& from, int row0, int col0, int rows, int cols) {
  ZMatrix part(rows, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) part(i, j) = from(row0 + i, col0 + j);
  }
  return part;
}

// The joined two-port from the waves on the section, solved in double: with u leaving A at
// its port 2 and w leaving D at its port 1, each arriving at the other multiplied by P,
//   u = A21 a1 + A22 P w,   w = D11 P u + D12 a2,
//   b1 = A11 a1 + A12 P w,  b2 = D21 P u + D22 a2.
struct Joined {
  ZMatrix s11, s12, s21, s22;
};

Joined reference_join(const ScatteringMatrix& A, const ScatteringMatrix& D, const std::vector<Complex>& f, int m1,
                      int n, int p) {
  using testing::widen;
  std::vector<Z> pz;
  for (int r = 0; r < n; ++r) pz.push_back({f[static_cast<std::size_t>(r)].re, f[static_cast<std::size_t>(r)].im});
  const ZMatrix P = testing::diagonal(pz);
  const ZMatrix a11 = widen(A.s11, m1, m1), a12 = widen(A.s12, m1, n), a21 = widen(A.s21, n, m1),
                a22 = widen(A.s22, n, n);
  const ZMatrix d11 = widen(D.s11, n, n), d12 = widen(D.s12, n, p), d21 = widen(D.s21, p, n),
                d22 = widen(D.s22, p, p);
  ZMatrix system = testing::identity(2 * n);
  place(system, ZMatrix(n, n) - a22 * P, 0, n);
  place(system, ZMatrix(n, n) - d11 * P, n, 0);
  ZMatrix sources(2 * n, m1 + p);
  place(sources, a21, 0, 0);
  place(sources, d12, n, m1);
  const ZMatrix waves = testing::inverse(system) * sources;  // [u; w] for unit a1, a2
  const ZMatrix u = take(waves, 0, 0, n, m1 + p);
  const ZMatrix w = take(waves, n, 0, n, m1 + p);
  const ZMatrix b1 = a12 * P * w;
  const ZMatrix b2 = d21 * P * u;
  return {take(b1, 0, 0, m1, m1) + a11, take(b1, 0, m1, m1, p), take(b2, 0, 0, p, m1), take(b2, 0, m1, p, p) + d22};
}

ScatteringMatrix random_two_port(int q1, int q2, Random& rng, float magnitude) {
  ScatteringMatrix s = testing::sentinel_scattering();
  testing::fill_random(s.s11, q1, q1, rng, magnitude);
  testing::fill_random(s.s12, q1, q2, rng, magnitude);
  testing::fill_random(s.s21, q2, q1, rng, magnitude);
  testing::fill_random(s.s22, q2, q2, rng, magnitude);
  return s;
}

// Every element outside rows 1..rows, columns 1..cols equals its value in `before`.
bool kept_outside(const ComplexMatrix& after, const ComplexMatrix& before, int rows, int cols) {
  for (int i = 1; i <= MAX_MODES; ++i) {
    for (int j = 1; j <= MAX_MODES; ++j) {
      if ((i > rows || j > cols) && !(at(after, i, j) == at(before, i, j))) return false;
    }
  }
  return true;
}

struct JoinCase {
  const char* name;
  int m1, n, p;
  bool zero_length;  // every factor (1, 0)
  bool d11_zero;     // D reflects nothing at the joint
};

class CascadeJoin : public ::testing::TestWithParam<JoinCase> {};

// The result agrees with the waves solved directly; A keeps its elements beyond the result's
// blocks, D comes back with P D.s12 and its other blocks intact; no floating-point trap fires.
TEST_P(CascadeJoin, AgreesWithTheWavesOnTheSection) {
  const JoinCase& jc = GetParam();
  Random rng(1000 + jc.m1 * 100 + jc.n * 10 + jc.p);
  const std::vector<Complex> f = jc.zero_length ? std::vector<Complex>(jc.n, Complex{1.0f, 0.0f}) : mixed_factors(jc.n, rng);
  const SectionModeTable table = propagators(f);
  // Part magnitudes keep the loop gain across the section well below 1 (K well conditioned).
  const float magnitude = 0.6f / static_cast<float>(jc.n);
  ScatteringMatrix A = random_two_port(jc.m1, jc.n, rng, 1.0f);
  testing::fill_random(A.s22, jc.n, jc.n, rng, magnitude);
  ScatteringMatrix D = random_two_port(jc.n, jc.p, rng, 1.0f);
  testing::fill_random(D.s11, jc.n, jc.n, rng, magnitude);
  if (jc.d11_zero) testing::fill_random(D.s11, jc.n, jc.n, rng, 0.0f);
  const ScatteringMatrix A0 = A, D0 = D;
  const Joined expected = reference_join(A, D, f, jc.m1, jc.n, jc.p);

  NetworkWork work;
  ASSERT_EQ(cascade(A, D, table, jc.m1, jc.n, jc.p, SECTION, work), MatrixStatus::ok);

  using testing::max_difference;
  using testing::widen;
  EXPECT_LT(max_difference(widen(A.s11, jc.m1, jc.m1), expected.s11), 1e-5);
  EXPECT_LT(max_difference(widen(A.s12, jc.m1, jc.p), expected.s12), 1e-5);
  EXPECT_LT(max_difference(widen(A.s21, jc.p, jc.m1), expected.s21), 1e-5);
  EXPECT_LT(max_difference(widen(A.s22, jc.p, jc.p), expected.s22), 1e-5);
  EXPECT_TRUE(kept_outside(A.s11, A0.s11, jc.m1, jc.m1));
  EXPECT_TRUE(kept_outside(A.s12, A0.s12, jc.m1, jc.p));
  EXPECT_TRUE(kept_outside(A.s21, A0.s21, jc.p, jc.m1));
  EXPECT_TRUE(kept_outside(A.s22, A0.s22, jc.p, jc.p));

  EXPECT_EQ(D.s11, D0.s11);
  EXPECT_EQ(D.s21, D0.s21);
  EXPECT_EQ(D.s22, D0.s22);
  EXPECT_TRUE(kept_outside(D.s12, D0.s12, jc.n, jc.p));
  for (int r = 1; r <= jc.n; ++r) {
    for (int c = 1; c <= jc.p; ++c) EXPECT_EQ(at(D.s12, r, c), cmul(f[static_cast<std::size_t>(r - 1)], at(D0.s12, r, c)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Joins, CascadeJoin,
    ::testing::Values(JoinCase{"general", 3, 4, 2, false, false}, JoinCase{"zero_length_section", 3, 4, 2, true, false},
                      JoinCase{"no_reflection_at_the_joint", 2, 3, 4, false, true},
                      JoinCase{"one_mode_at_the_outer_ports", 1, 5, 1, false, false},
                      JoinCase{"fifteen_modes_at_the_joint", 5, 15, 7, false, false},
                      JoinCase{"one_mode_everywhere", 1, 1, 1, false, false}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

// Two matched, reflection-free two-ports: a wave crosses the section once. K = I, and the
// result is s11 = s22 = 0 and s12 = s21 = diag(P), exactly.
TEST(Cascade, MatchedLinesJoinIntoTheSectionAlone) {
  const int n = 4;
  Random rng(5);
  const std::vector<Complex> f = mixed_factors(n, rng);
  const SectionModeTable table = propagators(f);
  ScatteringMatrix A{}, D{};
  for (int i = 1; i <= n; ++i) {
    at(A.s12, i, i) = at(A.s21, i, i) = {1.0f, 0.0f};
    at(D.s12, i, i) = at(D.s21, i, i) = {1.0f, 0.0f};
  }
  NetworkWork work;
  ASSERT_EQ(cascade(A, D, table, n, n, n, SECTION, work), MatrixStatus::ok);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      const Complex through = i == j ? f[static_cast<std::size_t>(i - 1)] : Complex{0.0f, 0.0f};
      EXPECT_EQ(at(A.s11, i, j), (Complex{0.0f, 0.0f}));
      EXPECT_EQ(at(A.s22, i, j), (Complex{0.0f, 0.0f}));
      EXPECT_EQ(at(A.s12, i, j), through) << i << "," << j;
      EXPECT_EQ(at(A.s21, i, j), through) << i << "," << j;
    }
  }
}

// A short circuit seen through a lossless section from both sides: I - P A.s22 P D.s11 = 0.
TEST(Cascade, TrappedResonanceAcrossTheSectionIsSingularAndLeavesBothTwoPorts) {
  const int n = 2;
  const SectionModeTable table = propagators({{1.0f, 0.0f}, {0.0f, 1.0f}});
  ScatteringMatrix A{}, D{};
  at(A.s22, 1, 1) = {1.0f, 0.0f};
  at(D.s11, 1, 1) = {1.0f, 0.0f};
  at(A.s22, 2, 2) = {-1.0f, 0.0f};
  at(D.s11, 2, 2) = {1.0f, 0.0f};  // P^2 = -1 for mode 2: (-1)(-1)(1) = 1
  const ScatteringMatrix A0 = A, D0 = D;
  NetworkWork work;
  EXPECT_EQ(cascade(A, D, table, 1, n, 1, SECTION, work), MatrixStatus::singular);
  EXPECT_EQ(at(A.s22, 2, 2), at(A0.s22, 2, 2));
  EXPECT_EQ(at(D.s12, 1, 1), at(D0.s12, 1, 1));
}

}  // namespace
}  // namespace velmor
