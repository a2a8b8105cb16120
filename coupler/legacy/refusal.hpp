#pragma once
// A description the legacy engine cannot handle, as a value: why, and which item it concerns.
// Its limits (eleven branches, 15 modes a guide) are the legacy engine's; no other engine knows them.

#include <string>

#include "coupler/core/error.hpp"

namespace velmor {

enum class RefusalReason {
  too_many_branches,          // N > 11
  too_few_branches,           // N < 1
  width_not_positive,         // a <= 0
  height_t_not_positive,      // t <= 0
  height_not_positive,        // b[item] <= 0
  height_not_below_t,         // b[item] >= t
  length_negative,            // l[item] < 0
  branch_width_not_positive,  // h[item] <= 0
  step_not_positive,          // the frequency step <= 0
  below_cut_off,              // f1 or f2 below c / (2a), the cut-off of the port guide
  above_operative_band,       // f1 or f2 above c / a, where its second mode starts
  too_many_points,            // more points than a 32-bit count numbers
  section_modes_out_of_range,  // section `item` would keep `count` modes, not 1 ... 15
  branch_modes_out_of_range,   // the branch regions would keep `count` modes, not 1 ... 15
  cell_modes_too_many,         // branch `item` joins sections with `count` > 15 modes in all
};

struct Refusal {
  RefusalReason reason = RefusalReason::too_many_branches;
  int item = 0;   // 1-based number of the section, length, width or branch concerned; 0: none
  int count = 0;  // the mode count concerned; 0: none
};

// One line saying what is refused, in plain words, e.g. "height B2 must be less than t".
std::string describe(const Refusal& refusal);

// The refusal as the libraries' error: ErrorCode::refused, the program's own console text
// ("ERROR: height B2 must be less than t") and the item concerned ("B2"; empty for none).
core::Error refusal_error(const Refusal& refusal);

}  // namespace velmor
