#pragma once
// The scattering-parameter report of one frequency point: magnitudes and phases of S11 … S14,
// one record to each result file and to the console.

#include <array>

#include "coupler/driver/run_units.hpp"
#include "coupler/legacy/sweep_plan.hpp"
#include "coupler/legacy/sweep_report.hpp"

namespace velmor {

struct CouplerDescription;
struct ModeCounts;

// Everything a reported point shows, for outputs beyond the result files.
struct ReportedPoint {
  float f = 0.0f;                     // Hz
  PointValues values{};               // S11 … S14, real and imaginary parts
  std::array<float, 4> magnitudes{};  // |S11| … |S14|
  std::array<float, 4> magnitudes_db{};
  float phase13 = 0.0f;  // degrees, referred to the outer ends of the port sections
  float phase14 = 0.0f;
  float port_wavelengths = 0.0f;
  bool interpolated = false;
  // The larger departure of the two half structures from losslessness (0 when interpolated),
  // and whether it is above POWER_ERROR_LIMIT: the values of the point are then unreliable.
  double power_error = 0.0;
  bool not_lossless = false;
};

class PointObserver {
 public:
  // Once per run, after the description has been read and accepted and before the first
  // point: the place to size storage for the points (nothing may be allocated during the sweep).
  virtual void on_sweep_start(const CouplerDescription&, const ModeCounts&, const SweepPlan&) {}
  virtual void on_point(const ReportedPoint& point) = 0;

 protected:
  ~PointObserver() = default;
};

struct ReportState {
  const RunUnits* units = nullptr;
  float pi = 3.1415927f;
  PointObserver* observer = nullptr;  // told of every written point, if set
  // The coupler, for the likely cause of a point that is not lossless (no warning when null).
  const CouplerDescription* description = nullptr;
  const ModeCounts* counts = nullptr;
  float c = 0.0f;  // m/s
};

// Magnitude in dB shown for a magnitude of exactly zero (20 log10 has no finite value there).
inline constexpr float ZERO_MAGNITUDE_DB = -999.9f;

// One point of the sweep, in plan order: its phases and magnitudes are formed, a floating-point
// fault among them ends the run with its report; an edge point is then left (it is not
// reported), every other point written to "vlms.dat", the console and "vlms_db.dat" and handed
// to the observer. A reported computed point that is not lossless gets a warning line on the
// error stream (the records are as always).
void report_point(const ReportState& state, const LegacyPoint& point);

}  // namespace velmor
