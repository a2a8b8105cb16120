#pragma once

namespace velmor {

struct RunStores;

// One run of the program on "vlmdat.dat" in the current directory: reads and checks the
// coupler description, sweeps the band and writes "vlms.dat", "vlms_db.dat" and the console
// transcript. Returns the exit status (0 after the orderly stop, 1 after a failed read or
// write or a floating-point trap).
int run_analysis();

// The body of that run, for a caller that frames the run itself (records::run_program) and
// owns its storage.
void analyse_coupler(RunStores& stores);

}  // namespace velmor
