#include "coupler/driver/frequency_sweep.hpp"

#include <climits>
#include <cmath>

#include "coupler/driver/record_formats.hpp"
#include "coupler/records/records.hpp"

namespace velmor {
namespace {

constexpr float POINT_COUNT_MARGIN = 1.0001f;  // 1.00010002 as a 32-bit float
constexpr float BAND_FRACTION = 0.005f;
constexpr float GHZ_PER_HZ = 1e-9f;

// Beyond this many steps an edge point is placed by one product instead of repeated sums
// (the same value up to rounding; only a step tiny against the band gets there).
constexpr double MAX_REPEATED_STEPS = 1.0e8;

// f + sign * n * deltaf, formed by adding n steps in double and rounding once.
float step_away(float f, double n, float deltaf, double sign) {
  double x = f;
  if (n > MAX_REPEATED_STEPS) return static_cast<float>(x + sign * n * double(deltaf));
  const double step = sign * double(deltaf);
  for (double k = 0; k < n; k += 1.0) x += step;
  return static_cast<float>(x);
}

bool inside_band(const SweepPlan& plan, float f) {
  return std::fabs(double(f) - double(plan.fs)) < double(plan.band_tolerance);
}

// Computes the network at f, naming the frequency in the report of a trap. A singular matrix
// ends the run with its console message and the orderly stop.
void compute_at(NetworkModel& network, float f, NetworkResult& result) {
  records::set_trap_context("while computing the network at f =", static_cast<float>(double(f) * double(GHZ_PER_HZ)),
                            " GHz");
  const NetworkStatus status = network.compute(f, result);
  records::clear_trap_context();
  if (status == NetworkStatus::singular_matrix) {
    records::write_formatted(records::console(), formats::SINGULAR_MATRIX);
    records::stop_run();
  }
}

}  // namespace

double requested_points(const CouplerDescription& d) {
  return std::trunc((double(d.f2_hz) - double(d.f1_hz)) / double(d.deltaf) + double(POINT_COUNT_MARGIN));
}

SweepPlan plan_sweep(const FieldModel& fm, const CouplerDescription& d) {
  SweepPlan plan;
  plan.f1_hz = d.f1_hz;
  plan.deltaf = d.deltaf;
  const double count = requested_points(d);
  plan.point_count = count < double(INT_MIN) ? INT_MIN : static_cast<int>(count);
  const double a = d.a, t = d.t;
  plan.fs = static_cast<float>(double(fm.c) * std::sqrt(1.0 / (a * a * 4.0) + 0.25 / (t * t * 4.0)));
  plan.band_tolerance = static_cast<float>(double(plan.fs) * double(BAND_FRACTION));
  return plan;
}

void sweep_band(const SweepPlan& plan, NetworkModel& network, ReportState& report) {
  const double fs = plan.fs;
  const double tolerance = plan.band_tolerance;
  float f = plan.f1_hz;
  int state = 0;
  int index = 1;
  int saved_index = 0;
  float saved_frequency = 0.0f;
  NetworkResult current;  // the last computed point, read again at skipped points

  for (;;) {
    if (state == 0 && inside_band(plan, f)) {
      // First point inside the band: compute the point just below it, the smallest whole
      // number of steps under this one.
      saved_index = index;
      saved_frequency = f;
      state = 1;
      index = 1;
      const double n = std::trunc((tolerance - fs + double(f)) / double(plan.deltaf) + 1.0);
      f = step_away(f, n, plan.deltaf, -1.0);
      compute_at(network, f, current);
    } else if (state == 1) {
      // The point just above the band: as many whole steps above the first point inside it
      // as the band is wide.
      const double n = std::trunc((tolerance / double(plan.deltaf)) * 2.0);
      f = n > 0 ? step_away(saved_frequency, n, plan.deltaf, 1.0) : saved_frequency;
      state = 2;
      compute_at(network, f, current);
    } else {
      if (state == 2) {
        f = saved_frequency;
        index = saved_index;
        state = 3;
      }
      if (!inside_band(plan, f)) compute_at(network, f, current);
    }

    report_point(report, current.e11, current.e12, current.m11, current.m12, f, current.port_wavelengths, state,
                 plan.fs, plan.band_tolerance);

    // The edge points are stored, not reported: the count applies to reported points only, so
    // that a sweep of one or two points still reports the points that start the detour.
    const bool reported = state == 0 || state == 3;
    if (reported && index >= plan.point_count) break;
    f = static_cast<float>(double(f) + double(plan.deltaf));
    ++index;
  }
}

}  // namespace velmor
