// Analyses at the same time on different threads give what they give one after the other: no
// state is shared between runs, engines or workspaces, and the floating-point flags of one
// thread do not reach another.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coupler/driver/run_analysis.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/description_checks.hpp"
#include "tests/driver/network_test_couplers.hpp"
#include "tests/support/anonymous_file.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::testing {
namespace {

namespace fs = std::filesystem;

// Everything a bare run leaves.
struct RunBytes {
  int status = -1;
  std::string console, errors, linear, db;
  bool operator==(const RunBytes&) const = default;
};

// A run of the program in `folder`, with its own console and error stream.
RunBytes run_in(const std::string& folder) {
  records::RunStreams streams;
  streams.console_fd = anonymous_file();
  streams.error_fd = anonymous_file();
  streams.directory_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  RunBytes out;
  out.status = run_analysis(streams, nullptr);
  ::close(streams.directory_fd);
  out.console = drain(streams.console_fd);
  out.errors = drain(streams.error_fd);
  out.linear = read_file(folder + "/vlms.dat");
  out.db = read_file(folder + "/vlms_db.dat");
  return out;
}

// Folders holding one description each, in a scratch folder.
std::vector<std::string> folders_with(const std::vector<std::string>& descriptions) {
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const std::string folder = fs::current_path() / ("run" + std::to_string(i));
    fs::create_directory(folder);
    write_file(folder + "/vlmdat.dat", descriptions[i]);
    folders.push_back(folder);
  }
  return folders;
}

std::string example(const std::string& name) { return read_file(std::string(VELMOR_GOLDEN_DIR) + "/" + name + "/vlmdat.dat"); }

TEST(ConcurrentRuns, WholeRunsOnTwoThreadsWriteWhatTheyWriteOneAfterTheOther) {
  ScratchDir dir;
  // The detour of one example against the eleven branches of another, and a run that ends with
  // a division by zero (the second electric-wall branch mode exactly at its cut-off) against a
  // run that does not: the fault flags belong to the thread that raised them.
  const std::vector<std::array<std::string, 2>> pairs = {
      {example("legacy_singular_band_4_branch"), example("legacy_x_band_11_branch")},
      {"2\n0.02286\n0.014001\n0.01016\n0.008\n0.010\n0.010\n0.003\n12.5546875\n12.5546875\n0.1\n",
       example("legacy_x_band_3_branch")},
  };
  for (const auto& pair : pairs) {
    const std::vector<std::string> folders = folders_with({pair[0], pair[1]});
    const RunBytes first = run_in(folders[0]);
    const RunBytes second = run_in(folders[1]);
    for (int round = 0; round < 3; ++round) {
      RunBytes first_now, second_now;
      std::thread a([&] { first_now = run_in(folders[0]); });
      std::thread b([&] { second_now = run_in(folders[1]); });
      a.join();
      b.join();
      EXPECT_EQ(first_now, first) << "round " << round;
      EXPECT_EQ(second_now, second) << "round " << round;
    }
    for (const std::string& f : folders) fs::remove_all(f);
  }
}

bool same_points(const std::vector<core::PointResult>& x, const std::vector<core::PointResult>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].f_hz != y[i].f_hz || x[i].s1 != y[i].s1 || x[i].port_wavelengths != y[i].port_wavelengths ||
        x[i].computed != y[i].computed) {
      return false;
    }
  }
  return true;
}

TEST(ConcurrentRuns, AnalysesOnTwoThreadsGiveTheSequentialResults) {
  CouplerDescription four = x_band_coupler(4);
  CouplerDescription eleven = x_band_coupler(11);
  // 8.0 ... 12.0 GHz by 20 MHz, across the singular frequency at 8.245 GHz.
  for (CouplerDescription* d : {&four, &eleven}) {
    d->f1_hz = 8.0e9f;
    d->f2_hz = 12.0e9f;
    d->deltaf = 2.0e7f;
  }
  const Analysis first = analyse(geometry_of(four), band_of(four));
  const Analysis second = analyse(geometry_of(eleven), band_of(eleven));
  ASSERT_EQ(first.end, AnalysisEnd::complete);
  ASSERT_EQ(first.points.size(), 201u);
  Analysis first_now, second_now;
  std::thread a([&] { first_now = analyse(geometry_of(four), band_of(four)); });
  std::thread b([&] { second_now = analyse(geometry_of(eleven), band_of(eleven)); });
  a.join();
  b.join();
  EXPECT_TRUE(same_points(first_now.points, first.points));
  EXPECT_TRUE(same_points(second_now.points, second.points));
}

TEST(ConcurrentRuns, PointsOfOneCouplerComputedOnSeveralWorkspacesAtOnceAreThoseComputedInTurn) {
  const CouplerDescription d = x_band_coupler(11);
  const FieldModel fm = make_field_model(d.a);
  const auto tables = std::make_unique<CouplerTables>();
  form_coupler_tables(fm, d, derive_mode_counts(d), *tables);

  constexpr int POINTS = 64;
  constexpr int WORKERS = 4;
  std::vector<float> frequencies;
  for (int i = 0; i < POINTS; ++i) frequencies.push_back(8.2e9f + 6.5e7f * float(i));

  std::vector<NetworkResult> in_turn(POINTS);
  const auto workspace = std::make_unique<AssemblyWorkspace>();
  for (int i = 0; i < POINTS; ++i) {
    ASSERT_EQ(compute_network(*tables, frequencies[i], *workspace, in_turn[i]), NetworkStatus::ok);
  }

  std::vector<NetworkResult> at_once(POINTS);
  std::vector<std::thread> workers;
  for (int w = 0; w < WORKERS; ++w) {
    workers.emplace_back([&, w] {
      const auto own = std::make_unique<AssemblyWorkspace>();
      for (int i = w; i < POINTS; i += WORKERS) (void)compute_network(*tables, frequencies[i], *own, at_once[i]);
    });
  }
  for (std::thread& t : workers) t.join();
  for (int i = 0; i < POINTS; ++i) {
    const NetworkResult& x = in_turn[i];
    const NetworkResult& y = at_once[i];
    EXPECT_TRUE(x.e11 == y.e11 && x.e12 == y.e12 && x.m11 == y.m11 && x.m12 == y.m12 &&
                x.port_wavelengths == y.port_wavelengths)
        << "point " << i;
  }
}

}  // namespace
}  // namespace velmor::testing
