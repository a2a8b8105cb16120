#pragma once
// The scattering-parameter report of one frequency point: magnitudes and phases of S11 … S14,
// one record to each result file and to the console.

#include <array>
#include <cstddef>
#include <vector>

#include "coupler/core/floating_point_faults.hpp"
#include "coupler/driver/run_units.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/sweep_plan.hpp"
#include "coupler/legacy/sweep_report.hpp"
#include "coupler/records/records.hpp"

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

// A point made ready for its records ahead of writing them: what it shows, the texts of its
// data records and the floating-point fault its values raised.
struct PreparedPoint {
  ReportedPoint shown;
  core::FloatingPointFault fault = core::FloatingPointFault::none;
  bool formed = false;         // the texts below are formed (else the records are formed when written)
  records::RecordText linear;  // "vlms.dat"
  records::RecordText db;      // the console and "vlms_db.dat"
};

// The first half of report_point, on any thread: the phases and magnitudes of the point (and
// for a reported one their decibels and its record texts), the fault from the flags of the
// calling thread as they stand after them. Reads nothing of the state but pi.
void prepare_point(const ReportState& state, const LegacyPoint& point, PreparedPoint& out);

// The second half, in plan order on one thread at a time: a fault in `prepared` ends the run with
// its report; an edge point is then left (it is not reported), every other point written to
// "vlms.dat", the console and "vlms_db.dat" and handed to the observer. A reported computed point
// that is not lossless gets a warning line on the error stream (the records are as always).
// Error: the run has ended (here or before; nothing is then written).
core::Status write_point(const ReportState& state, const LegacyPoint& point, const PreparedPoint& prepared);

// One point of the sweep, in plan order: its phases and magnitudes are formed, a floating-point
// fault among them ends the run with its report; an edge point is then left (it is not
// reported), every other point written to "vlms.dat", the console and "vlms_db.dat" and handed
// to the observer. A reported computed point that is not lossless gets a warning line on the
// error stream (the records are as always). Error: the run has ended.
core::Status report_point(const ReportState& state, const LegacyPoint& point);

// The records of a sweep as the analysis's sink: every point prepared by whichever thread of
// the sweep computed it and written in plan order, with the bytes report_point writes. Once the
// run has ended (a failed write, a fault, a stop) the sweep is told to stop.
class PointRecords : public PointSink {
 public:
  explicit PointRecords(const ReportState& state) : state_(state) {}
  void reserve_slots(std::size_t slots) override { prepared_.resize(slots); }
  void prepare(const LegacyPoint& point, std::size_t slot) override { prepare_point(state_, point, prepared_[slot]); }
  void on_point(const LegacyPoint& point, std::size_t slot) override {
    static_cast<void>(write_point(state_, point, prepared_[slot]));  // an end is kept by the engine
  }
  bool stopped() const override { return state_.units->engine->ended(); }

 protected:
  ~PointRecords() = default;

 private:
  const ReportState& state_;
  std::vector<PreparedPoint> prepared_;
};

}  // namespace velmor
