// The edge-conditioned aperture functions: their overlaps with cos(X x) against quadrature of
// the defining integral, the Bessel sequence against the library's, and the closed-form sums of
// the modal series against brute-force partial sums.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "coupler/physics/edge_basis.hpp"

namespace velmor::physics {
namespace {

double gegenbauer(double lambda, int m, double x) {
  double previous = 1.0, value = 2.0 * lambda * x;
  if (m == 0) return previous;
  for (int k = 2; k <= m; ++k) {
    const double next = (2.0 * x * (k + lambda - 1.0) * value - (k + 2.0 * lambda - 2.0) * previous) / k;
    previous = value;
    value = next;
  }
  return value;
}

// int_0^1 f(x) (1 - x)^(lambda - 1/2) dx with x = 1 - u^3, which leaves a smooth integrand
// (u^(3 lambda + 1/2) times f), by Simpson's rule.
template <class F>
double edge_integral(double lambda, F f) {
  constexpr int intervals = 20000;
  const double h = 1.0 / intervals;
  double sum = 0.0;
  for (int i = 0; i <= intervals; ++i) {
    const double u = i * h;
    const double w = (i == 0 || i == intervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    sum += w * 3.0 * std::pow(u, 3.0 * lambda + 0.5) * f(1.0 - u * u * u);
  }
  return sum * h / 3.0;
}

// o(X) = int_0^1 C_2n(x) (1 - x^2)^(lambda - 1/2) cos(X x) dx / sqrt(h), h the weighted norm.
double quadrature_overlap(double lambda, int n, double x_arg) {
  const int m = 2 * n;
  const double norm = 2.0 * edge_integral(lambda, [&](double x) {
    const double c = gegenbauer(lambda, m, x);
    return c * c * std::pow(1.0 + x, lambda - 0.5);
  });
  const double integral = edge_integral(lambda, [&](double x) {
    return gegenbauer(lambda, m, x) * std::pow(1.0 + x, lambda - 0.5) * std::cos(x_arg * x);
  });
  return integral / std::sqrt(norm);
}

TEST(EdgeBasis, OverlapsAreTheIntegralsTheyStandFor) {
  for (const double lambda : {1.0 / 6.0, 5.0 / 6.0, 0.5}) {
    for (const int n : {0, 2, 5}) {
      const std::vector<ApertureFunction> f{{lambda, n}};
      for (const double x : {0.0, 0.9, 7.3, 45.0, 61.2}) {
        std::vector<double> o(1);
        aperture_overlaps(f, x, o);
        EXPECT_NEAR(o[0], quadrature_overlap(lambda, n, x), 1e-10) << lambda << " " << n << " " << x;
      }
    }
  }
}

TEST(EdgeBasis, BesselSequenceIsTheLibrarysAtEveryOrder) {
  for (const double mu : {1.0 / 6.0, 5.0 / 6.0}) {
    for (const double x : {0.05, 3.7, 31.9, 45.3, 250.0}) {  // Miller's recurrence below 32
      std::vector<double> j(24);
      bessel_sequence(mu, x, j);
      for (std::size_t k = 0; k < j.size(); ++k) {
        EXPECT_NEAR(j[k], std::cyl_bessel_j(mu + static_cast<double>(k), x), 1e-13) << mu << " " << x << " " << k;
      }
    }
  }
}

// Brute force: partial sums to 5e4 and 1e5 modes, extrapolated with the nu^(-4/3) law of the
// slowest part of the series' remainder.
TEST(EdgeBasis, ClosedFormSumsMatchTheSeriesSummedFarOut) {
  const std::vector<ApertureFunction> fns = aperture_functions(8, 2);
  const std::size_t k = fns.size();
  const double pi = 3.14159265358979323846;
  for (const auto& [r, offset] : std::vector<std::pair<double, double>>{{1.0, 0.0}, {0.677, 0.0}, {0.81, 0.5}}) {
    const KummerSums sums = kummer_sums(fns, r, offset, 1000);  // as the engine sums them
    std::vector<double> partial(k * k, 0.0), half(k * k, 0.0), o(k);
    const int first = offset == 0.0 ? 1 : 0;
    constexpr int far = 100000;
    for (int m = first; m < first + far; ++m) {
      const double nu = m + offset;
      aperture_overlaps(fns, nu * pi * r, o);
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t c = 0; c < k; ++c) partial[a * k + c] += o[a] * o[c] / (nu * pi);
      }
      if (m == first + far / 2 - 1) half = partial;
    }
    const double gain = 1.0 / (std::pow(2.0, 4.0 / 3.0) - 1.0);
    for (std::size_t i = 0; i < k * k; ++i) {
      EXPECT_NEAR(sums.first[i], partial[i] + gain * (partial[i] - half[i]), 2e-9) << r << " entry " << i;
    }
  }
}

// A ladder grows one series rung by rung, its functions listed by degree; every overlap and sum
// must be the one formed for the whole set at once, listed by family, to the last bit (a Bessel
// order continued from the wrong place, or a sum that misses a pair of old and new functions,
// differs).
TEST(EdgeBasis, GrownSeriesHoldsTheSumsOfTheWholeSet) {
  constexpr int per_family = 7;
  const std::vector<ApertureFunction> whole = aperture_functions(per_family, 2);
  const std::size_t k = whole.size();
  // A fixed number of direct terms, and the series' own rule (each pair summed as far as its
  // tail needs, so that the rows grow with the degrees added).
  struct Case {
    double r, offset;
    int terms;
  };
  for (const auto& [r, offset, terms] : std::vector<Case>{{1.0, 0.0, 300}, {0.43, 0.5, 300}, {0.43, 0.5, 0}, {0.0333, 0.0, 0}}) {
    const KummerSums expected = kummer_sums(whole, r, offset, terms);
    // Rungs of unequal steps, listed by degree (as the engine's ladder lists them), and, as a
    // second plan, the second family added after the first is whole, its lower degrees after
    // its higher ones.
    ApertureSeries series(r, offset, terms);
    for (const int upto : {2, 3, 7}) {
      std::vector<ApertureFunction> more;
      for (int n = static_cast<int>(series.functions().size()) / 2; n < upto; ++n) {
        for (const ApertureFunction& f : aperture_functions(1, 2)) more.push_back({f.lambda, n});
      }
      series.extend(more);
    }
    ASSERT_EQ(series.functions().size(), k);
    auto place = [](std::size_t i) { return (i % per_family) * 2 + i / per_family; };
    ApertureSeries by_family(r, offset, terms);
    by_family.extend(std::span<const ApertureFunction>(whole).first(per_family));
    by_family.extend(std::span<const ApertureFunction>(whole).subspan(per_family + 4));
    by_family.extend(std::span<const ApertureFunction>(whole).subspan(per_family, 4));
    ASSERT_EQ(by_family.functions().size(), k);
    auto family_place = [](std::size_t i) -> std::size_t {
      if (i < per_family) return i;
      const std::size_t degree = i - per_family;
      return degree >= 4 ? per_family + degree - 4 : 2 * per_family - 4 + degree;
    };
    std::vector<double> o(k);
    for (std::size_t q = 0; q < series.rows(); q += 37) {
      aperture_overlaps(whole, (static_cast<double>(q) + offset) * 3.14159265358979323846 * r, o);
      for (std::size_t i = 0; i < k; ++i) {
        EXPECT_EQ(series.overlap(q, place(i)), o[i]) << r << " " << q << " " << i;
        EXPECT_EQ(by_family.overlap(q, family_place(i)), o[i]) << r << " " << q << " " << i;
      }
    }
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t c = 0; c < k; ++c) {
        const std::size_t at = place(a) * k + place(c);
        EXPECT_EQ(series.sums().first[at], expected.first[a * k + c]) << r << " " << a << " " << c;
        EXPECT_EQ(series.sums().third[at], expected.third[a * k + c]) << r << " " << a << " " << c;
        const std::size_t other = family_place(a) * k + family_place(c);
        EXPECT_EQ(by_family.sums().first[other], expected.first[a * k + c]) << r << " " << a << " " << c;
        EXPECT_EQ(by_family.sums().third[other], expected.third[a * k + c]) << r << " " << a << " " << c;
      }
    }
  }
}

// Where a series is split between its direct terms and its closed-form tail must not matter: the
// series' own split (each pair summed directly only until Hankel's expansion holds, tens to a
// few thousand modes) against splits at 20000 and 40000 modes, where the tail is a small part of
// the sum and its expansion is far more accurate. A tail cut short of its orders (or of the
// turning sums' terms) shows as a difference of 1e-10 and more on the narrow aperture, the
// leading order alone (1000 direct terms) of 1e-8.
TEST(EdgeBasis, ClosedFormSumsDoNotDependOnWhereTheTailStarts) {
  struct Case {
    double r, offset;
    int per_family;
  };
  for (const auto& [r, offset, per_family] :
       std::vector<Case>{{1.0 / 30.0, 0.0, 14}, {1.0 / 30.0, 0.5, 14}, {0.6045, 0.5, 16}, {0.95, 0.0, 16}, {1.0, 0.0, 16}}) {
    const std::vector<ApertureFunction> fns = aperture_functions(per_family, 2);
    const std::size_t k = fns.size();
    const KummerSums own = kummer_sums(fns, r, offset, 0);
    for (const int split : {20000, 40000}) {
      const KummerSums far = kummer_sums(fns, r, offset, split);
      double largest1 = 0.0, largest3 = 0.0, worst1 = 0.0, worst3 = 0.0;
      for (std::size_t i = 0; i < k * k; ++i) {
        largest1 = std::max(largest1, std::abs(far.first[i]));
        largest3 = std::max(largest3, std::abs(far.third[i]));
        worst1 = std::max(worst1, std::abs(own.first[i] - far.first[i]));
        worst3 = std::max(worst3, std::abs(own.third[i] - far.third[i]));
      }
      EXPECT_LT(worst1, 5e-13 * largest1) << r << " " << offset << " split " << split;
      EXPECT_LT(worst3, 5e-13 * largest3) << r << " " << offset << " split " << split;
    }
  }
}

}  // namespace
}  // namespace velmor::physics
