/*
 * Turns one sweep point into phases, magnitudes and decibels, then into one data record for each
 * result file and the console. prepare_point does the arithmetic and may run on a worker thread,
 * leaving its results and any floating-point fault in a PreparedPoint; write_point then does the
 * output and must be called in plan order. report_point runs both in turn on the calling thread.
 */
#include "coupler/driver/point_report.hpp"

#include <cmath>

#include "coupler/driver/phase_degrees.hpp"
#include "coupler/driver/power_balance.hpp"
#include "coupler/driver/record_formats.hpp"

namespace velmor {
namespace {

// The squares are formed in double, so parts too small to square as floats still count: 1e-30
// squared is 1e-60, which a float would lose to zero.
float magnitude(float re, float im) { return static_cast<float>(std::sqrt(double(re) * re + double(im) * im)); }

float decibels(float magnitude) {
  // log10(0) is minus infinity and raises the divide-by-zero flag, which prepare_point would then
  // take for a fault; 0.1 gives -20 dB.
  if (magnitude == 0.0f) return ZERO_MAGNITUDE_DB;
  return static_cast<float>(20.0 * std::log10(double(magnitude)));
}

// The data record of "vlms.dat" and that of the console and "vlms_db.dat".
bool form_records(const ReportedPoint& p, PreparedPoint& out) {
  const float f_ghz = to_ghz(p.f);
  const auto& m = p.magnitudes;
  const auto& db = p.magnitudes_db;
  return records::format_record(out.linear, formats::DATA_RECORD, {m[0], m[1], m[2], m[3], p.phase13, p.phase14, f_ghz}) &&
         records::format_record(out.db, formats::DATA_RECORD, {db[0], db[1], db[2], db[3], p.phase13, p.phase14, f_ghz});
}

core::Status write_records(const ReportState& state, const PreparedPoint& prepared) {
  const RunUnits& units = *state.units;
  // Texts formed ahead are written as they are; otherwise the same values are formatted below, for
  // the same units in the same order. The first failed write leaves the later units without this
  // point.
  if (prepared.formed) {
    if (core::Status s = records::write_record(*units.linear_results, prepared.linear); !s) return s;
    for (records::RecordUnit* unit : {&units.console(), units.db_results}) {
      if (core::Status s = records::write_record(*unit, prepared.db); !s) return s;
    }
    return {};
  }
  const ReportedPoint& p = prepared.shown;
  const float f_ghz = to_ghz(p.f);
  const auto& m = p.magnitudes;
  if (core::Status s = records::write_formatted(*units.linear_results, formats::DATA_RECORD,
                                                {m[0], m[1], m[2], m[3], p.phase13, p.phase14, f_ghz});
      !s)
    return s;
  const auto& db = p.magnitudes_db;
  for (records::RecordUnit* unit : {&units.console(), units.db_results}) {
    if (core::Status s = records::write_formatted(*unit, formats::DATA_RECORD,
                                                  {db[0], db[1], db[2], db[3], p.phase13, p.phase14, f_ghz});
        !s)
      return s;
  }
  return {};
}

}  // namespace

void prepare_point(const ReportState& state, const LegacyPoint& point, PreparedPoint& out) {
  ReportedPoint& p = out.shown;
  // A slot can still hold an earlier point, so its values are reset; clearing formed keeps the old
  // texts from being written.
  p = ReportedPoint{};
  p.f = point.f;
  p.interpolated = point.kind == PointKind::interpolated;
  p.values = point.values;
  p.port_wavelengths = point.port_wavelengths;
  out.formed = false;

  p.phase13 = phase_degrees(p.values[4], p.values[5], p.port_wavelengths, state.pi);
  p.phase14 = phase_degrees(p.values[6], p.values[7], p.port_wavelengths, state.pi);
  for (std::size_t k = 0; k < 4; ++k) p.magnitudes[k] = magnitude(p.values[2 * k], p.values[2 * k + 1]);
  // An edge point gets no decibels or texts, but its fault is still kept, and write_point ends the
  // run on it.
  if (!is_reported(point.kind)) {
    core::settle(p);
    out.fault = core::raised_floating_point_fault();
    return;
  }

  // One test covers the phases, the magnitudes and their decibels: no decision lies between.
  for (std::size_t k = 0; k < 4; ++k) p.magnitudes_db[k] = decibels(p.magnitudes[k]);
  core::settle(p);
  out.fault = core::raised_floating_point_fault();
  if (out.fault != core::FloatingPointFault::none) return;
  p.power_error = power_error(point);
  p.not_lossless = not_lossless(point);
  out.formed = form_records(p, out);
}

core::Status write_point(const ReportState& state, const LegacyPoint& point, const PreparedPoint& prepared) {
  records::RecordEngine& engine = *state.units->engine;
  if (engine.ended()) return engine.status();
  if (prepared.fault != core::FloatingPointFault::none) return engine.fail_floating_point(prepared.fault);
  if (!is_reported(point.kind)) return {};
  if (core::Status s = write_records(state, prepared); !s) return s;
  if (prepared.shown.not_lossless && state.description != nullptr && state.counts != nullptr) {
    engine.warning_line(power_warning(*state.description, *state.counts, state.c, point));
  }
  // Told last, so it sees just the points whose records were all written.
  if (state.observer != nullptr) state.observer->on_point(prepared.shown);
  return {};
}

core::Status report_point(const ReportState& state, const LegacyPoint& point) {
  PreparedPoint prepared;
  prepare_point(state, point, prepared);
  return write_point(state, point, prepared);
}

}  // namespace velmor
