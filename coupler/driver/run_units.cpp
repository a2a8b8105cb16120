#include "coupler/driver/run_units.hpp"

#include "coupler/driver/record_formats.hpp"

namespace velmor {

RunUnits open_run_units(records::RecordEngine& engine) {
  RunUnits units;
  units.engine = &engine;
  units.input = &engine.open_unit(INPUT_UNIT, "vlmdat.dat");
  units.db_results = &engine.open_unit(DB_RESULTS_UNIT, "vlms_db.dat");
  units.linear_results = &engine.open_unit(LINEAR_RESULTS_UNIT, "vlms.dat");
  return units;
}

void write_results(const RunUnits& units, const char* format, std::initializer_list<records::FieldValue> values) {
  if (units.db_results != nullptr) records::write_formatted(*units.db_results, format, values);
  if (units.linear_results != nullptr) records::write_formatted(*units.linear_results, format, values);
}

void write_everywhere(const RunUnits& units, const char* format, std::initializer_list<records::FieldValue> values) {
  records::write_formatted(units.console(), format, values);
  write_results(units, format, values);
}

void refuse(const RunUnits& units, const core::Refusal& refusal) {
  using core::RefusalReason;
  records::RecordUnit& con = units.console();
  switch (refusal.reason) {
    case RefusalReason::too_many_branches:
      records::write_formatted(con, formats::TOO_MANY_BRANCHES);
      break;
    case RefusalReason::too_few_branches:
      records::write_formatted(con, formats::TOO_FEW_BRANCHES);
      break;
    case RefusalReason::width_not_positive:
      records::write_formatted(con, formats::WIDTH_NOT_POSITIVE);
      break;
    case RefusalReason::height_t_not_positive:
      records::write_formatted(con, formats::HEIGHT_T_NOT_POSITIVE);
      break;
    case RefusalReason::height_not_positive:
      records::write_formatted(con, formats::HEIGHT_NOT_POSITIVE, {refusal.item});
      break;
    case RefusalReason::height_not_below_t:
      records::write_formatted(con, formats::HEIGHT_NOT_BELOW_T, {refusal.item});
      break;
    case RefusalReason::length_negative:
      records::write_formatted(con, formats::LENGTH_NEGATIVE, {refusal.item});
      break;
    case RefusalReason::branch_width_not_positive:
      records::write_formatted(con, formats::BRANCH_WIDTH_NOT_POSITIVE, {refusal.item});
      break;
    case RefusalReason::step_not_positive:
      records::write_formatted(con, formats::STEP_NOT_POSITIVE);
      break;
    case RefusalReason::below_cut_off:
      records::write_formatted(con, formats::BELOW_CUT_OFF);
      break;
    case RefusalReason::above_operative_band:
      records::write_formatted(con, formats::ABOVE_OPERATIVE_BAND);
      break;
    case RefusalReason::too_many_points:
      records::write_formatted(con, formats::TOO_MANY_POINTS);
      break;
    case RefusalReason::section_modes_out_of_range:
      records::write_formatted(con, formats::SECTION_MODES_OUT_OF_RANGE, {refusal.item, refusal.count});
      break;
    case RefusalReason::branch_modes_out_of_range:
      records::write_formatted(con, formats::BRANCH_MODES_OUT_OF_RANGE, {refusal.count});
      break;
    case RefusalReason::cell_modes_too_many:
      records::write_formatted(con, formats::CELL_MODES_TOO_MANY, {refusal.item, refusal.count});
      break;
  }
  units.engine->stop_run();
}

}  // namespace velmor
