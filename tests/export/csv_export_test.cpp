// The CSV file of a run: one header line and one row per reported point, with the values of the
// result records and the same phases as the Touchstone file.

#include <cmath>
#include <string>

#include "tests/export/export_fixture.hpp"
#include "tests/export/exported_files.hpp"

namespace velmor::testing {
namespace {

class CsvExport : public ExportFixture {};

double cell(const std::vector<std::string>& row, std::size_t i) { return std::stod(row.at(i)); }

TEST_F(CsvExport, RowsCarryTheRecordsTheTouchstonePhasesAndHowEachPointWasObtained) {
  const ExportedRun run = run_in_folder(ACROSS_THE_BAND, {"--csv", "coupler.csv", "--touchstone", "coupler.s4p"});
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  const CsvFile csv = read_csv(run.csv);
  EXPECT_EQ(csv.header, "frequency_GHz,S11_dB,S12_dB,S13_dB,S14_dB,S11_deg,S12_deg,S13_deg,S14_deg,point,estimated_error");
  const auto db = read_data_records(run.db);
  const TouchstoneFile touchstone = read_touchstone(run.touchstone);
  ASSERT_EQ(csv.rows.size(), db.size());
  ASSERT_EQ(touchstone.points.size(), db.size());
  int interpolated = 0;
  for (std::size_t i = 0; i < db.size(); ++i) {
    const auto& row = csv.rows[i];
    ASSERT_EQ(row.size(), 11u) << i;
    EXPECT_EQ(row[10], "") << "the legacy engine gives no estimate of its error";
    EXPECT_LE(std::fabs(cell(row, 0) - db[i].f_ghz.value), db[i].f_ghz.half_unit + 1e-6) << i;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_LE(std::fabs(cell(row, 1 + k) - db[i].magnitudes[k].value), db[i].magnitudes[k].half_unit + 1e-6) << i;
    }
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_LE(std::fabs(angle_difference(cell(row, 7 + k), db[i].phases[k].value)), db[i].phases[k].half_unit + 1e-5)
          << i;
    }
    // The Touchstone file (MA) holds the same magnitudes and phases, S11 and S12 included.
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string& pair = touchstone.points[i].text[0][k];
      EXPECT_EQ(pair.substr(pair.find(' ') + 1), row[5 + k]) << i << " S1" << k + 1;
    }
    EXPECT_EQ(row[9], in_avoided_band(cell(row, 0)) ? "interpolated" : "computed") << cell(row, 0);
    interpolated += row[9] == "interpolated";
  }
  EXPECT_EQ(interpolated, 8);
}

}  // namespace
}  // namespace velmor::testing
