// Whole runs: the sweep around a real singular frequency, the layout of the result files,
// and the runs that end early inside the network.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "coupler/legacy/analysis.hpp"
#include "coupler/network/invert_complex.hpp"
#include "tests/driver/network_test_couplers.hpp"
#include "coupler/records/records.hpp"
#include "tests/driver/run_fixture.hpp"

namespace velmor::testing {
namespace {

class PointLog : public PointObserver {
 public:
  std::vector<ReportedPoint> points;
  void on_point(const ReportedPoint& p) override { points.push_back(p); }
};

std::vector<std::string> split_records(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    out.push_back(bytes.substr(start, end - start));
  }
  if (start < bytes.size()) out.push_back(bytes.substr(start));
  return out;
}

// A 4-branch coupler whose branch regions, t = 9.925 mm high, put the singular frequency at
// 10.0011 GHz (as a 32-bit value): the avoided band is 9.9511 … 10.0511 GHz.
std::string singular_band_coupler(const char* f1, const char* f2, const char* deltaf) {
  return description({"4", "0.02286", "0.009925", "0.0070", "0.0060", "0.0060", "0.010", "0.011", "0.0115", "0.0030",
                      "0.0045", f1, f2, deltaf});
}

class WholeRunTest : public WholeRun {};

// The X-band coupler of four branches, swept from 8.2 GHz in steps of 0.1 GHz.
CouplerDescription x_band() { return x_band_coupler(4); }

TEST_F(WholeRunTest, SweepAcrossTheSingularFrequencyInterpolatesTheBand) {
  PointLog log;
  observer = &log;
  const RunOutput out = run_on(singular_band_coupler("9.905", "10.105", "0.01"));
  ASSERT_EQ(out.status, 0) << out.errors;
  ASSERT_EQ(log.points.size(), 21u);
  for (std::size_t i = 0; i < 21; ++i) {
    EXPECT_NEAR(double(log.points[i].f), (9.905 + 0.01 * double(i)) * 1e9, 2e4) << i;
    EXPECT_EQ(log.points[i].interpolated, i >= 5 && i <= 14) << "point " << i + 1;
  }
  // 21 data records in each file, in order of frequency.
  const std::vector<std::string> lines = split_records(out.linear);
  const std::size_t first = lines.size() - 21;
  EXPECT_EQ(lines[first - 1], "");
  EXPECT_EQ(lines[first].substr(67), " .990500E+01");
  EXPECT_EQ(lines[first + 20].substr(67), " .101050E+02");
}

TEST_F(WholeRunTest, ResultFilesEndWithOneSeventyNineColumnRecordPerPoint) {
  const RunOutput out = run_on(singular_band_coupler("8.0", "12.0", "0.25"));  // 17 points
  ASSERT_EQ(out.status, 0) << out.errors;
  const std::regex data(R"( [ -]\.\d{4}E[+-]\d\d [ -]\.\d{4}E[+-]\d\d [ -]\.\d{4}E[+-]\d\d [ -]\.\d{4}E[+-]\d\d)"
                        R"( [ -]\.\d{4}E[+-]\d\d [ -]\.\d{4}E[+-]\d\d  \.\d{6}E[+-]\d\d)");
  for (const std::string* file : {&out.linear, &out.db}) {
    ASSERT_TRUE(file->ends_with("\r\n"));
    const std::vector<std::string> records = split_records(*file);
    // The header's title line, its empty record, then the data records to the end of the file.
    std::size_t header = 0;
    while (header < records.size() && records[header].find("freq.(GHz)") == std::string::npos) ++header;
    ASSERT_EQ(records.size(), header + 2 + 17);
    EXPECT_EQ(records[header + 1], "");
    for (std::size_t i = header + 2; i < records.size(); ++i) {
      EXPECT_EQ(records[i].size(), 79u) << records[i];
      EXPECT_TRUE(std::regex_match(records[i], data)) << records[i];
    }
  }
  // The linear magnitudes lie in [0, 1]; the dB file holds 20 log10 of the same values.
  const std::vector<std::string> lin = split_records(out.linear), db = split_records(out.db);
  for (std::size_t k = 1; k <= 17; ++k) {
    std::istringstream l(lin[lin.size() - k]), d(db[db.size() - k]);
    for (int column = 0; column < 4; ++column) {
      double m = 0, m_db = 0;
      l >> m;
      d >> m_db;
      EXPECT_LE(m, 1.0);
      if (m > 1e-3) {
        EXPECT_NEAR(m_db, 20.0 * std::log10(m), 0.01 + 20.0 * 0.00005 / m);
      }
    }
  }
  // The console ends with the data records, the closing message and the stop line.
  EXPECT_TRUE(out.console.ends_with(" .120000E+02\r\n\r\noutput data are contained in:\r\nVLMS.DAT (s-parameters in "
                                    "linear scale)\r\nVLMS_DB.DAT (s-parameters in dB)\r\n(phases are in degrees)\r\n"
                                    "Stop - Program terminated.\r\n\r\n"))
      << out.console;
}

TEST_F(WholeRunTest, ModeExactlyAtItsCutOffNamesTheFrequencyThatCannotBeComputed) {
  // With t = 14.001 mm the second electric-wall mode of the branch regions is exactly at its
  // cut-off at 12.5546875 GHz: (f/c)^2 - (1/2a)^2 equals (1/2t)^2 to the last bit.
  const RunOutput out = run_on(description({"2", "0.02286", "0.014001", "0.01016", "0.008", "0.010", "0.010",
                                            "0.003", "12.5546875", "12.5546875", "0.1"}));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.errors, "\r\nrun-time error M6103: MATH\r\n- floating-point error: division by zero while computing "
                        "the network at f = .125547E+02 GHz\r\n");
  EXPECT_TRUE(out.console.ends_with("freq.(GHz)\r\n\r\n")) << "no record holds a number that is not one";
}

// Computes a singular matrix at its third point.
class SingularAtThirdPoint : public NetworkModel {
 public:
  int points = 0;
  NetworkStatus compute(float, NetworkResult& out) override {
    out = {{0.6f, 0.0f}, {0.0f, 0.8f}, {0.6f, 0.0f}, {0.8f, 0.0f}, 0.0f};  // lossless halves
    if (++points < 3) return NetworkStatus::ok;
    ComplexMatrix zero{};
    return invert_complex(zero, 2) == MatrixStatus::singular ? NetworkStatus::singular_matrix : NetworkStatus::ok;
  }
};

TEST_F(WholeRunTest, SingularNetworkMatrixIsTheAnalysisEndWithThePointsBeforeIt) {
  SingularAtThirdPoint network;
  AnalysisOptions options;
  options.network = &network;
  const Analysis a = analyse(geometry_of(x_band()), band_of(x_band()), options);
  EXPECT_EQ(a.end, AnalysisEnd::singular_matrix);
  EXPECT_EQ(a.points.size(), 2u);
  const float second = static_cast<float>(double(8.2e9f) + double(1e8f));
  EXPECT_EQ(a.stop_f_hz, static_cast<float>(double(second) + double(1e8f)));
}

TEST_F(WholeRunTest, SingularNetworkMatrixStopsTheRunKeepingTheRecordsWritten) {
  SingularAtThirdPoint network;
  RunStores options;
  options.network = &network;
  write_file("vlmdat.dat", description({"4", "0.02286", "0.0150", "0.01016", "0.0080", "0.0075", "0.010", "0.011",
                                        "0.0115", "0.0030", "0.0045", "8.2", "12.4", "0.1"}));
  const CapturedRun run = capture_run([&](records::RecordEngine& engine) { analyse_coupler(engine, options); });
  EXPECT_EQ(run.status, 1) << "the sweep did not reach its end";
  EXPECT_EQ(run.errors, "matrice non invertibile\r\n");
  const std::vector<std::string> console = split_records(run.console);
  ASSERT_GE(console.size(), 5u);
  EXPECT_TRUE(console[console.size() - 4].ends_with(".830000E+01")) << "two data records";
  EXPECT_TRUE(console[console.size() - 5].ends_with(".820000E+01"));
  EXPECT_EQ(console[console.size() - 3], "matrice non invertibile");
  EXPECT_EQ(console[console.size() - 2], "Stop - Program terminated.");
  EXPECT_EQ(console.back(), "");
}

}  // namespace
}  // namespace velmor::testing
