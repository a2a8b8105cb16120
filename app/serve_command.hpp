#pragma once
// velmor serve: the design page on this machine, served over HTTP with its JSON API.
//
//   velmor serve [--dir FOLDER] [--port P] [--bind ADDR] [--threads N]
//
// Listens on 127.0.0.1:8765 by default (--port 0: a free port), prints one line with the address
// and runs until SIGINT or SIGTERM, which cancel the running jobs and end it with 130 or 143.

namespace velmor::app {

// argv[0] is the command's own name ("serve"). Returns the exit status: 2 for a wrong option, 1
// when the address cannot be listened on, 128 + the signal's number after an interrupt.
int run_serve_command(int argc, char** argv);

}  // namespace velmor::app
