/*
 * Checks a reader and a writer of TOML coupler descriptions against each other and against the
 * legacy form of bare numbers. One valid text, four_branch_text, is read as it stands and is also
 * turned into faulty variants by small edits, so the expected error keys and line numbers depend
 * on its exact layout. Dimensions and frequencies are compared exactly, because short decimals
 * must give the floats of a legacy read and longer ones full doubles. The writer is checked by
 * reading its text back, by comparing one complete output, and by giving it values it must refuse.
 */
#include "coupler/description/named_description.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "coupler/description/legacy_text.hpp"
#include "tests/description/legacy_reading.hpp"

namespace velmor::description {
namespace {

// The four-branch coupler of tests/golden/legacy_singular_band_4_branch (its legacy description lists the same values
// in metres and GHz).
const std::string four_branch_text = R"(# X-band coupler, four branches
branches = 4
a = "22.86 mm"   # broad wall
t = "9.925 mm"
b = ["7 mm", "6 mm", "6 mm"]
l = ["10 mm", "11 mm",
     "11.5 mm"]  # an array may run over several lines
h = ["3 mm", "4.5 mm"]

[band]
start = "9.5 GHz"
stop = "10.5 GHz"
step = "10 MHz"
)";

// Changes the first match only, so the pattern has to hit the right place first: "t = " meets the
// t line before it could meet the end of "start = ". An absent pattern is reported by EXPECT
// because ASSERT returns without a value and cannot be used in a function that returns a string;
// the text then comes back unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(NamedDescription, ReadsEveryQuantityInSiUnits) {
  const auto d = parse_named_description(four_branch_text, "coupler.toml");
  ASSERT_TRUE(d) << d.error().message;
  // Lengths of a few digits as a legacy read gives them: the floats nearest, widened.
  const core::Geometry& g = d->geometry;
  EXPECT_EQ(g.branch_count, 4);
  // The float literal is widened to double for the comparison, so a reader that gave the double
  // nearest 0.02286 would fail here.
  EXPECT_EQ(g.a, 0.02286f);
  EXPECT_EQ(g.t, 0.009925f);
  EXPECT_EQ(g.b, (std::vector<double>{0.007f, 0.006f, 0.006f}));
  EXPECT_EQ(g.l, (std::vector<double>{0.010f, 0.011f, 0.0115f}));
  EXPECT_EQ(g.h, (std::vector<double>{0.003f, 0.0045f}));
  // The band as a legacy read gives it: the Hz floats the legacy engine sweeps from.
  EXPECT_EQ(d->band.start_hz, static_cast<float>(9.5e9));
  // Neither band edge has an exact float: floats of this size are 1024 apart, so 9.5e9 becomes
  // 9500000256 and 10.5e9 becomes 10499999744, hence the casts. The step of 1e7 fits a float
  // exactly and needs none.
  EXPECT_EQ(d->band.stop_hz, static_cast<float>(10.5e9));
  EXPECT_EQ(d->band.step_hz, 1e7);
}

// The legacy engine gets the floats that the legacy description of the same coupler gives it.
TEST(NamedDescription, HoldsTheFloatsOfTheLegacyDescriptionWithTheSameDecimals) {
  const auto d = parse_named_description(four_branch_text, "coupler.toml");
  ASSERT_TRUE(d);
  // The legacy form has a fixed order: branch count, a, t, three heights, three lengths, two
  // widths, then start, stop and step in GHz.
  const auto legacy = testing::read_legacy_text(
      "4\n0.02286\n0.009925\n0.0070\n0.0060\n0.0060\n0.0100\n0.0110\n0.0115\n0.0030\n0.0045\n9.5\n10.5\n0.01\n");
  ASSERT_TRUE(legacy);
  const core::Geometry& g = d->geometry;
  EXPECT_EQ(static_cast<float>(g.a), legacy->a);
  EXPECT_EQ(static_cast<float>(g.t), legacy->t);
  // Four branches give 4/2 + 1 = 3 sections and (4 + 1)/2 = 2 widths in integer division, which
  // sets the bounds of both loops.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<float>(g.b[i]), legacy->b[i]);
    EXPECT_EQ(static_cast<float>(g.l[i]), legacy->l[i]);
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(static_cast<float>(g.h[i]), legacy->h[i]);
  // The parsed band is in Hz and the legacy one in GHz, so legacy_ghz has to undo the scaling to
  // the very float: 1e7 Hz must come back as 0.01f.
  EXPECT_EQ(legacy_ghz(d->band.start_hz), legacy->f1_ghz);
  EXPECT_EQ(legacy_ghz(d->band.stop_hz), legacy->f2_ghz);
  EXPECT_EQ(legacy_ghz(d->band.step_hz), legacy->step_ghz);

  // And converting it gives exactly that legacy description, up to the written zeros.
  const auto text = legacy_description_text(d->geometry, d->band);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "4\n0.02286\n0.009925\n0.007\n0.006\n0.006\n0.01\n0.011\n0.0115\n0.003\n0.0045\n9.5\n10.5\n0.01\n");
}

TEST(NamedDescription, OddBranchCountsAndOtherUnits) {
  // Three branches need 3/2 + 1 = 2 heights and lengths and (3 + 1)/2 = 2 widths. An odd count has
  // as many widths as sections, an even count one fewer.
  const std::string text = R"(
branches = 3
a = "0.02286 m"
t = "1.42 cm"
b = ["9600 um", "5000 µm"]
l = ["7.5 mm", "0.008 m"]
h = ["3 mm", "3.5 mm"]
[band]
start = "8200 MHz"
stop = "12.4 GHz"
step = "250 MHz"
)";
  const auto d = parse_named_description(text, "three.toml");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->geometry.section_count(), 2);
  EXPECT_EQ(d->geometry.t, 1.42e-2f);
  EXPECT_EQ(d->geometry.b, (std::vector<double>{9600e-6f, 5000e-6f}));
  // Plain doubles will do here, since 8.2e9 and 2.5e8 are both exact as floats and rounding leaves
  // them unchanged.
  EXPECT_EQ(d->band.start_hz, 8.2e9);
  EXPECT_EQ(d->band.step_hz, 2.5e8);
}

TEST(NamedDescription, ErrorsNameTheKeyAndTheLineAndSayWhatToFix) {
  const struct {
    const char* name;
    std::string text;
    // Path of the item at fault, dotted or indexed as in band.step or h[0]; empty when the TOML
    // itself does not parse.
    const char* key;
    int line;
    const char* says;
  } cases[] = {
      {"a height missing", replaced(four_branch_text, R"(, "6 mm"])", "]"), "b", 5,
       "b holds 2 values; N/2 + 1 heights are needed, section_count = 3"},
      {"a width too many", replaced(four_branch_text, R"("4.5 mm"])", R"("4.5 mm", "5 mm"])"), "h", 8,
       "(N + 1)/2 widths are needed, width_count = 2"},
      {"a length missing after the count changed", replaced(four_branch_text, "branches = 4", "branches = 6"), "b", 5,
       "section_count = 4"},
      {"no unit", replaced(four_branch_text, R"(a = "22.86 mm")", "a = 22.86"), "a", 3,
       "a = 22.86 has no unit; write the number and its unit in quotes"},
      {"no unit inside quotes", replaced(four_branch_text, R"("9.925 mm")", R"("9.925")"), "t", 4, "has no unit"},
      {"unit in capitals", replaced(four_branch_text, R"("3 mm")", R"("3 MM")"), "h[0]", 8,
       "h[0]: \"3 MM\" has an unknown unit \"MM\""},
      {"frequency for a length, on a continued line", replaced(four_branch_text, R"("11.5 mm")", R"("11.5 GHz")"),
       "l[2]", 7, "is a frequency where a length belongs"},
      {"length for a frequency", replaced(four_branch_text, R"(stop = "10.5 GHz")", R"(stop = "10.5 mm")"),
       "band.stop", 12, "band.stop: \"10.5 mm\" is a length where a frequency belongs"},
      {"branch count in quotes", replaced(four_branch_text, "branches = 4", "branches = \"4\""), "branches", 2,
       "whole number without quotes"},
      {"branch count as a real", replaced(four_branch_text, "branches = 4", "branches = 4.0"), "branches", 2,
       "whole number"},
      {"twelve branches", replaced(four_branch_text, "branches = 4", "branches = 12"), "branches", 2, "1 to 11"},
      {"no branch", replaced(four_branch_text, "branches = 4", "branches = 0"), "branches", 2, "1 to 11"},
      {"misspelt key", replaced(four_branch_text, "t = ", "T = "), "T", 4, "unknown key T; the keys are branches, a, t"},
      {"misspelt band key", replaced(four_branch_text, "step =", "stpe ="), "band.stpe", 13,
       "unknown key band.stpe; the keys of [band] are start, stop, step"},
      {"missing top-level key", replaced(four_branch_text, "a = \"22.86 mm\"   # broad wall\n", ""), "a", 0,
       "missing key a (common width of every guide (the broad wall)); add a line such as a = \"22.86 mm\""},
      {"missing band key", replaced(four_branch_text, "step = \"10 MHz\"\n", ""), "band.step", 10,
       "missing key band.step"},
      {"missing band", four_branch_text.substr(0, four_branch_text.find("[band]")), "band", 0, "missing key band"},
      {"band not a table", four_branch_text.substr(0, four_branch_text.find("[band]")) + "band = \"9.5 GHz\"\n",
       "band", 10, "band must be a table"},
      {"list not a list", replaced(four_branch_text, R"(h = ["3 mm", "4.5 mm"])", R"(h = "3 mm")"), "h", 8,
       "h must be a list of quantities"},
      {"TOML syntax", replaced(four_branch_text, R"(t = "9.925 mm")", R"(t = "9.925 mm)"), "", 4,
       "not a valid TOML file"},
      {"a key twice", replaced(four_branch_text, "branches = 4", "branches = 4\nbranches = 4"), "", 3,
       "not a valid TOML file"},
      {"beyond the float range", replaced(four_branch_text, R"("7 mm")", R"("1e42 mm")"), "b[0]", 5,
       "beyond the range of a 32-bit float"},
  };
  for (const auto& c : cases) {
    const auto d = parse_named_description(c.text, "coupler.toml");
    ASSERT_FALSE(d) << c.name;
    const DescriptionError& e = d.error();
    EXPECT_EQ(e.item, c.key) << c.name;
    EXPECT_EQ(e.line, c.line) << c.name << ": " << e.message;
    const std::string place = c.line > 0 ? "coupler.toml, line " + std::to_string(c.line) + ": " : "coupler.toml: ";
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // message begins with the place.
    EXPECT_EQ(e.message.rfind(place, 0), 0u) << c.name << ": " << e.message;
    EXPECT_NE(e.message.find(c.says), std::string::npos) << c.name << ": " << e.message;
  }
}

TEST(NamedDescription, WriterReadsBackToTheSameDoubles) {
  core::Geometry g;
  // Five branches need 5/2 + 1 = 3 sections and (5 + 1)/2 = 3 widths, so the three lists below
  // have three values each.
  g.branch_count = 5;
  // This sum is the double just above the one nearest 0.3, and it takes 17 significant digits to
  // write, as the text expected further down shows.
  g.a = 0.1 + 0.2;
  g.t = 1.0 + 0x1p-24;  // a float midpoint: written exactly
  g.b = {1.0 / 3.0, 0.005, 7e-9};
  g.l = {0.0, 0.0123456789012345, 1e-3};
  g.h = {0.003, 2.0 / 3.0 * 1e-2, 0.0045};
  // Band values as the readers give them: floats in Hz.
  const core::Band band{8.2e9, static_cast<float>(12.4e9 + 1.0 / 3.0), static_cast<float>(12345.678)};
  const auto text = named_description_text(g, band);
  ASSERT_TRUE(text) << text.error().message;
  const auto d = parse_named_description(*text, "written.toml");
  ASSERT_TRUE(d) << d.error().message << "\n" << *text;
  EXPECT_EQ(d->geometry.branch_count, 5);
  // A tolerance here would hide a digit lost in writing.
  EXPECT_EQ(d->geometry.a, g.a);
  EXPECT_EQ(d->geometry.t, g.t);
  EXPECT_EQ(d->geometry.b, g.b);
  EXPECT_EQ(d->geometry.l, g.l);
  EXPECT_EQ(d->geometry.h, g.h);
  EXPECT_EQ(d->band.start_hz, band.start_hz);
  EXPECT_EQ(d->band.stop_hz, band.stop_hz);
  EXPECT_EQ(d->band.step_hz, band.step_hz);
  EXPECT_NE(text->find("a = \"300.00000000000004 mm\""), std::string::npos) << *text;
  // The third of a hertz added to the stop frequency vanished in the cast to float, as floats near
  // 12.4e9 are 1024 apart and 12.4e9 is one of them.
  EXPECT_NE(text->find("stop = \"12.4 GHz\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"7.000000000e-6 mm\""), std::string::npos) << *text;
  // The double 0.005 is not a widened float, so it is padded to ten digits. Written as "5 mm" it
  // would be read back as the float nearest 0.005, which is a different value.
  EXPECT_NE(text->find("\"5.000000000 mm\""), std::string::npos) << *text;
}

TEST(NamedDescription, WrittenExampleReadsAsItWasWritten) {
  const auto d = parse_named_description(four_branch_text, "coupler.toml");
  ASSERT_TRUE(d);
  const auto text = named_description_text(d->geometry, d->band);
  ASSERT_TRUE(text);
  // The writer receives only geometry and band, so the comments of the input are lost and those
  // below are its own. The numbers stay short because the geometry holds widened floats: 22.86 mm,
  // not 22.86000000 mm.
  EXPECT_EQ(*text,
            "# Coupler description: one quarter of the E-plane section, from the port inwards.\n"
            "branches = 4  # number of branch guides of the whole coupler, 1 to 11\n"
            "a = \"22.86 mm\"  # common width of every guide (the broad wall)\n"
            "t = \"9.925 mm\"  # outer broad wall of a main guide to the plane S1\n"
            "b = [\"7 mm\", \"6 mm\", \"6 mm\"]  # heights of the main-line sections, port guide first: N/2 + 1\n"
            "l = [\"10 mm\", \"11 mm\", \"11.5 mm\"]  # lengths of the main-line sections: N/2 + 1; the last is the "
            "whole centre section\n"
            "h = [\"3 mm\", \"4.5 mm\"]  # widths of the branches, from the port inwards: (N + 1)/2\n"
            "\n[band]\n"
            "start = \"9.5 GHz\"  # first frequency of the sweep\n"
            "stop = \"10.5 GHz\"  # last frequency of the sweep\n"
            "step = \"10 MHz\"  # frequency step\n");
}

TEST(NamedDescription, WriterRefusesWhatTheReaderWouldRefuse) {
  core::Geometry g;
  g.branch_count = 2;
  g.a = 0.02286;
  g.t = 0.01;
  g.b = {0.005, 0.005};
  g.l = {0.01, 0.01};
  g.h = {0.003};
  const core::Band band{8e9, 12e9, 1e8};
  // The unchanged pair must be accepted, or a refusal below could not be put down to its one
  // change.
  ASSERT_TRUE(named_description_text(g, band));
  // The faults lie in the count, a list's size or a value's range. A width of 1e39 is a finite
  // double but above the largest float, about 3.4e38, so it has to be refused as well.
  const struct {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so a change acts only
    // through the two references.
    void (*change)(core::Geometry&, core::Band&);
    const char* key;
  } cases[] = {
      {"twelve branches", [](core::Geometry& x, core::Band&) { x.branch_count = 12; }, "branches"},
      {"heights short", [](core::Geometry& x, core::Band&) { x.b.pop_back(); }, "b"},
      {"width not a number", [](core::Geometry& x, core::Band&) { x.h[0] = std::nan(""); }, "h[0]"},
      {"width beyond float range", [](core::Geometry& x, core::Band&) { x.a = 1e39; }, "a"},
      {"infinite step", [](core::Geometry&, core::Band& b) { b.step_hz = INFINITY; }, "band.step"},
  };
  for (const auto& c : cases) {
    // Fresh copies keep one case's change out of the next.
    core::Geometry x = g;
    core::Band b = band;
    c.change(x, b);
    const auto text = named_description_text(x, b);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().item, c.key) << c.name;
  }
}

TEST(NamedDescription, FileThatCannotBeOpenedIsNamed) {
  const auto d = read_named_description("/nonexistent/coupler.toml");
  ASSERT_FALSE(d);
  // With nothing read there is no line to name, so the path is followed directly by the reason.
  EXPECT_EQ(d.error().message, "/nonexistent/coupler.toml: cannot be opened for reading");

  // The process id keeps test processes that run at the same time from sharing one file.
  const auto path = std::filesystem::temp_directory_path() / ("velmor_named_" + std::to_string(::getpid()) + ".toml");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << four_branch_text;
  const auto read = read_named_description(path);
  // Removal comes before the ASSERT, which leaves the test on failure and would leave the file
  // behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->geometry.h.size(), 2u);
}

}  // namespace
}  // namespace velmor::description
