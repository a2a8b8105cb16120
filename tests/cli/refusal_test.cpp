// Every bad request ends with one message that says what to fix and a status, before any work
// and without creating files: missing inputs, values that are not numbers or not finite,
// misspelt options, grids and work beyond the limits, bands that cannot be swept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/export/velmor_process.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::testing {
namespace {

namespace fs = std::filesystem;

// The X-band four-branch coupler with its band as given (legacy records, GHz).
std::string legacy(const std::string& f1, const std::string& f2, const std::string& step) {
  // One record a line, in fixed order, lengths in metres: the branch count 4, then what `named`
  // calls a, t, the three b, the three l and the two h, and last the sweep's f1, f2 and step as
  // bare GHz numbers. Change a dimension here and in `named` together, or the two no longer
  // describe the same coupler.
  return "4\n0.02286\n0.0150\n0.01016\n0.0080\n0.0075\n0.010\n0.011\n0.0115\n0.0030\n0.0045\n" + f1 + "\n" + f2 +
         "\n" + step + "\n";
}

// The same coupler as a named description.
std::string named(const std::string& start, const std::string& stop, const std::string& step) {
  return "branches = 4\na = \"22.86 mm\"\nt = \"15 mm\"\nb = [\"10.16 mm\", \"8 mm\", \"7.5 mm\"]\n"
         "l = [\"10 mm\", \"11 mm\", \"11.5 mm\"]\nh = [\"3 mm\", \"4.5 mm\"]\n\n[band]\nstart = \"" +
         start + "\"\nstop = \"" + stop + "\"\nstep = \"" + step + "\"\n";
}

// Every entry of the folder, hidden ones and those of subfolders included, sorted.
std::vector<std::string> entries(const fs::path& folder) {
  // Names are kept relative to the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(e.path(), folder).string());
  // The order of directory iteration is unspecified; without the sort, two listings of an
  // unchanged folder could compare unequal.
  std::sort(names.begin(), names.end());
  return names;
}

// One request and the refusal it must get. The table fills the fields by position, so a new field
// or a new order means changing every row.
struct Case {
  const char* name;
  // Path to content; a path may name a subfolder, as "sub/keep" does.
  std::map<std::string, std::string> files;  // the folder before the run
  std::vector<std::string> args;
  // In the table, 1 goes with an input file that is absent or a description whose values cannot be
  // accepted, 2 with a bad option or output folder, or with a sweep beyond the limits.
  int status;
  // Matched as a substring, so a row may quote just the telling part; rows that start with "velmor
  // verify: " or "velmor tolerance: " also pin which command speaks.
  const char* says;  // part of the message on standard error
};

// Must stay above `cases`, which copies it: within one file, globals are initialised in the order
// they are written.
const std::string x_band = legacy("8.2", "12.4", "0.1");

const Case cases[] = {
    {"a bare run without its description", {}, {}, 1, "velmor: vlmdat.dat not found in .\n"},
    {"a run in a folder without its description", {{"sub/keep", ""}}, {"--dir", "sub"}, 1,
     "velmor: vlmdat.dat not found in sub\n"},
    {"convert without its input", {}, {"convert", "nothere.dat", "y.toml"}, 1, "nothere.dat not found"},
    {"a misspelt option", {{"vlmdat.dat", x_band}}, {"--accurcy", "1e-4"}, 2, "did you mean --accuracy?"},
    {"a misspelt option of a command", {{"vlmdat.dat", x_band}}, {"tolerance", "--sigma", "0.01", "--sammples", "9"},
     2, "did you mean --samples?"},
    {"an accuracy that is not a number", {{"vlmdat.dat", x_band}}, {"--accuracy", "abc"}, 2,
     "--accuracy: 'abc' is not a number"},
    {"an accuracy of nan", {{"vlmdat.dat", x_band}}, {"--accuracy", "nan"}, 2,
     "--accuracy: nan is not a finite number"},
    {"a density cap of nan", {{"vlmdat.dat", x_band}}, {"--accuracy", "1e-3", "--max-density", "nan"}, 2,
     "--max-density: nan is not a finite number"},
    {"verify at an accuracy of nan", {{"vlmdat.dat", x_band}}, {"verify", "--accuracy", "nan"}, 2,
     "velmor verify: --accuracy: nan is not a finite number"},
    {"a coupling of 1e100 dB", {{"vlmdat.dat", x_band}}, {"tolerance", "--sigma", "0.01", "--coupling", "1e100"}, 2,
     "--coupling: 1e100 is out of range: give a value from 0.01 to 60 dB"},
    {"a tolerance band from a nanohertz to an exahertz", {{"vlmdat.dat", x_band}},
     {"tolerance", "--sigma", "0.01", "--band", "0.000000001:1000000000"}, 2, "leaves the single-mode range"},
    {"a tolerance band below the cut-off", {{"vlmdat.dat", x_band}},
     {"tolerance", "--sigma", "0.01", "--band", "5:9"}, 2, "leaves the single-mode range of the port guide"},
    {"a value of 100 kB is shown by its beginning", {{"vlmdat.dat", x_band}},
     {"--accuracy", std::string(100000, '7') + "x"}, 2, "is not a number"},
    {"a TOML step of 3 Hz", {{"c.toml", named("9 GHz", "11 GHz", "3 Hz")}}, {"--description", "c.toml", "--accuracy", "1e-3"},
     2, "c.toml, line 11: band.step = 3 Hz gives"},
    {"a TOML step of 3 Hz for tolerance", {{"c.toml", named("9 GHz", "11 GHz", "3 Hz")}},
     {"tolerance", "--sigma", "0.01", "--description", "c.toml"}, 2,
     "velmor tolerance: c.toml, line 11: band.step = 3 Hz gives "},
    {"a TOML step of 3 Hz for verify", {{"c.toml", named("9 GHz", "11 GHz", "3 Hz")}},
     {"verify", "--description", "c.toml"}, 2, "velmor verify: c.toml, line 11: band.step = 3 Hz gives "},
    {"a TOML step of 3e38 GHz", {{"c.toml", named("9 GHz", "11 GHz", "3e38 GHz")}}, {"--description", "c.toml"}, 1,
     "c.toml, line 11: band.step: \"3e38 GHz\" is beyond the range of a 32-bit float in Hz"},
    {"a TOML start above its stop", {{"c.toml", named("11 GHz", "9 GHz", "0.1 GHz")}}, {"--description", "c.toml"}, 1,
     "band.start = 11 GHz is above band.stop = 9 GHz"},
    {"a TOML a of nan", {{"c.toml", "branches = 4\na = nan\n"}}, {"--description", "c.toml"}, 1,
     "c.toml, line 2: a = nan has no unit"},
    {"a legacy step of 1 kHz for the converged engine", {{"vlmdat.dat", legacy("8.2", "12.4", "0.000001")}},
     {"--accuracy", "1e-3"}, 2, "beyond the limit of 100000"},
    {"every point of a 10 kHz step for the finite elements", {{"vlmdat.dat", legacy("9.5", "10.0", "0.00001")}},
     {"verify", "--points", "0"}, 2, "finite-element points of vlmdat.dat are beyond the limit of 2000"},
    {"a design band up to infinity", {}, {"design", "--coupling", "3", "--branches", "4", "--band", "9:inf"}, 2,
     "--band: '9:inf': expected F1:F2 in GHz, two positive finite numbers"},
    {"an unknown metal", {{"vlmdat.dat", x_band}}, {"--accuracy", "1e-3", "--metal", "lead"}, 2,
     "--metal: unknown metal \"lead\": give one of aluminium, brass, copper, gold, silver"},
    {"a conductivity of nan", {{"vlmdat.dat", x_band}}, {"--accuracy", "1e-3", "--conductivity", "nan"}, 2,
     "--conductivity: nan is not a finite number"},
    {"a negative conductivity", {{"vlmdat.dat", x_band}}, {"--accuracy", "1e-3", "--conductivity", "-5e7"}, 2,
     "--conductivity: -5e7 is out of range"},
    {"a roughness of inf", {{"vlmdat.dat", x_band}}, {"--accuracy", "1e-3", "--metal", "gold", "--roughness", "inf"},
     2, "--roughness: inf is not a finite number"},
    {"a negative plating", {{"vlmdat.dat", x_band}}, {"--accuracy", "1e-3", "--metal", "gold", "--plating", "gold:-1"},
     2, "--plating: the thickness -1 mm must be finite and positive"},
    {"a roughness without a metal", {{"vlmdat.dat", x_band}}, {"--accuracy", "1e-3", "--roughness", "0.001"}, 2,
     "give their metal with --metal NAME or --conductivity S_PER_M"},
    {"perfect faces without a metal", {{"vlmdat.dat", x_band}}, {"--accuracy", "1e-3", "--perfect-faces"}, 2,
     "--perfect-faces describe lossy walls: give their metal with --metal NAME or --conductivity S_PER_M"},
    {"a metal without an accuracy", {{"vlmdat.dat", x_band}}, {"--metal", "gold"}, 2, "--metal requires --accuracy"},
    {"lossy walls for the ideal line", {{"vlmdat.dat", x_band}},
     {"--accuracy", "1e-3", "--engine", "ideal-line", "--metal", "gold"}, 2,
     "the ideal-line engine has no conductor-loss model"},
    {"a design folder that is a file", {{"taken", ""}},
     {"design", "--coupling", "3", "--branches", "4", "--band", "9:11", "--out", "taken"}, 2,
     "--out taken: exists and is not a folder"},
};

TEST(Refusal, EveryBadRequestGetsItsMessageAndStatusAndCreatesNothing) {
  for (const Case& c : cases) {
    // Made anew for each case, so no file of an earlier one is there to be found. The relative
    // names and "." below count on it being the working folder.
    ScratchDir scratch;
    for (const auto& [name, bytes] : c.files) {
      // "sub/keep" needs its folder first; a plain name such as "vlmdat.dat" has an empty parent
      // path and nothing to create.
      if (fs::path(name).has_parent_path()) fs::create_directories(fs::path(name).parent_path());
      write_file(name, bytes);
    }
    // Taken after the case's own files are written and before the run, so any difference later
    // comes from the run.
    const std::vector<std::string> before = entries(".");
    const ProcessResult r = run_velmor(c.args, ".");
    // Expectations rather than assertions, so one failing case does not hide those after it. The
    // output shown is cut to 400 characters, as a faulty message might repeat a huge argument.
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err.substr(0, 400);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err.substr(0, 400);
    // This bound is what tests the 100 kB value: a message that echoed all 100001 characters would
    // still contain the expected text.
    EXPECT_LT(r.err.size(), 600u) << c.name << ": one short message";
    EXPECT_EQ(entries("."), before) << c.name << ": the folder changed";
  }
}

// A legacy sweep that starts above its stop keeps its records, says so and ends with status 1.
TEST(Refusal, ALegacySweepThatStartsAboveItsStopIsWarned) {
  ScratchDir scratch;
  // The stop is 0.2 GHz below the start. The TOML form of this mistake, in the table above, must
  // leave its folder unchanged; here the run still writes a result file.
  write_file("vlmdat.dat", legacy("8.2", "8.0", "0.1"));
  const ProcessResult r = run_velmor({}, ".");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the sweep starts at f1 = 8.2 GHz, above its stop f2 = 8 GHz"), std::string::npos) << r.err;
  // The result keeps f1 and f2 as given, not swapped: .820000E+01 is 0.82 times 10, or 8.2 GHz.
  // The spacing is part of the match.
  EXPECT_NE(read_file("vlms.dat").find(" f1= .820000E+01     f2= .800000E+01"), std::string::npos);
}

}  // namespace
}  // namespace velmor::testing
