#include "coupler/records/read_errors.hpp"

#include "coupler/records/record_engine.hpp"

namespace velmor::records::detail {

void fail_end_of_file(const RecordUnit& unit) {
  unit.engine->fail_run(6501, "READ", unit.name, "end of file encountered before a value");
}

void fail_scan(const RecordUnit& unit, ScanResult result, bool integer_field) {
  switch (result) {
    case ScanResult::integer_overflow:
      unit.engine->fail_run(6100, "READ", unit.name, "integer value beyond the 32-bit range");
    case ScanResult::double_overflow:
      unit.engine->fail_run(6102, "READ", unit.name, "real value beyond the range of double precision");
    case ScanResult::float_overflow:
      unit.engine->fail_run(6104, "READ", unit.name, "real value beyond the range of single precision");
    case ScanResult::invalid:
    case ScanResult::ok:
      break;
  }
  if (integer_field) unit.engine->fail_run(6101, "READ", unit.name, "invalid integer: a character other than a sign, digits or blanks");
  unit.engine->fail_run(6103, "READ", unit.name, "invalid real: the characters do not form a number");
}

}  // namespace velmor::records::detail
