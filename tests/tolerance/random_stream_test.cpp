// The sample streams: the generator against its published known-answer vectors, the first values
// against an independent implementation (philox_reference.py), and the distributions against
// their known statistics with fixed seeds.
#include "coupler/tolerance/random_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace velmor::tolerance {
namespace {

struct KnownAnswer {
  const char* name;
  PhiloxBlock counter;
  PhiloxKey key;
  PhiloxBlock expected;
};

// The Philox-4x32-10 known-answer vectors of the Random123 distribution.
TEST(Philox, KnownAnswerVectors) {
  const KnownAnswer table[] = {
      {"zero counter and key", {0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {"all ones", {~0u, ~0u, ~0u, ~0u}, {~0u, ~0u}, {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {"digits of pi",
       {0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
       {0xa4093822, 0x299f31d0},
       {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
  };
  for (const KnownAnswer& row : table) EXPECT_EQ(philox4x32_10(row.counter, row.key), row.expected) << row.name;
}

struct FirstValue {
  std::uint64_t seed, sample;
  std::uint32_t draw;
  double uniform, normal;
};

// From tests/tolerance/philox_reference.py, plain Python integers and math.log/cos. The uniforms
// are exact (integers scaled by 2^-53); the normals go through the math library and may differ
// in the last place elsewhere.
TEST(SampleStream, FirstValuesMatchTheReferenceImplementation) {
  const FirstValue table[] = {
      {1, 0, 0, 0.89468471633509239, -0.11368019704496955},
      {1, 0, 1, 0.87411193518713071, -0.28859563518898057},
      {1, 1, 0, 0.25980214542417135, -1.4778786447594823},
      {1, 999, 13, 0.60076238944751903, 0.92558530547617945},
      {42, 7, 3, 0.49320730394207069, 1.1854034925272372},
      // Seeds and samples beyond 32 bits use both counter and key words.
      {(1ull << 40) + 5, (1ull << 33) + 9, 2, 0.38142077646458317, 0.12505429015719027},
  };
  for (const FirstValue& row : table) {
    const SampleStream stream(row.seed, row.sample);
    EXPECT_EQ(stream.uniform(row.draw), row.uniform) << row.seed << " " << row.sample << " " << row.draw;
    EXPECT_NEAR(stream.normal(row.draw), row.normal, 4e-16) << row.seed << " " << row.sample << " " << row.draw;
    EXPECT_EQ(stream.symmetric_uniform(row.draw), 2.0 * row.uniform - 1.0);
  }
}

TEST(SampleStream, DrawsArePureFunctionsOfSeedSampleAndDraw) {
  const SampleStream a(7, 123), b(7, 123);
  EXPECT_EQ(a.normal(5), b.normal(5));
  EXPECT_EQ(a.normal(5), a.normal(5));  // no hidden state advances
  EXPECT_NE(a.normal(5), SampleStream(8, 123).normal(5));
  EXPECT_NE(a.normal(5), SampleStream(7, 124).normal(5));
  EXPECT_NE(a.normal(5), a.normal(6));
}

// Kolmogorov-Smirnov distance between the sorted sample and a distribution function.
template <class Cdf>
double ks_distance(std::vector<double> values, Cdf cdf) {
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  double d = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double f = cdf(values[i]);
    d = std::max({d, std::fabs(f - static_cast<double>(i) / n), std::fabs(static_cast<double>(i + 1) / n - f)});
  }
  return d;
}

constexpr int stat_count = 50000;
// 1 % critical value of the one-sample KS statistic: 1.628 / sqrt(n).
const double ks_critical = 1.628 / std::sqrt(static_cast<double>(stat_count));

// The samples of a run draw across sample numbers (draw d of samples 0, 1, ...) and along a
// sample (draws 0, 1, ... of one sample): both directions must be standard normal.
TEST(SampleStream, NormalHasZeroMeanUnitVarianceAndPassesKs) {
  for (const bool across_samples : {true, false}) {
    std::vector<double> z;
    for (int i = 0; i < stat_count; ++i) {
      z.push_back(across_samples ? SampleStream(1, static_cast<std::uint64_t>(i)).normal(3)
                                 : SampleStream(1, 77).normal(static_cast<std::uint32_t>(i)));
    }
    double mean = 0.0, m2 = 0.0, m4 = 0.0;
    for (double v : z) mean += v;
    mean /= stat_count;
    for (double v : z) m2 += (v - mean) * (v - mean), m4 += std::pow(v - mean, 4);
    const double variance = m2 / (stat_count - 1);
    // Four standard errors: sigma/sqrt(n) for the mean, sqrt(2/n) for the variance.
    EXPECT_NEAR(mean, 0.0, 4.0 / std::sqrt(stat_count)) << across_samples;
    EXPECT_NEAR(variance, 1.0, 4.0 * std::sqrt(2.0 / stat_count)) << across_samples;
    EXPECT_NEAR(m4 / stat_count, 3.0, 0.15) << across_samples;  // the normal's kurtosis
    const double d = ks_distance(z, [](double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); });
    EXPECT_LT(d, ks_critical) << across_samples;
  }
}

TEST(SampleStream, UniformsPassKsAndStayInTheirRanges) {
  std::vector<double> u, s;
  for (int i = 0; i < stat_count; ++i) {
    const SampleStream stream(3, static_cast<std::uint64_t>(i));
    u.push_back(stream.uniform(0));
    s.push_back(stream.symmetric_uniform(1));
  }
  EXPECT_GE(*std::min_element(u.begin(), u.end()), 0.0);
  EXPECT_LT(*std::max_element(u.begin(), u.end()), 1.0);
  EXPECT_GE(*std::min_element(s.begin(), s.end()), -1.0);
  EXPECT_LT(*std::max_element(s.begin(), s.end()), 1.0);
  EXPECT_LT(ks_distance(u, [](double x) { return x; }), ks_critical);
  EXPECT_LT(ks_distance(s, [](double x) { return 0.5 * (x + 1.0); }), ks_critical);
}

// Dimensions of one sample are drawn as neighbouring draws: they must not be correlated.
TEST(SampleStream, NeighbouringDrawsAreUncorrelated) {
  double sxy = 0.0;
  for (int i = 0; i < stat_count; ++i) {
    const SampleStream stream(1, static_cast<std::uint64_t>(i));
    sxy += stream.normal(0) * stream.normal(1);
  }
  EXPECT_NEAR(sxy / stat_count, 0.0, 4.0 / std::sqrt(stat_count));
}

}  // namespace
}  // namespace velmor::tolerance
