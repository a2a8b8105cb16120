/*
 * Turns a refusal value into a sentence for the user and into the error object handed on to
 * callers. The error's message is that same sentence behind a prefix, while its short item label
 * comes from a second switch over the reasons, so a new reason needs a case in both.
 */
#include "coupler/legacy/refusal.hpp"

namespace velmor {

std::string describe(const Refusal& r) {
  // Both numbers are converted up front, but only the reasons that carry them print them, so an
  // unset 0 stays out of the other sentences.
  const std::string item = std::to_string(r.item);
  const std::string count = std::to_string(r.count);
  switch (r.reason) {
    case RefusalReason::too_many_branches:
      // The limits in these texts are literals and have to be changed by hand together with
      // MAX_BRANCHES and MAX_MODES.
      return "branch number greater than 11";
    case RefusalReason::too_few_branches:
      return "branch number less than 1";
    case RefusalReason::width_not_positive:
      return "waveguide width a must be greater than 0";
    case RefusalReason::height_t_not_positive:
      return "height t must be greater than 0";
    case RefusalReason::height_not_positive:
      return "height B" + item + " must be greater than 0";
    case RefusalReason::height_not_below_t:
      return "height B" + item + " must be less than t";
    case RefusalReason::length_negative:
      return "length l" + item + " must not be negative";
    case RefusalReason::branch_width_not_positive:
      return "width h" + item + " must be greater than 0";
    case RefusalReason::step_not_positive:
      return "frequency step deltaf must be greater than 0";
    case RefusalReason::below_cut_off:
      return "waveguide is below cut-off";
    case RefusalReason::above_operative_band:
      return "waveguide is above operative band";
    case RefusalReason::too_many_points:
      return "the frequency step gives more than 2147483647 points";
    case RefusalReason::section_modes_out_of_range:
      return "main-line section " + item + " gets " + count + " modes (1 to 15 possible)";
    case RefusalReason::branch_modes_out_of_range:
      return "the branch regions get " + count + " modes (1 to 15 possible)";
    case RefusalReason::cell_modes_too_many:
      return "branch " + item + " joins sections with " + count + " modes in all (15 possible)";
  }
  // Reached only when the reason holds a value outside the enumerators.
  return "description refused";
}

core::Error refusal_error(const Refusal& r) {
  // The letter of the item and, for a height, length or width, its number.
  std::string item;
  bool numbered = false;
  switch (r.reason) {
    case RefusalReason::too_many_branches:
    case RefusalReason::too_few_branches: item = "N"; break;
    case RefusalReason::width_not_positive: item = "a"; break;
    case RefusalReason::height_t_not_positive: item = "t"; break;
    case RefusalReason::height_not_positive:
    case RefusalReason::height_not_below_t: item = "B", numbered = true; break;
    case RefusalReason::length_negative: item = "l", numbered = true; break;
    case RefusalReason::branch_width_not_positive: item = "h", numbered = true; break;
    case RefusalReason::step_not_positive: item = "deltaf"; break;
    case RefusalReason::below_cut_off:
    case RefusalReason::above_operative_band:
    case RefusalReason::too_many_points: item = "band"; break;
    // The section or branch number is left out of the label here and appears only in the message.
    case RefusalReason::section_modes_out_of_range:
    case RefusalReason::branch_modes_out_of_range:
    case RefusalReason::cell_modes_too_many: item = "modes"; break;
  }
  // Reason length_negative with item 3 gives the label "l3" and the message "ERROR: length l3 must
  // not be negative".
  if (numbered) item += std::to_string(r.item);
  return core::Error{core::ErrorCode::refused, "ERROR: " + describe(r), item};
}

}  // namespace velmor
