#include "coupler/driver/run_units.hpp"

namespace velmor {

RunUnits open_run_units() {
  RunUnits units;
  units.input = &records::open_unit(INPUT_UNIT, "vlmdat.dat");
  units.db_results = &records::open_unit(DB_RESULTS_UNIT, "vlms_db.dat");
  units.linear_results = &records::open_unit(LINEAR_RESULTS_UNIT, "vlms.dat");
  return units;
}

void write_results(const RunUnits& units, const char* format, std::initializer_list<records::FieldValue> values) {
  records::write_formatted(*units.db_results, format, values);
  records::write_formatted(*units.linear_results, format, values);
}

void write_everywhere(const RunUnits& units, const char* format, std::initializer_list<records::FieldValue> values) {
  records::write_formatted(records::console(), format, values);
  write_results(units, format, values);
}

void refuse(const char* format, std::initializer_list<records::FieldValue> values) {
  records::write_formatted(records::console(), format, values);
  records::stop_run();
}

}  // namespace velmor
