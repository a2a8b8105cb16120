#pragma once
// The three files of a run and the destinations its records go to.

#include <initializer_list>

#include "coupler/records/records.hpp"

namespace velmor {

struct RunUnits {
  records::RecordUnit* input = nullptr;        // "vlmdat.dat"
  records::RecordUnit* db_results = nullptr;   // "vlms_db.dat", magnitudes in dB
  records::RecordUnit* linear_results = nullptr;  // "vlms.dat", linear magnitudes
};

inline constexpr int INPUT_UNIT = 1;
inline constexpr int DB_RESULTS_UNIT = 2;
inline constexpr int LINEAR_RESULTS_UNIT = 3;

// Opens "vlmdat.dat", "vlms_db.dat" and "vlms.dat", in this order.
RunUnits open_run_units();

// The same record to "vlms_db.dat" and then to "vlms.dat".
void write_results(const RunUnits& units, const char* format, std::initializer_list<records::FieldValue> values = {});

// The same record to the console, then to "vlms_db.dat", then to "vlms.dat".
void write_everywhere(const RunUnits& units, const char* format,
                      std::initializer_list<records::FieldValue> values = {});

// One record to the console and the orderly stop.
[[noreturn]] void refuse(const char* format, std::initializer_list<records::FieldValue> values = {});

}  // namespace velmor
