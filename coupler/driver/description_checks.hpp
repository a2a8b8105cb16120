#pragma once
// What the analysis can handle: the checks on a description once it has been read and
// echoed, and the mode counts it leads to. A description that fails a check ends the run
// with one console record and the orderly stop.

#include "coupler/legacy/coupler_description.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor {

// At least one branch, positive guide dimensions with every main-line section lower than the
// branch regions, no negative length, a positive frequency step.
void check_geometry(const CouplerDescription& d);

// The band lies in the single-mode range of the port guide: c/(2a) <= f1, f2 <= c/a.
void check_band(const FieldModel& fm, const CouplerDescription& d);

// The band holds at most as many points as a 32-bit count can number.
void check_point_count(const CouplerDescription& d);

// Modes kept in each main-line section and in the branch regions, at the port guide's
// density of section_modes[1] / b[1] modes per metre of height.
ModeCounts derive_mode_counts(const CouplerDescription& d);

// Every guide keeps 1 to MAX_MODES modes, and the two sides of every branch cell fit one
// MAX_MODES-square block together.
void check_mode_counts(const CouplerDescription& d, const ModeCounts& counts);

}  // namespace velmor
