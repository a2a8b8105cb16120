#include "coupler/description/legacy_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/description/legacy_reading.hpp"
#include "tests/support/legacy_couplers.hpp"

namespace velmor::description {
namespace {

using testing::read_legacy_text;

core::Geometry four_branch() { return velmor::testing::singular_band_4_branch(); }

core::Band x_band() { return {9.5e9, 10.5e9, 0.01e9}; }

// Every value must come back as the float nearest to what was given, in its place.
void expect_reads_back(const core::Geometry& g, const core::Band& band) {
  const auto text = legacy_description_text(g, band);
  ASSERT_TRUE(text) << text.error().message;
  const auto v = read_legacy_text(*text);
  ASSERT_TRUE(v) << "unreadable:\n" << *text;
  EXPECT_EQ(v->branch_count, g.branch_count);
  EXPECT_EQ(v->a, static_cast<float>(g.a));
  EXPECT_EQ(v->t, static_cast<float>(g.t));
  ASSERT_EQ(v->b.size(), g.b.size());
  ASSERT_EQ(v->l.size(), g.l.size());
  ASSERT_EQ(v->h.size(), g.h.size());
  for (std::size_t i = 0; i < g.b.size(); ++i) EXPECT_EQ(v->b[i], static_cast<float>(g.b[i])) << i;
  for (std::size_t i = 0; i < g.l.size(); ++i) EXPECT_EQ(v->l[i], static_cast<float>(g.l[i])) << i;
  for (std::size_t i = 0; i < g.h.size(); ++i) EXPECT_EQ(v->h[i], static_cast<float>(g.h[i])) << i;
  EXPECT_EQ(v->f1_ghz, legacy_ghz(band.start_hz));
  EXPECT_EQ(v->f2_ghz, legacy_ghz(band.stop_hz));
  EXPECT_EQ(v->step_ghz, legacy_ghz(band.step_hz));
}

TEST(LegacyText, WritesTheShortDecimalsAUserWouldType) {
  const auto text = legacy_description_text(four_branch(), x_band());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "4\n0.02286\n0.009925\n0.007\n0.006\n0.006\n0.01\n0.011\n0.0115\n0.003\n0.0045\n"
            "9.5\n10.5\n0.01\n");
}

TEST(LegacyText, EveryBranchCountReadsBack) {
  for (int n = 1; n <= 11; ++n) {
    core::Geometry g;
    g.branch_count = n;
    g.a = 0.02286;
    g.t = 0.0142;
    for (int i = 0; i < g.section_count(); ++i) {
      g.b.push_back(0.005 + 0.0005 * i);
      g.l.push_back(0.0075 + 0.0001 * i);
    }
    for (int i = 0; i < g.width_count(); ++i) g.h.push_back(0.003 + 0.0002 * i);
    SCOPED_TRACE(n);
    expect_reads_back(g, {8.2e9, 12.4e9, 0.1e9});
  }
}

TEST(LegacyText, ValuesThatAreNotShortDecimalsReadBackAsTheirNearestFloat) {
  core::Geometry g = four_branch();
  g.a = 0.1 + 0.2;                  // 0.30000000000000004: the float nearest is 0.3
  g.t = std::acos(-1.0) / 100.0;    // nine significant digits in float
  g.b = {1.0 / 300.0, 2.0 / 700.0, 1e-30};
  g.l = {0.0, -0.00123456789, 1e30};  // free form: no column limit, any exponent
  g.h = {std::numeric_limits<float>::denorm_min(), 7e-9};
  expect_reads_back(g, {8.123456789e9, 12.987654321e9, 1.0 / 3.0 * 1e9});
}

// Nine significant digits in twelve columns for every positive float from a nanometre to a
// million kilometres: the forms without a leading zero and with a bare exponent sign exist for
// exactly these values.
TEST(LegacyText, AnyPositiveFloatFromNanometresUpFitsTheTwelveColumnFields) {
  std::mt19937_64 random(20261224);
  std::uniform_real_distribution<double> exponent(-9.0, 9.0);
  for (int k = 0; k < 20000; ++k) {
    core::Geometry g = four_branch();
    g.a = std::pow(10.0, exponent(random));
    g.t = std::nextafter(static_cast<float>(g.a), 1.0f);
    const double f = std::pow(10.0, exponent(random)) * 1e9;
    const auto text = legacy_description_text(g, {f, f, f});
    ASSERT_TRUE(text) << text.error().message;
    const auto v = read_legacy_text(*text);
    ASSERT_TRUE(v) << *text;
    ASSERT_EQ(v->a, static_cast<float>(g.a)) << *text;
    ASSERT_EQ(v->t, static_cast<float>(g.t)) << *text;
    ASSERT_EQ(v->f1_ghz, legacy_ghz(f)) << *text;
  }
}

// Values whose shortest decimal has nine digits: the usual forms take 13 columns.
TEST(LegacyText, NineDigitValuesTakeTheTightFormsInTwelveColumns) {
  const struct {
    double a;
    const char* line;
  } cases[] = {
      {1.00000005e-4, "1.00000005-4"},  // not 0.000100000005 nor 1.00000005e-4
      {1.00000035e-8, "1.00000035-8"},
      {0.010000003501772881, "0.0100000035"},  // positional still fits
  };
  for (const auto& c : cases) {
    core::Geometry g = four_branch();
    g.a = c.a;
    const auto text = legacy_description_text(g, x_band());
    ASSERT_TRUE(text) << c.line;
    EXPECT_EQ(text->substr(2, text->find('\n', 2) - 2), c.line);
    expect_reads_back(g, x_band());
  }
}

// The legacy run sweeps from float(ghz * 1e9): the GHz float written must give back the Hz float
// of the band, so that the run sweeps what analysing the band sweeps.
TEST(LegacyText, FrequenciesGiveBackTheHertzFloatsOfTheBand) {
  EXPECT_EQ(legacy_ghz(8.2e9), 8.2f);
  EXPECT_EQ(legacy_ghz(static_cast<double>(8.2f) * 1e9), 8.2f);
  EXPECT_EQ(legacy_ghz(0.0), 0.0f);
  const auto gives_back = [](float ghz, double hz) {
    return static_cast<float>(double(ghz) * 1e9) == static_cast<float>(hz);
  };
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> exponent(-3.0, 2.0);
  for (int k = 0; k < 20000; ++k) {
    // Every band a reader gives (Hz floats of GHz floats) is written as a GHz float that gives
    // it back: the one it came from or, where two GHz floats have one image, its neighbour.
    const float read_ghz = static_cast<float>(std::pow(10.0, exponent(random)));
    const double hz = static_cast<float>(double(read_ghz) * 1e9);
    const float ghz = legacy_ghz(hz);
    ASSERT_TRUE(gives_back(ghz, hz)) << hz;
    ASSERT_LE(std::fabs(double(ghz) - read_ghz), double(std::nextafter(read_ghz, INFINITY)) - read_ghz) << hz;
  }
  // A Hz float between the images of two neighbouring GHz floats cannot be written exactly.
  EXPECT_FALSE(gives_back(legacy_ghz(66255796.0), 66255796.0));
}

TEST(LegacyText, RefusesWhatTheLegacyFileCannotHold) {
  struct Case {
    const char* name;
    void (*change)(core::Geometry&, core::Band&);
    const char* key;
    const char* says;
  };
  const Case cases[] = {
      {"branch count of three digits", [](core::Geometry& g, core::Band&) { g.branch_count = 100; }, "branches",
       "two columns"},
      {"one height missing", [](core::Geometry& g, core::Band&) { g.b.pop_back(); }, "b", "section_count = N/2 + 1 = 3"},
      {"one length too many", [](core::Geometry& g, core::Band&) { g.l.push_back(0.01); }, "l", "holds 4 values"},
      {"widths of five branches", [](core::Geometry& g, core::Band&) { g.h.push_back(0.003); }, "h",
       "width_count = (N + 1)/2 = 2"},
      {"no section at all", [](core::Geometry& g, core::Band&) { g.branch_count = -3; }, "b", "need"},
      {"width not a number", [](core::Geometry& g, core::Band&) { g.a = std::nan(""); }, "a", "not a finite number"},
      {"infinite length", [](core::Geometry& g, core::Band&) { g.l[1] = INFINITY; }, "l[1]", "not a finite number"},
      {"height beyond float range", [](core::Geometry& g, core::Band&) { g.h[0] = 1e39; }, "h[0]", "32-bit float"},
      {"nine digits and a two-digit exponent in twelve columns",
       [](core::Geometry& g, core::Band&) { g.t = 1.00000026e-11; }, "t", "needs 13 characters"},
      {"negative stop of nine digits",
       [](core::Geometry&, core::Band& b) { b.stop_hz = -1.00000026e-11 * 1e9; }, "band.stop", "12 columns"},
      {"step beyond float range in GHz", [](core::Geometry&, core::Band& b) { b.step_hz = 1e48; }, "band.step",
       "32-bit float"},
  };
  for (const Case& c : cases) {
    core::Geometry g = four_branch();
    core::Band band = x_band();
    c.change(g, band);
    const auto text = legacy_description_text(g, band);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().item, c.key) << c.name;
    EXPECT_NE(text.error().message.find(c.says), std::string::npos) << c.name << ": " << text.error().message;
  }
}

}  // namespace
}  // namespace velmor::description
