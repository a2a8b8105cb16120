#pragma once
// The three files of a run and the destinations its records go to.

#include <initializer_list>

#include "coupler/core/error.hpp"
#include "coupler/legacy/refusal.hpp"
#include "coupler/records/records.hpp"

namespace velmor {

class DescriptionNotes;

struct RunUnits {
  records::RecordEngine* engine = nullptr;        // the run's record engine
  records::RecordUnit* input = nullptr;           // "vlmdat.dat"
  records::RecordUnit* db_results = nullptr;      // "vlms_db.dat", magnitudes in dB
  records::RecordUnit* linear_results = nullptr;  // "vlms.dat", linear magnitudes
  const DescriptionNotes* notes = nullptr;        // notes on the description's records, if set

  records::RecordUnit& console() const { return engine->console(); }
};

inline constexpr int INPUT_UNIT = 1;
inline constexpr int DB_RESULTS_UNIT = 2;
inline constexpr int LINEAR_RESULTS_UNIT = 3;

// Opens "vlmdat.dat", "vlms_db.dat" and "vlms.dat", in this order; the first that cannot be
// opened ends the run (engine.status() says so) and the others are not tried.
RunUnits open_run_units(records::RecordEngine& engine);

// Each of the following returns the run's status after it: an error once the run has ended.

// The same record to "vlms_db.dat" and then to "vlms.dat".
core::Status write_results(const RunUnits& units, const char* format, std::initializer_list<records::FieldValue> values = {});

// The same record to the console, then to "vlms_db.dat", then to "vlms.dat".
core::Status write_everywhere(const RunUnits& units, const char* format,
                              std::initializer_list<records::FieldValue> values = {});

// The refusal's console record, the same text on the error stream followed by the notes on the
// records read (one line each, "- ..."), and the orderly stop with exit status 1 (the run did not
// reach the end of its sweep). The error: ErrorCode::refused with the refusal's text.
core::Status refuse(const RunUnits& units, const Refusal& refusal);

// A record to the console and the same text to the error stream.
core::Status write_console_and_errors(const RunUnits& units, const char* format,
                                      std::initializer_list<records::FieldValue> values = {});

}  // namespace velmor
