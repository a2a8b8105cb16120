#pragma once

#include "coupler/records/run_control.hpp"

namespace velmor {

struct RunStores;
class PointObserver;

// One run of the program on "vlmdat.dat" in the current directory: reads and checks the
// coupler description, sweeps the band and writes "vlms.dat", "vlms_db.dat" and the console
// transcript. Returns the exit status (0 after the orderly stop, 1 after a failed read or
// write or a floating-point trap).
int run_analysis();

// The same run with the files opened in the folder streams.directory_fd and the transcript and
// failure reports sent to the streams given; observer, if set, is told of the start of the sweep
// and of every reported point. The observer is owned by the caller and outlives the run.
int run_analysis(const records::RunStreams& streams, PointObserver* observer);

// The body of that run, for a caller that frames the run itself (records::run_program) and
// owns its storage.
void analyse_coupler(RunStores& stores);

}  // namespace velmor
