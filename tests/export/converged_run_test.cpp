// velmor --accuracy: the converged engine behind the legacy result files, the Touchstone and CSV
// outputs in double precision with the estimate of the error, the exit status when the tolerance
// cannot be reached, and the grid of the values as written.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "coupler/driver/run_analysis.hpp"
#include "tests/export/export_fixture.hpp"

namespace velmor::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The data records of a result file: the lines after the column headers.
std::vector<std::array<double, 7>> data_records(const std::string& file) {
  std::vector<std::array<double, 7>> records;
  bool after_header = false;
  for (const std::string& line : lines_of(file)) {
    if (line.find("freq.(GHz)") != std::string::npos) {
      after_header = true;
      continue;
    }
    if (!after_header || line.size() != 79) continue;
    std::array<double, 7> r{};
    std::istringstream in(line);
    for (double& v : r) in >> v;
    records.push_back(r);
  }
  return records;
}

// The 4 x 4 matrices of a Touchstone file in RI form, one per frequency.
using Matrix = std::array<std::array<std::complex<double>, 4>, 4>;
std::vector<Matrix> touchstone_matrices(const std::string& file, std::vector<double>& f_ghz) {
  std::vector<double> numbers;
  for (const std::string& line : lines_of(file)) {
    if (line.empty() || line[0] == '!' || line[0] == '#') continue;
    std::istringstream in(line);
    for (double v; in >> v;) numbers.push_back(v);
  }
  std::vector<Matrix> matrices;
  for (std::size_t i = 0; i + 33 <= numbers.size(); i += 33) {
    f_ghz.push_back(numbers[i]);
    Matrix m;
    for (std::size_t k = 0; k < 16; ++k) m[k / 4][k % 4] = {numbers[i + 1 + 2 * k], numbers[i + 2 + 2 * k]};
    matrices.push_back(m);
  }
  return matrices;
}

class ConvergedRun : public ExportFixture {};

TEST_F(ConvergedRun, ResultFilesKeepTheLegacyLayoutWithConvergedValues) {
  std::filesystem::create_directories("bare");
  write_file("bare/vlmdat.dat", ABOVE_THE_BAND);
  ASSERT_EQ(run_velmor({}, "bare").status, 0);
  const std::string legacy = read_file("bare/vlms.dat");

  const ExportedRun run = run_in_folder(ABOVE_THE_BAND, {"--accuracy", "1e-2"});
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  EXPECT_NE(run.run.err.find("estimated error of |S|: "), std::string::npos) << run.run.err;
  // What the run used: the edge-conditioned functions (or, on a line without a step corner, the
  // mode density and counts).
  EXPECT_NE(run.run.err.find("converged analysis: "), std::string::npos) << run.run.err;

  // The banner, figure, echo and headers of vlms.dat are those of the legacy run.
  const std::string header_end = "freq.(GHz)";
  EXPECT_EQ(run.linear.substr(0, run.linear.find(header_end)), legacy.substr(0, legacy.find(header_end)));
  const auto converged = data_records(run.linear);
  const auto old = data_records(legacy);
  ASSERT_EQ(converged.size(), 11u);
  ASSERT_EQ(old.size(), converged.size());
  for (std::size_t i = 0; i < old.size(); ++i) {
    EXPECT_NEAR(converged[i][6], old[i][6], 1e-5) << "frequency of record " << i;
    // The two engines differ by the legacy engine's accuracy, a few 1e-3 in |S|.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(converged[i][k], old[i][k], 0.03) << "record " << i << ", S1" << k + 1;
    // Lossless: the four magnitudes carry the incident power.
    double power = 0.0;
    for (std::size_t k = 0; k < 4; ++k) power += converged[i][k] * converged[i][k];
    EXPECT_NEAR(power, 1.0, 5e-4) << "record " << i;  // four digits per magnitude in the records
  }
}

TEST_F(ConvergedRun, TouchstoneIsReciprocalAndLosslessWithinTheEstimateAndNamesIt) {
  const ExportedRun run =
      run_in_folder(ABOVE_THE_BAND, {"--accuracy", "1e-2", "--touchstone", "c.s4p", "--touchstone-format", "RI"});
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  // "! estimated error of |S|: d.de-XX", two significant digits.
  const std::string prefix = "! estimated error of |S|: ";
  const std::size_t at = run.touchstone.find(prefix);
  ASSERT_NE(at, std::string::npos) << run.touchstone;
  const std::string estimate = run.touchstone.substr(at + prefix.size(), run.touchstone.find('\n', at) - at - prefix.size());
  ASSERT_EQ(estimate.size(), 7u) << estimate;
  EXPECT_TRUE(std::isdigit(estimate[0]) && estimate[1] == '.' && std::isdigit(estimate[2]) && estimate[3] == 'e' &&
              (estimate[4] == '-' || estimate[4] == '+') && std::isdigit(estimate[5]) && std::isdigit(estimate[6]))
      << estimate;
  const double estimated_error = std::strtod(estimate.c_str(), nullptr);
  EXPECT_LE(estimated_error, 1e-2);

  std::vector<double> f_ghz;
  const std::vector<Matrix> matrices = touchstone_matrices(run.touchstone, f_ghz);
  ASSERT_EQ(matrices.size(), 11u);
  EXPECT_EQ(f_ghz.front(), 9.0);
  EXPECT_EQ(f_ghz.back(), 10.0);
  for (std::size_t n = 0; n < matrices.size(); ++n) {
    const Matrix& s = matrices[n];
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_LT(std::abs(s[i][j] - s[j][i]), 1e-12) << "reciprocity at " << f_ghz[n] << " GHz";
        std::complex<double> product = 0.0;
        for (std::size_t k = 0; k < 4; ++k) product += std::conj(s[k][i]) * s[k][j];
        // Lossless within the estimate: an extrapolated point is as lossless as it is exact.
        EXPECT_LT(std::abs(product - (i == j ? 1.0 : 0.0)), 4 * estimated_error + 1e-12)
            << "S^H S at " << f_ghz[n] << " GHz";
      }
    }
  }
}

TEST_F(ConvergedRun, EveryPointIsComputedThroughTheSingularFrequency) {
  const ExportedRun run = run_in_folder(ACROSS_THE_BAND, {"--accuracy", "1e-2", "--csv", "c.csv"});
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  std::vector<std::array<double, 5>> rows;  // frequency and the four magnitudes in dB
  // The header is the first line, so csv readers take the file as it is.
  EXPECT_EQ(lines_of(run.csv).front(),
            "frequency_GHz,S11_dB,S12_dB,S13_dB,S14_dB,S11_deg,S12_deg,S13_deg,S14_deg,point,estimated_error");
  for (const std::string& line : lines_of(run.csv)) {
    if (line.rfind("frequency", 0) == 0) continue;
    const std::size_t last = line.rfind(',');
    const std::size_t kind = line.rfind(',', last - 1);
    EXPECT_EQ(line.substr(kind + 1, last - kind - 1), "computed");
    const double estimate = std::stod(line.substr(last + 1));
    EXPECT_TRUE(estimate >= 0.0 && estimate <= 1e-2) << line;
    std::array<double, 5> r{};
    std::istringstream in(line);
    for (double& v : r) {
      in >> v;
      in.ignore(1);
    }
    rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 21u);
  EXPECT_EQ(rows.back()[0], 8.35);  // the stop on the grid is included
  // Smooth across the avoided band of the legacy engine: second differences of |S| in dB small.
  for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
    for (std::size_t k = 1; k <= 4; ++k) {
      EXPECT_LT(std::fabs(rows[i + 1][k] - 2 * rows[i][k] + rows[i - 1][k]), 0.05)
          << "S1" << k << " at " << rows[i][0] << " GHz";
    }
  }
}

TEST_F(ConvergedRun, ToleranceOutOfReachIsSaidAndEndsWithStatusOneWithTheResultsWritten) {
  const ExportedRun run =
      run_in_folder(ABOVE_THE_BAND, {"--accuracy", "1e-8", "--max-density", "1.5", "--touchstone", "c.s4p"});
  EXPECT_EQ(run.run.status, 1);
  EXPECT_NE(run.run.err.find("is not reached within the mode density cap"), std::string::npos) << run.run.err;
  EXPECT_NE(run.touchstone.find("NOT reached"), std::string::npos);
  EXPECT_EQ(data_records(run.linear).size(), 11u);
  EXPECT_NE(run.run.out.find("Stop - Program terminated."), std::string::npos);
}

TEST_F(ConvergedRun, ARefusedDescriptionIsRefusedAsInTheLegacyRun) {
  const std::string below_cut_off = x_band("6.0", "8.0", "0.1");
  std::filesystem::create_directories("bare");
  write_file("bare/vlmdat.dat", below_cut_off);
  const ProcessResult bare = run_velmor({}, "bare");
  const ExportedRun run = run_in_folder(below_cut_off, {"--accuracy", "1e-3"});
  EXPECT_EQ(run.run.status, bare.status);
  EXPECT_EQ(run.run.out, bare.out);
  EXPECT_EQ(run.linear, read_file("bare/vlms.dat"));
}

// Lossy walls: the Touchstone file is passive but not lossless, reciprocal still, and the CSV's
// two added columns are the insertion loss and the dissipated power of the same S-matrix.
TEST_F(ConvergedRun, LossyWallsGivePassiveFilesWithTheirLossColumns) {
  const ExportedRun run = run_in_folder(ABOVE_THE_BAND, {"--accuracy", "1e-3", "--metal", "brass", "--touchstone",
                                                        "c.s4p", "--touchstone-format", "RI", "--csv", "c.csv"});
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  EXPECT_NE(run.run.err.find("lossy walls, brass (2.564e+07 S/m): insertion loss"), std::string::npos) << run.run.err;
  EXPECT_NE(run.touchstone.find("! lossy walls, brass"), std::string::npos);
  std::vector<double> f_ghz;
  const std::vector<Matrix> matrices = touchstone_matrices(run.touchstone, f_ghz);
  const std::vector<std::string> rows = lines_of(run.csv);
  ASSERT_EQ(rows.front(), "frequency_GHz,S11_dB,S12_dB,S13_dB,S14_dB,S11_deg,S12_deg,S13_deg,S14_deg,point,"
                          "estimated_error,insertion_loss_dB,dissipated_power");
  ASSERT_EQ(matrices.size(), 11u);
  ASSERT_EQ(rows.size(), 12u);
  for (std::size_t n = 0; n < matrices.size(); ++n) {
    const Matrix& s = matrices[n];
    double out = 0.0;
    for (std::size_t j = 0; j < 4; ++j) out += std::norm(s[j][0]);
    EXPECT_GT(1.0 - out, 1e-5) << "loss at " << f_ghz[n] << " GHz";
    EXPECT_LT(1.0 - out, 1e-2) << "loss at " << f_ghz[n] << " GHz";
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t j = 0; j < 4; ++j) EXPECT_LT(std::abs(s[i][j] - s[j][i]), 1e-12);
    std::vector<double> fields;
    std::istringstream in(rows[n + 1]);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field == "computed" ? 0.0 : std::strtod(field.c_str(), nullptr));
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_NEAR(fields[11], -10.0 * std::log10(std::norm(s[2][0]) + std::norm(s[3][0])), 1e-9);
    EXPECT_NEAR(fields[12], 1.0 - out, 1e-12);
  }
}

TEST(EstimateText, TwoDigitsRoundedUp) {
  const std::pair<double, const char*> cases[] = {
      {3.2e-5, "3.2e-05"}, {3.21e-5, "3.3e-05"}, {9.96e-4, "1.0e-03"}, {1e-4, "1.0e-04"}, {0.0123, "1.3e-02"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(estimate_text(value), text) << value;
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

TEST_F(ConvergedRun, OutputsAreTheSameBytesForEveryThreadCount) {
  for (const bool converged : {false, true}) {
    std::string first_touchstone, first_linear;
    for (const char* threads : {"1", "3", "8"}) {
      std::vector<std::string> args{"--threads", threads, "--touchstone", "c.s4p"};
      if (converged) args.insert(args.end(), {"--accuracy", "1e-2"});
      const ExportedRun run = run_in_folder(ACROSS_THE_BAND, args);
      ASSERT_EQ(run.run.status, 0) << run.run.err;
      if (first_touchstone.empty()) {
        first_touchstone = run.touchstone;
        first_linear = run.linear;
        continue;
      }
      EXPECT_EQ(run.touchstone, first_touchstone) << threads << " threads, converged " << converged;
      EXPECT_EQ(run.linear, first_linear) << threads << " threads, converged " << converged;
    }
  }
}

// Every command answers --help with status 0 and a wrong use with status 2, through the one
// executable.
TEST_F(ConvergedRun, CommandsAreReachedThroughTheExecutable) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // in standard output (status 0) or standard error
  };
  const Case cases[] = {
      {{"design", "--help"}, 0, "--coupling"},
      {{"tolerance", "--help"}, 0, "--sigma"},
      {{"verify", "--help"}, 0, "--points"},
      {{"convert", "--help"}, 0, "converts"},
      {{"design", "--branches", "4"}, 2, "coupling"},
      {{"tolerance", "--samples", "10"}, 2, "sigma"},
      {{"verify", "--points", "-3"}, 2, "points"},
      {{"convert", "only_one"}, 2, "velmor convert IN OUT"},
      {{"--accuracy", "2"}, 2, "accuracy"},
      {{"--threads", "0"}, 2, "threads"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_velmor(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, c.status) << joined << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << joined << r.out << r.err;
  }
}

TEST_F(ConvergedRun, VerifyAgreesOnTheFourBranchCouplerAndWritesItsFiles) {
  std::filesystem::create_directories("coupler");
  write_file("coupler/vlmdat.dat", x_band("9.0", "10.0", "0.5"));
  const ProcessResult r = run_velmor({"verify", "--dir", "coupler", "--points", "3", "--accuracy", "1e-3"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("agree within"), std::string::npos) << r.out;
  EXPECT_TRUE(file_exists("coupler/verify.txt"));
  EXPECT_TRUE(file_exists("coupler/verify.svg"));
}

TEST_F(ConvergedRun, VerifyOnADesignFolderComparesOverTheBandItsRequirementsHoldOver) {
  // The design's sweep runs 9.7 ... 10.3 GHz; its requirements hold over 9.8 ... 10.2 GHz.
  std::filesystem::create_directories("design");
  write_file("design/vlmdat.dat", x_band("9.7", "10.3", "0.1"));
  ASSERT_EQ(run_velmor({"convert", "design/vlmdat.dat", "design/design.toml"}).status, 0);
  write_file("design/design.toml", read_file("design/design.toml") +
                                       "\n[requirements]\ncoupling = \"3 dB\"\nbalance = \"40 dB\"\n"
                                       "return_loss = \"1 dB\"\nisolation = \"1 dB\"\n"
                                       "band = [\"9.8 GHz\", \"10.2 GHz\"]\n");
  const ProcessResult r = run_velmor({"verify", "--dir", "design", "--points", "3", "--accuracy", "1e-3"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("points over the band 9.8 ... 10.2 GHz of the [requirements] of design/design.toml"),
            std::string::npos)
      << r.out;
  // The points compared: the band's edges and its middle, none of the sweep's margins.
  EXPECT_NE(r.out.find("\n  9.800000 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  10.000000 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  10.200000 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\n  9.700000 "), std::string::npos) << r.out;
}

TEST_F(ConvergedRun, ConvertThereAndBackGivesTheSameRecords) {
  std::filesystem::create_directories("coupler");
  write_file("coupler/vlmdat.dat", ABOVE_THE_BAND);
  ASSERT_EQ(run_velmor({}, "coupler").status, 0);
  ASSERT_EQ(run_velmor({"convert", "coupler/vlmdat.dat", "coupler.toml"}).status, 0);
  const ProcessResult named = run_velmor({"--description", "coupler.toml"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(read_file("vlms.dat"), read_file("coupler/vlms.dat"));
  EXPECT_EQ(read_file("vlms_db.dat"), read_file("coupler/vlms_db.dat"));
}

}  // namespace
}  // namespace velmor::testing
