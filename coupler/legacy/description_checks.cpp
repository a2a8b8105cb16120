/*
 * Refuses coupler descriptions that the fixed-size stores or the single-mode band cannot take, and
 * works out how many modes each guide keeps. The checks build on one another: the branch count is
 * bounded first because the later loops index arrays by it, and the geometry must hold before mode
 * counts are derived, since these divide by the width and the port height. The derived counts then
 * go to the mode check, which tests the guides one by one and then the sections that meet at a
 * branch.
 */
#include "coupler/legacy/description_checks.hpp"

#include <climits>
#include <cmath>

#include "coupler/legacy/sweep_plan.hpp"

namespace velmor {
namespace {


// nint(v) = trunc(v + 0.5); values far beyond any usable mode count are held at a bound that
// still shows they are too large, instead of overflowing the integer.
int nint_bounded(double v) {
  // The clamp comes before the cast because converting a double outside the range of int is
  // undefined. 2.5 becomes 3, and 1e12 becomes 9999999.
  constexpr double bound = 9999999.0;
  const double r = std::trunc(v + 0.5);
  if (r > bound) return static_cast<int>(bound);
  if (r < -bound) return static_cast<int>(-bound);
  return static_cast<int>(r);
}

}  // namespace

std::optional<Refusal> check_branch_count(const CouplerDescription& d) {
  if (d.branch_count > MAX_BRANCHES) return Refusal{RefusalReason::too_many_branches};
  return std::nullopt;
}

std::optional<Refusal> check_geometry(const CouplerDescription& d) {
  if (d.branch_count < 1) return Refusal{RefusalReason::too_few_branches};
  // The negated comparison also refuses a NaN, for which every ordered comparison is false.
  if (!(d.a > 0.0f)) return Refusal{RefusalReason::width_not_positive};
  if (!(d.t > 0.0f)) return Refusal{RefusalReason::height_t_not_positive};
  for (int i = 1; i <= d.section_count(); ++i) {
    if (!(d.b[i - 1] > 0.0f)) return Refusal{RefusalReason::height_not_positive, i};
    if (!(d.b[i - 1] < d.t)) return Refusal{RefusalReason::height_not_below_t, i};
  }
  for (int i = 1; i <= d.section_count(); ++i) {
    if (d.l[i - 1] < 0.0f) return Refusal{RefusalReason::length_negative, i};
  }
  for (int i = 1; i <= d.width_count(); ++i) {
    if (!(d.h[i - 1] > 0.0f)) return Refusal{RefusalReason::branch_width_not_positive, i};
  }
  if (!(d.deltaf > 0.0f)) return Refusal{RefusalReason::step_not_positive};
  return std::nullopt;
}

BandCheck check_band(const FieldModel& fm, const CouplerDescription& d) {
  // The two cut-offs of the port guide's width, each rounded to 32 bits before it is compared.
  BandCheck check;
  const float fc1 = static_cast<float>(double(fm.c) / (2.0 * double(d.a)));
  core::settle(fc1);
  check.fault = core::raised_floating_point_fault();
  // A fault returns with refusal empty, so a caller has to read fault before taking an empty
  // refusal as acceptance.
  if (check.fault != core::FloatingPointFault::none) return check;
  if (fc1 > d.f1_hz || fc1 > d.f2_hz) {
    check.refusal = Refusal{RefusalReason::below_cut_off};
    return check;
  }
  const float fc2 = static_cast<float>(double(fm.c) / double(d.a));
  core::settle(fc2);
  check.fault = core::raised_floating_point_fault();
  if (check.fault != core::FloatingPointFault::none) return check;
  if (fc2 < d.f1_hz || fc2 < d.f2_hz) check.refusal = Refusal{RefusalReason::above_operative_band};
  return check;
}

std::optional<Refusal> check_point_count(const CouplerDescription& d) {
  if (requested_points(d) > double(INT_MAX)) return Refusal{RefusalReason::too_many_points};
  return std::nullopt;
}

ModeCounts derive_mode_counts(const CouplerDescription& d) {
  ModeCounts counts;
  const double b1 = d.b[0];
  // Ten modes for a height equal to a: a = 0.02 and b1 = 0.01 give 5 port modes. The other guides
  // scale from this rounded count, so b2 = 0.006 gets 3 and t = 0.02 gets 10.
  const int port_modes = nint_bounded((b1 / double(d.a)) * 10.0);
  counts.section_modes[0] = port_modes;
  for (int i = 2; i <= d.section_count(); ++i) {
    counts.section_modes[i - 1] = nint_bounded(double(d.b[i - 1]) * port_modes / b1);
  }
  counts.branch_modes = nint_bounded((port_modes / b1) * double(d.t));
  return counts;
}

std::optional<Refusal> check_mode_counts(const CouplerDescription& d, const ModeCounts& counts) {
  const int sections = d.section_count();
  for (int i = 1; i <= sections; ++i) {
    const int m = counts.section_modes[i - 1];
    if (m < 1 || m > MAX_MODES) return Refusal{RefusalReason::section_modes_out_of_range, i, m};
  }
  if (counts.branch_modes < 1 || counts.branch_modes > MAX_MODES) {
    return Refusal{RefusalReason::branch_modes_out_of_range, 0, counts.branch_modes};
  }
  // Branch i joins sections i and i + 1; the centre branch of an odd count joins the centre
  // section to itself.
  for (int i = 1; i <= d.branch_count / 2; ++i) {
    const int together = counts.section_modes[i - 1] + counts.section_modes[i];
    if (together > MAX_MODES) return Refusal{RefusalReason::cell_modes_too_many, i, together};
  }
  if (d.branch_count % 2 == 1) {
    // For N = 5 the centre branch is number 3 and so is the centre section. That section can keep
    // at most 7 modes, since 2 * 8 = 16 exceeds 15.
    const int together = 2 * counts.section_modes[sections - 1];
    if (together > MAX_MODES) return Refusal{RefusalReason::cell_modes_too_many, d.width_count(), together};
  }
  return std::nullopt;
}

}  // namespace velmor
