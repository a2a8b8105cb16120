#include "coupler/driver/description_checks.hpp"

#include <climits>
#include <cmath>

#include "coupler/driver/frequency_sweep.hpp"
#include "coupler/driver/record_formats.hpp"
#include "coupler/driver/run_units.hpp"

namespace velmor {
namespace {

// nint(v) = trunc(v + 0.5); values far beyond any usable mode count are held at a bound that
// still shows they are too large, instead of overflowing the integer.
int nint_bounded(double v) {
  constexpr double bound = 9999999.0;
  const double r = std::trunc(v + 0.5);
  if (r > bound) return static_cast<int>(bound);
  if (r < -bound) return static_cast<int>(-bound);
  return static_cast<int>(r);
}

}  // namespace

void check_geometry(const CouplerDescription& d) {
  if (d.branch_count < 1) refuse(formats::TOO_FEW_BRANCHES);
  if (!(d.a > 0.0f)) refuse(formats::WIDTH_NOT_POSITIVE);
  if (!(d.t > 0.0f)) refuse(formats::HEIGHT_T_NOT_POSITIVE);
  for (int i = 1; i <= d.section_count(); ++i) {
    if (!(d.b[i - 1] > 0.0f)) refuse(formats::HEIGHT_NOT_POSITIVE, {i});
    if (!(d.b[i - 1] < d.t)) refuse(formats::HEIGHT_NOT_BELOW_T, {i});
  }
  for (int i = 1; i <= d.section_count(); ++i) {
    if (d.l[i - 1] < 0.0f) refuse(formats::LENGTH_NEGATIVE, {i});
  }
  for (int i = 1; i <= d.width_count(); ++i) {
    if (!(d.h[i - 1] > 0.0f)) refuse(formats::BRANCH_WIDTH_NOT_POSITIVE, {i});
  }
  if (!(d.deltaf > 0.0f)) refuse(formats::STEP_NOT_POSITIVE);
}

void check_band(const FieldModel& fm, const CouplerDescription& d) {
  // The two cut-offs of the port guide's width, each rounded to 32 bits before it is compared.
  const float fc1 = static_cast<float>(double(fm.c) / (2.0 * double(d.a)));
  if (fc1 > d.f1_hz || fc1 > d.f2_hz) refuse(formats::BELOW_CUT_OFF);
  const float fc2 = static_cast<float>(double(fm.c) / double(d.a));
  if (fc2 < d.f1_hz || fc2 < d.f2_hz) refuse(formats::ABOVE_OPERATIVE_BAND);
}

void check_point_count(const CouplerDescription& d) {
  if (requested_points(d) > double(INT_MAX)) refuse(formats::TOO_MANY_POINTS);
}

ModeCounts derive_mode_counts(const CouplerDescription& d) {
  ModeCounts counts;
  const double b1 = d.b[0];
  const int port_modes = nint_bounded((b1 / double(d.a)) * 10.0);
  counts.section_modes[0] = port_modes;
  for (int i = 2; i <= d.section_count(); ++i) {
    counts.section_modes[i - 1] = nint_bounded(double(d.b[i - 1]) * port_modes / b1);
  }
  counts.branch_modes = nint_bounded((port_modes / b1) * double(d.t));
  return counts;
}

void check_mode_counts(const CouplerDescription& d, const ModeCounts& counts) {
  const int sections = d.section_count();
  for (int i = 1; i <= sections; ++i) {
    const int m = counts.section_modes[i - 1];
    if (m < 1 || m > MAX_MODES) refuse(formats::SECTION_MODES_OUT_OF_RANGE, {i, m});
  }
  if (counts.branch_modes < 1 || counts.branch_modes > MAX_MODES) {
    refuse(formats::BRANCH_MODES_OUT_OF_RANGE, {counts.branch_modes});
  }
  // Branch i joins sections i and i + 1; the centre branch of an odd count joins the centre
  // section to itself.
  for (int i = 1; i <= d.branch_count / 2; ++i) {
    const int together = counts.section_modes[i - 1] + counts.section_modes[i];
    if (together > MAX_MODES) refuse(formats::CELL_MODES_TOO_MANY, {i, together});
  }
  if (d.branch_count % 2 == 1) {
    const int together = 2 * counts.section_modes[sections - 1];
    if (together > MAX_MODES) refuse(formats::CELL_MODES_TOO_MANY, {d.width_count(), together});
  }
}

}  // namespace velmor
