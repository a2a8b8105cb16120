#pragma once
// What the legacy engine can handle: the checks on a description and the mode counts it leads
// to. Each check gives the first refusal it finds, or none.

#include <optional>

#include "coupler/core/floating_point_faults.hpp"
#include "coupler/legacy/refusal.hpp"
#include "coupler/legacy/coupler_description.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor {

// N > 11: the stores hold at most eleven branches.
std::optional<Refusal> check_branch_count(const CouplerDescription& d);

// At least one branch, positive guide dimensions with every main-line section lower than the
// branch regions, no negative length, a positive frequency step.
std::optional<Refusal> check_geometry(const CouplerDescription& d);

// The band lies in the single-mode range of the port guide: c/(2a) <= f1, f2 <= c/a (Hz). Each
// cut-off is rounded to 32 bits and tested for a floating-point fault before it is compared, so
// that an overflow is reported as such and not as a refusal.
struct BandCheck {
  core::FloatingPointFault fault = core::FloatingPointFault::none;
  std::optional<Refusal> refusal;
};
BandCheck check_band(const FieldModel& fm, const CouplerDescription& d);

// The band holds at most as many points as a 32-bit count can number.
std::optional<Refusal> check_point_count(const CouplerDescription& d);

// Modes kept in each main-line section and in the branch regions, at the port guide's
// density of section_modes[1] / b[1] modes per metre of height.
ModeCounts derive_mode_counts(const CouplerDescription& d);

// Every guide keeps 1 to MAX_MODES modes, and the two sides of every branch cell fit one
// MAX_MODES-square block together.
std::optional<Refusal> check_mode_counts(const CouplerDescription& d, const ModeCounts& counts);

}  // namespace velmor
