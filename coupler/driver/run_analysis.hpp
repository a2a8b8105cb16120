#pragma once
// The legacy run: "vlmdat.dat" read and echoed, the description checked, the band swept and
// every point written to "vlms.dat", "vlms_db.dat" and the console.

#include <string>
#include <variant>

#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/records/run_control.hpp"

namespace velmor {

struct RunStores;
class PointObserver;

// One run of the program on "vlmdat.dat" in the current directory: reads and checks the
// coupler description, sweeps the band and writes "vlms.dat", "vlms_db.dat" and the console
// transcript. Returns the exit status (0 after the orderly stop, 1 after a failed read or
// write or a floating-point fault).
int run_analysis();

// The same run with the files opened in the folder streams.directory_fd and the transcript and
// failure reports sent to the streams given; observer, if set, is told of the start of the sweep
// and of every reported point. The observer is owned by the caller and outlives the run.
int run_analysis(const records::RunStreams& streams, PointObserver* observer);

// The body of that run, for a caller that frames the run itself (records::run_program).
void analyse_coupler(records::RecordEngine& engine, const RunStores& options);

// A legacy description file read as a run reads it, for callers outside a run: the values as
// read (the 32-bit floats widened to double, the band in Hz), or why it cannot be used.
struct DescriptionFailure {
  std::string text;  // the failure report of the read, or the refusal's record, without line ends
};
struct ReadDescription {
  core::Geometry geometry;
  core::Band band;
};
// Reads `path` (nothing is written anywhere; no result file is opened). A description that
// reads but that the legacy engine refuses gives the refusal's text.
std::variant<ReadDescription, DescriptionFailure> read_description_file(const std::string& path);

}  // namespace velmor
