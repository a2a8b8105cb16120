#pragma once
// The failure reports of a read that cannot deliver a value.

#include "coupler/records/number_scan.hpp"
#include "coupler/records/record_unit.hpp"

namespace velmor::records::detail {

// The file ends before a value is found; `inside_record`: at an end-of-file mark within the
// value's own record. The report ends the run: the read delivers nothing more.
void fail_end_of_file(const RecordUnit& unit, bool inside_record = false);

// A field's characters could not be taken as the value asked for; the report ends the run.
void fail_scan(const RecordUnit& unit, ScanResult result, bool integer_field);

}  // namespace velmor::records::detail
