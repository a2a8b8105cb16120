#pragma once
// Runs of the velmor executable on a description in a folder of a scratch directory, with the
// legacy result files and the extra outputs collected.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/export/velmor_process.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::testing {

// The bundled 4-branch X-band coupler: a = 22.86 mm, t = 15 mm, swept over 8.2 ... 12.4 GHz.
inline std::string x_band(const std::string& f1, const std::string& f2, const std::string& deltaf) {
  return "4\n0.02286\n0.0150\n0.01016\n0.0080\n0.0075\n0.010\n0.011\n0.0115\n0.0030\n0.0045\n" + f1 + "\n" + f2 +
         "\n" + deltaf + "\n";
}
inline const std::string WHOLE_BAND = x_band("8.2", "12.4", "0.1");
// Across the singular frequency of the branch regions, c sqrt(1/(2a)^2 + 1/(4t)^2) = 8.244 GHz,
// whose avoided band of +-0.5 % holds the points 8.21 ... 8.28 GHz.
inline const std::string ACROSS_THE_BAND = x_band("8.15", "8.35", "0.01");
// Well above it.
inline const std::string ABOVE_THE_BAND = x_band("9.0", "10.0", "0.1");

// Singular frequency (GHz) and half-width of the avoided band of these descriptions.
inline double singular_ghz() {
  const double c = 2.99795616e8, a = 0.02286, t = 0.015;
  return c * std::sqrt(1.0 / (4.0 * a * a) + 1.0 / (16.0 * t * t)) / 1e9;
}
inline bool in_avoided_band(double f_ghz) { return std::fabs(f_ghz - singular_ghz()) < 0.005 * singular_ghz(); }

struct ExportedRun {
  ProcessResult run;
  std::string linear, db;  // "vlms.dat", "vlms_db.dat" of the folder
  std::string touchstone, csv, svg;
};

class ExportFixture : public ::testing::Test {
 protected:
  ScratchDir dir;

  // velmor --dir coupler <args> in the scratch folder, on `description` in its folder "coupler";
  // the extra outputs are read from the names given after --touchstone, --csv and --plot.
  ExportedRun run_in_folder(const std::string& description, const std::vector<std::string>& extra) {
    std::filesystem::create_directories("coupler");
    write_file("coupler/vlmdat.dat", description);
    std::vector<std::string> args{"--dir", "coupler"};
    args.insert(args.end(), extra.begin(), extra.end());
    ExportedRun r;
    r.run = run_velmor(args);
    r.linear = read_if_there("coupler/vlms.dat");
    r.db = read_if_there("coupler/vlms_db.dat");
    for (std::size_t i = 0; i + 1 < extra.size(); ++i) {
      if (extra[i] == "--touchstone") r.touchstone = read_if_there(extra[i + 1]);
      if (extra[i] == "--csv") r.csv = read_if_there(extra[i + 1]);
      if (extra[i] == "--plot") r.svg = read_if_there(extra[i + 1]);
    }
    return r;
  }

  static std::string read_if_there(const std::string& name) { return file_exists(name) ? read_file(name) : ""; }
};

}  // namespace velmor::testing
