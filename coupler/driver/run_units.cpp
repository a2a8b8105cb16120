/*
 * Opens a run's units and sends each formatted record on to the console, the two result files or
 * the error stream. open_run_units fills the RunUnits that the writers take; its result pointers
 * can stay null when opening stopped early, so write_results tests them. A failed write returns at
 * once and the destinations after it get nothing. refuse writes the refusal's record, adds the
 * notes on the records read, and only then stops the engine.
 */
#include "coupler/driver/run_units.hpp"

#include "coupler/core/file_names.hpp"
#include "coupler/driver/description_notes.hpp"
#include "coupler/driver/record_formats.hpp"

namespace velmor {

// The engine pointer is set first, so a caller can reach the console and the status even when
// nothing opened. open_unit yields a reference whether or not it succeeded, so a non-null pointer
// is no proof of an open file: the caller must ask the engine, above all after the third open,
// which is not tested here.
RunUnits open_run_units(records::RecordEngine& engine) {
  RunUnits units;
  units.engine = &engine;
  units.input = &engine.open_unit(INPUT_UNIT, core::file_names::legacy_description);
  if (engine.ended()) return units;
  units.db_results = &engine.open_unit(DB_RESULTS_UNIT, core::file_names::db_results);
  if (engine.ended()) return units;
  units.linear_results = &engine.open_unit(LINEAR_RESULTS_UNIT, core::file_names::linear_results);
  return units;
}

// Null files are skipped; with "vlms.dat" absent the engine's own status is the answer, so an
// ended run is still reported as an error.
core::Status write_results(const RunUnits& units, const char* format, std::initializer_list<records::FieldValue> values) {
  if (units.db_results != nullptr) {
    if (const core::Status s = records::write_formatted(*units.db_results, format, values); !s) return s;
  }
  if (units.linear_results != nullptr) return records::write_formatted(*units.linear_results, format, values);
  return units.engine->status();
}

core::Status write_everywhere(const RunUnits& units, const char* format,
                              std::initializer_list<records::FieldValue> values) {
  if (const core::Status s = records::write_formatted(units.console(), format, values); !s) return s;
  return write_results(units, format, values);
}

core::Status write_console_and_errors(const RunUnits& units, const char* format,
                                      std::initializer_list<records::FieldValue> values) {
  if (const core::Status s = records::write_formatted(units.console(), format, values); !s) return s;
  return records::write_formatted(units.engine->error_stream(), format, values);
}

namespace {

// The console record of a refusal: its format and the values it shows.
struct RefusalRecord {
  const char* format;
  // A selector, not a number of values: 3 passes one value, just as 1 does. It has to agree with
  // the fields of the format beside it.
  int values;  // 0: none; 1: the item; 2: the item and the count; 3: the count
};

RefusalRecord refusal_record(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::too_many_branches:
      return {formats::TOO_MANY_BRANCHES, 0};
    case RefusalReason::too_few_branches:
      return {formats::TOO_FEW_BRANCHES, 0};
    case RefusalReason::width_not_positive:
      return {formats::WIDTH_NOT_POSITIVE, 0};
    case RefusalReason::height_t_not_positive:
      return {formats::HEIGHT_T_NOT_POSITIVE, 0};
    case RefusalReason::height_not_positive:
      return {formats::HEIGHT_NOT_POSITIVE, 1};
    case RefusalReason::height_not_below_t:
      return {formats::HEIGHT_NOT_BELOW_T, 1};
    case RefusalReason::length_negative:
      return {formats::LENGTH_NEGATIVE, 1};
    case RefusalReason::branch_width_not_positive:
      return {formats::BRANCH_WIDTH_NOT_POSITIVE, 1};
    case RefusalReason::step_not_positive:
      return {formats::STEP_NOT_POSITIVE, 0};
    case RefusalReason::below_cut_off:
      return {formats::BELOW_CUT_OFF, 0};
    case RefusalReason::above_operative_band:
      return {formats::ABOVE_OPERATIVE_BAND, 0};
    case RefusalReason::too_many_points:
      return {formats::TOO_MANY_POINTS, 0};
    case RefusalReason::section_modes_out_of_range:
      return {formats::SECTION_MODES_OUT_OF_RANGE, 2};
    case RefusalReason::branch_modes_out_of_range:
      return {formats::BRANCH_MODES_OUT_OF_RANGE, 3};
    case RefusalReason::cell_modes_too_many:
      return {formats::CELL_MODES_TOO_MANY, 2};
  }
  // Reached only by a value outside the cases above; it needs no item or count.
  return {formats::TOO_MANY_BRANCHES, 0};
}

}  // namespace

core::Status refuse(const RunUnits& units, const Refusal& refusal) {
  const RefusalRecord r = refusal_record(refusal.reason);
  core::Status written;
  switch (r.values) {
    case 1:
      written = write_console_and_errors(units, r.format, {refusal.item});
      break;
    case 2:
      written = write_console_and_errors(units, r.format, {refusal.item, refusal.count});
      break;
    case 3:
      written = write_console_and_errors(units, r.format, {refusal.count});
      break;
    default:
      written = write_console_and_errors(units, r.format);
      break;
  }
  // The run already ended in the write, so that error is passed on and neither the notes nor the
  // refusal's own stop follow.
  if (!written) return written;
  // A refusal can come before the whole description is read, so the notes stop at the last record
  // read. Both pointers are optional; without either, the refusal stands alone.
  if (units.notes != nullptr && units.input != nullptr) {
    for (const std::string& note : units.notes->notes_up_to(last_record_read(*units.input))) {
      units.engine->error_line(note);
    }
  }
  // The stop comes last because it ends the run, and the record and notes must be out by then.
  return units.engine->stop_run(1, core::Error{core::ErrorCode::refused, describe(refusal), "", 0});
}

}  // namespace velmor
