#pragma once
// A whole run of the program on a description, in a scratch folder, with everything it
// wrote collected.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coupler/driver/run_analysis.hpp"
#include "coupler/driver/run_stores.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::testing {

struct RunOutput {
  int status = -1;
  std::string console;
  std::string errors;
  std::string db;      // "vlms_db.dat"
  std::string linear;  // "vlms.dat"
};

class WholeRun : public ::testing::Test {
 protected:
  ScratchDir dir;
  PointObserver* observer = nullptr;  // told of every reported point of the next runs
  int max_points = 0;                 // reported points of the next runs; 0: all

  // Runs on a description given as its bytes.
  RunOutput run_on(const std::string& description) {
    write_file("vlmdat.dat", description);
    return run_here();
  }

  // Runs on whatever the folder holds.
  RunOutput run_here() {
    const auto stores = std::make_unique<RunStores>();
    stores->observer = observer;
    stores->max_points = max_points;
    const CapturedRun run = capture_run([&](records::RecordEngine& engine) { analyse_coupler(engine, *stores); });
    RunOutput out{run.status, run.console, run.errors, "", ""};
    // Only plain files are read back: a result file may be a link to a device or a folder.
    if (std::filesystem::is_regular_file("vlms_db.dat")) out.db = read_file("vlms_db.dat");
    if (std::filesystem::is_regular_file("vlms.dat")) out.linear = read_file("vlms.dat");
    return out;
  }
};

// Records joined with CR LF after each.
inline std::string lines(const std::vector<std::string>& records) {
  std::string out;
  for (const std::string& r : records) out += r + "\r\n";
  return out;
}

// One record per line of a description, LF line ends.
inline std::string description(const std::vector<std::string>& records) {
  std::string out;
  for (const std::string& r : records) out += r + "\n";
  return out;
}

inline bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace velmor::testing
