// Frozen outputs: for every bundled example and every description in tests/golden/<case>/, the
// console transcript, the error stream, "vlms.dat", "vlms_db.dat" and the exit status of a bare
// run, compared byte for byte. The bytes were checked when they were frozen (README in this
// folder); a difference here is a change of the program's output, to be reviewed, never taken
// over silently. tools/update_goldens.sh regenerates them on purpose.
//
// A case folder holds its description "vlmdat.dat" (none: the run meets a missing file) and
// optionally
//   setup   "folder <name>": a folder stands where the run opens the file <name>;
//           "full <name>": <name> is a link to /dev/full, so its writes fail;
//   inject  "singular-at-point <k>": the run computes its points with a network whose k-th
//           computation meets a singular matrix (no description makes the coupler's do that);
// and the frozen outputs: console.out, errors.out, status, and vlms.dat / vlms_db.dat when the
// run leaves them as plain files.
// A folder named example_<name> holds no description: it is examples/<name>/vlmdat.dat.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "coupler/legacy/sweep_plan.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/driver/run_stores.hpp"
#include "coupler/network/invert_complex.hpp"
#include "coupler/network/matrix.hpp"
#include "tests/export/velmor_process.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::testing {
namespace {

namespace fs = std::filesystem;

const fs::path GOLDEN_DIR = VELMOR_GOLDEN_DIR;
const fs::path EXAMPLES_DIR = VELMOR_EXAMPLES_DIR;
constexpr const char* EXAMPLE_PREFIX = "example_";

bool updating() {
  const char* v = std::getenv("VELMOR_UPDATE_GOLDENS");
  return v != nullptr && std::string(v) == "1";
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The first line of a case's optional control file, split at its first blank.
std::pair<std::string, std::string> control(const fs::path& file) {
  if (!fs::exists(file)) return {};
  std::string line = read_bytes(file);
  line = line.substr(0, line.find('\n'));
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

// Everything a run leaves behind. A result file that is absent or not a plain file is "absent".
struct Outcome {
  std::string console, errors, status;
  bool has_linear = false, has_db = false;
  std::string linear, db;
};

// Fixed values for its first points, then a singular matrix: the inversion meets a zero block.
class SingularAtPoint : public NetworkModel {
 public:
  explicit SingularAtPoint(int point) : singular_point_(point) {}
  NetworkStatus compute(float, NetworkResult& out) override {
    out = {{0.6f, 0.0f}, {0.0f, 0.8f}, {0.6f, 0.0f}, {0.8f, 0.0f}, 0.0f};  // lossless halves
    if (++points_ < singular_point_) return NetworkStatus::ok;
    ComplexMatrix zero{};
    return invert_complex(zero, 2) == MatrixStatus::singular ? NetworkStatus::singular_matrix : NetworkStatus::ok;
  }

 private:
  int singular_point_;
  int points_ = 0;
};

Outcome run_case(const std::string& name) {
  const fs::path folder = GOLDEN_DIR / name;
  ScratchDir dir;
  if (name.rfind(EXAMPLE_PREFIX, 0) == 0) {
    fs::copy_file(EXAMPLES_DIR / name.substr(std::string(EXAMPLE_PREFIX).size()) / "vlmdat.dat", "vlmdat.dat");
  } else if (fs::exists(folder / "vlmdat.dat")) {
    fs::copy_file(folder / "vlmdat.dat", "vlmdat.dat");
  }
  const auto [setup, setup_file] = control(folder / "setup");
  if (setup == "folder") fs::create_directory(setup_file);
  if (setup == "full") fs::create_symlink("/dev/full", setup_file);

  Outcome out;
  const auto [inject, inject_arg] = control(folder / "inject");
  if (inject == "singular-at-point") {
    SingularAtPoint network(std::stoi(inject_arg));
    const auto stores = std::make_unique<RunStores>();
    stores->network = &network;
    const CapturedRun run = capture_run([&](records::RecordEngine& engine) { analyse_coupler(engine, *stores); });
    out.console = run.console;
    out.errors = run.errors;
    out.status = std::to_string(run.status) + "\n";
  } else {
    const ProcessResult run = run_velmor({}, dir.path());
    out.console = run.out;
    out.errors = run.err;
    out.status = std::to_string(run.status) + "\n";
  }
  out.has_linear = fs::is_regular_file("vlms.dat");
  out.has_db = fs::is_regular_file("vlms_db.dat");
  if (out.has_linear) out.linear = read_file("vlms.dat");
  if (out.has_db) out.db = read_file("vlms_db.dat");
  return out;
}

void freeze(const std::string& name, const Outcome& out) {
  const fs::path folder = GOLDEN_DIR / name;
  write_bytes(folder / "console.out", out.console);
  write_bytes(folder / "errors.out", out.errors);
  write_bytes(folder / "status", out.status);
  for (const auto& [file, present, bytes] : {std::tuple{"vlms.dat", out.has_linear, out.linear},
                                             std::tuple{"vlms_db.dat", out.has_db, out.db}}) {
    if (present) {
      write_bytes(folder / file, bytes);
    } else {
      fs::remove(folder / file);
    }
  }
}

// Where two byte strings first differ, for a message that shows the change.
std::string first_difference(const std::string& expected, const std::string& actual) {
  const auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const std::size_t at = static_cast<std::size_t>(e - expected.begin());
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "first difference at byte " + std::to_string(at) + "\n  frozen: " + expected.substr(from, 80) +
         "\n  now:    " + actual.substr(from, 80);
}

void expect_same(const std::string& name, const char* what, const std::string& expected, const std::string& actual) {
  if (expected == actual) return;
  ADD_FAILURE() << name << ": " << what << " differs from the frozen bytes (" << expected.size() << " frozen, "
                << actual.size() << " now); " << first_difference(expected, actual);
}

void compare(const std::string& name, const Outcome& out) {
  const fs::path folder = GOLDEN_DIR / name;
  ASSERT_TRUE(fs::exists(folder / "status")) << name << ": not frozen yet (tools/update_goldens.sh)";
  expect_same(name, "exit status", read_bytes(folder / "status"), out.status);
  expect_same(name, "console", read_bytes(folder / "console.out"), out.console);
  expect_same(name, "error stream", read_bytes(folder / "errors.out"), out.errors);
  EXPECT_EQ(fs::exists(folder / "vlms.dat"), out.has_linear) << name << ": vlms.dat left as a plain file or not";
  EXPECT_EQ(fs::exists(folder / "vlms_db.dat"), out.has_db) << name << ": vlms_db.dat left as a plain file or not";
  if (out.has_linear && fs::exists(folder / "vlms.dat")) {
    expect_same(name, "vlms.dat", read_bytes(folder / "vlms.dat"), out.linear);
  }
  if (out.has_db && fs::exists(folder / "vlms_db.dat")) {
    expect_same(name, "vlms_db.dat", read_bytes(folder / "vlms_db.dat"), out.db);
  }
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(GOLDEN_DIR)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, RunMatchesTheFrozenBytes) {
  const std::string name = GetParam();
  const Outcome out = run_case(name);
  if (updating()) {
    freeze(name, out);
  } else {
    compare(name, out);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(GoldenSet, EveryBundledExampleIsFrozen) {
  for (const fs::directory_entry& e : fs::directory_iterator(EXAMPLES_DIR)) {
    if (!fs::exists(e.path() / "vlmdat.dat")) continue;
    const std::string name = EXAMPLE_PREFIX + e.path().filename().string();
    EXPECT_TRUE(fs::is_directory(GOLDEN_DIR / name)) << "no golden folder " << name;
  }
}

}  // namespace
}  // namespace velmor::testing
