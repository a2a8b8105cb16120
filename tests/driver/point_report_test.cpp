// The report of one point: combination of the two symmetry cases, phases, magnitudes in dB,
// the data records and their destinations.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "coupler/driver/phase_degrees.hpp"
#include "coupler/driver/point_report.hpp"
#include "coupler/records/records.hpp"
#include "tests/support/captured_run.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor {
namespace {

using testing::capture_run;
using testing::read_file;
using testing::ScratchDir;

constexpr float PI = 3.1415927f;

struct PhaseCase {
  float re, im, x;
  float expected;
  float tolerance;
};

TEST(PhaseDegrees, QuadrantsWrappingAndPortSectionCorrection) {
  const PhaseCase cases[] = {
      {-1.0f, 0.0f, 0.0f, 180.0f, 0.0f},          // exactly 180 stays
      {-1.0f, -0.001f, 0.0f, -179.94270f, 1e-4f},  // p = 180.057 is above 180
      {1.0f, -1.0f, 0.0f, -45.0f, 1e-5f},          // p = 315
      {1.0f, 1.0f, 0.0f, 45.0f, 1e-5f},
      {-1.0f, 1.0f, 0.0f, 135.0f, 1e-5f},
      {1.0f, 0.0f, 0.3f, 144.0f, 1e-4f},           // p = -216, k = 0, + 360
      {1.0f, 0.0f, 1.25f, 180.0f, 0.0f},           // p = -900, k = -2, -180 + 360
      {1.0f, 0.0f, 2.0f, 0.0f, 0.0f},              // whole turns vanish
      {0.0f, 1.0f, 0.0f, 90.0f, 1e-4f},            // the limits of the arc tangent at re = 0
      {0.0f, -1.0f, 0.0f, -90.0f, 1e-4f},
      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},              // zero itself
  };
  for (const PhaseCase& c : cases) {
    const float phase = phase_degrees(c.re, c.im, c.x, PI);
    EXPECT_NEAR(phase, c.expected, c.tolerance) << c.re << " + j" << c.im << ", x = " << c.x;
    EXPECT_GT(phase, -180.0f);
    EXPECT_LE(phase, 180.0f);
  }
}

class PointReport : public ::testing::Test {
 protected:
  ScratchDir dir;

  // Reports one computed point and returns the console transcript.
  std::string report(Complex e11, Complex e12, Complex m11, Complex m12, float f, float x = 0.0f) {
    return capture_run([&](records::RecordEngine& engine) {
             RunUnits units;
             units.engine = &engine;
             units.db_results = &engine.open_unit(2, "vlms_db.dat");
             units.linear_results = &engine.open_unit(3, "vlms.dat");
             ReportState state;
             state.units = &units;
             SweepReport sweep;
             report_point(state, sweep.report({f, PointKind::computed}, {e11, e12, m11, m12, x}));
           })
        .console;
  }
};

TEST_F(PointReport, OneRecordToEachDestinationWithMagnitudesPhasesAndFrequency) {
  // S11 = 0.1, S12 = 0, S13 = -j/sqrt(2) (|S13| = 0.7071, -3.01 dB, -90 degrees),
  // S14 = 1/sqrt(2) (0 degrees).
  const float r = 0.70710677f;
  const std::string console = report({0.1f, 0.0f}, {r, -r}, {0.1f, 0.0f}, {-r, -r}, 9.5e9f);
  EXPECT_EQ(read_file("vlms.dat"), "  .1000E+00  .0000E+00  .7071E+00  .7071E+00 -.9000E+02  .0000E+00  .950000E+01\r\n");
  EXPECT_EQ(read_file("vlms_db.dat"), " -.2000E+02 -.9999E+03 -.3010E+01 -.3010E+01 -.9000E+02  .0000E+00  .950000E+01\r\n");
  EXPECT_EQ(console, "-.2000E+02 -.9999E+03 -.3010E+01 -.3010E+01 -.9000E+02  .0000E+00  .950000E+01\r\n");
}

TEST_F(PointReport, EqualReflectionsAndOppositeTransmissionsCancelExactly) {
  // e11 = m11 and e12 = -m12: S12 = 0 and S13 = 0 exactly, shown at the floor of the dB scale.
  report({0.3f, -0.4f}, {0.6f, 0.2f}, {0.3f, -0.4f}, {-0.6f, -0.2f}, 1e10f);
  EXPECT_EQ(read_file("vlms.dat").substr(0, 44), "  .5000E+00  .0000E+00  .0000E+00  .6325E+00");
  EXPECT_EQ(read_file("vlms_db.dat").substr(0, 45), " -.6021E+01 -.9999E+03 -.9999E+03 -.3979E+01 ");
}

TEST_F(PointReport, UnitMagnitudeIsZeroDecibels) {
  report({1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}, 1e10f);  // S11 = S13 = 1
  EXPECT_EQ(read_file("vlms_db.dat").substr(0, 23), "  .0000E+00 -.9999E+03 ");
}

TEST_F(PointReport, EdgePointsAreStoredAndNotWritten) {
  LegacyPoint halfway;
  const std::string console = capture_run([&](records::RecordEngine& engine) {
                                RunUnits units;
                                units.engine = &engine;
                                units.db_results = &engine.open_unit(2, "vlms_db.dat");
                                units.linear_results = &engine.open_unit(3, "vlms.dat");
                                ReportState state;
                                state.units = &units;
                                SweepReport sweep;
                                report_point(state, sweep.report({9.9e9f, PointKind::lower_edge},
                                                                 {{0.2f, 0.0f}, {0.0f, 0.8f}, {0.0f, 0.2f}, {0.6f, 0.0f}, 0.25f}));
                                report_point(state, sweep.report({10.1e9f, PointKind::upper_edge},
                                                                 {{0.4f, 0.0f}, {0.0f, 0.6f}, {0.0f, 0.4f}, {0.8f, 0.0f}, 0.75f}));
                                // Halfway between the edges: every part and the port length halfway too.
                                halfway = sweep.report({10.0e9f, PointKind::interpolated}, {});
                                report_point(state, halfway);
                              }).console;
  EXPECT_FLOAT_EQ(halfway.port_wavelengths, 0.5f);
  EXPECT_FLOAT_EQ(halfway.values[0], 0.15f);
  EXPECT_FLOAT_EQ(halfway.values[1], 0.15f);
  // One record only, with S11 = (0.15, 0.15) halfway between (0.1, 0.1) and (0.2, 0.2).
  EXPECT_EQ(read_file("vlms.dat").substr(0, 12), "  .2121E+00 ");
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1);
}

}  // namespace
}  // namespace velmor
