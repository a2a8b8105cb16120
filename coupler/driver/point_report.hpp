#pragma once
// The scattering-parameter report of one frequency point: S11 … S14 from the two symmetry
// cases, magnitudes and phases, one record to each result file and to the console. During the
// detour around the singular frequency the points at the band edges are stored instead, and the
// points inside the band are interpolated from them.

#include <array>

#include "coupler/driver/run_units.hpp"
#include "coupler/legacy/complex.hpp"

namespace velmor {

struct CouplerDescription;
struct ModeCounts;
struct SweepPlan;

// Real and imaginary parts of S11, S12, S13, S14, in this order.
using PointValues = std::array<float, 8>;

// A point as stored at an edge of the avoided band.
struct EdgeRecord {
  float f = 0.0f;
  PointValues values{};
  float port_wavelengths = 0.0f;
};

// Everything a reported point shows, for outputs beyond the result files.
struct ReportedPoint {
  float f = 0.0f;                    // Hz
  PointValues values{};              // S11 … S14, real and imaginary parts
  std::array<float, 4> magnitudes{};  // |S11| … |S14|
  std::array<float, 4> magnitudes_db{};
  float phase13 = 0.0f;              // degrees, referred to the outer ends of the port sections
  float phase14 = 0.0f;
  float port_wavelengths = 0.0f;
  bool interpolated = false;
};

class PointObserver {
 public:
  // Once per run, after the description has been read and accepted and before the first
  // point: the place to size storage for the points (nothing may be allocated during the sweep).
  virtual void on_sweep_start(const CouplerDescription&, const ModeCounts&, const SweepPlan&) {}
  virtual void on_point(const ReportedPoint& point) = 0;

 protected:
  ~PointObserver() = default;  // trivial: a floating-point trap may leave a run's frames unwound
};

struct ReportState {
  const RunUnits* units = nullptr;
  float pi = 3.1415927f;
  EdgeRecord lower;
  EdgeRecord upper;
  float weight = 0.0f;
  PointObserver* observer = nullptr;  // told of every written point, if set
};

// Magnitude in dB shown for a magnitude of exactly zero (20 log10 has no finite value there).
inline constexpr float ZERO_MAGNITUDE_DB = -999.9f;

// One point: e11, e12 (electric-wall case) and m11, m12 (magnetic-wall case) are the conjugated
// reflection and transmission of each case. With sweep_state 1 or 2 the point is stored as the
// lower or upper edge record; with sweep_state 3 inside the band it is interpolated (and
// port_wavelengths overwritten); otherwise it is written.
void report_point(ReportState& state, const Complex& e11, const Complex& e12, const Complex& m11, const Complex& m12,
                  float f, float& port_wavelengths, int sweep_state, float fs, float band_tolerance);

}  // namespace velmor
