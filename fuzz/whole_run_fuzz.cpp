// Whole runs on arbitrary descriptions: the bytes become "vlmdat.dat" in the fuzzing folder
// and the run goes through input, checks, sweep and report with its floating-point fault
// checks, as a real run does. Every run must end with the orderly stop or a failure report.
//
// A valid description may ask for millions of frequency points (a step of "001" reads as
// 1 kHz through the implied decimal place): legitimate, only slow, so the sweep of a fuzzed
// run ends after a few reported points.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "coupler/driver/run_analysis.hpp"
#include "coupler/driver/run_stores.hpp"
#include "coupler/records/run_control.hpp"
#include "fuzz/fuzz_folder.hpp"

namespace {

using velmor::fuzzing::fail;

constexpr int POINTS_PER_RUN = 24;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

struct Harness {
  velmor::fuzzing::FuzzFolder folder;
  velmor::fuzzing::MemoryFile console{"console"};
  velmor::fuzzing::MemoryFile errors{"errors"};
};

// Lines of warnings alone ("velmor: warning: ...", each ended with CR LF), or nothing.
bool only_warnings(const std::string& errors) {
  for (std::size_t at = 0; at < errors.size();) {
    const std::size_t end = errors.find("\r\n", at);
    if (end == std::string::npos || !starts_with(errors.substr(at, end - at), "velmor: warning: ")) return false;
    at = end + 2;
  }
  return true;
}

void check_ending(int status, const Harness& h) {
  const std::string errors = h.errors.contents();
  const std::string console = h.console.contents();
  const bool stopped = ends_with(console, "\r\nStop - Program terminated.\r\n\r\n");
  if (status == 0) {
    if (!only_warnings(errors)) fail("a complete run writes at most warnings to the error stream", errors);
    if (!stopped) fail("the stop line ends the console", console);
  } else if (status == 1) {
    // A failure report; or a run stopped before the end of its sweep (a refusal, a singular
    // matrix), its console record also on the error stream.
    const bool report = errors.find("\r\nrun-time error ") != std::string::npos;
    const bool early_stop = stopped && (errors.find("ERROR: ") != std::string::npos ||
                                        errors.find("matrice non invertibile") != std::string::npos);
    if (!(report || early_stop) || !ends_with(errors, "\r\n")) {
      fail("a failed run ends with a failure report, a stopped one with its reason", errors);
    }
  } else {
    fail("the exit status is 0 or 1", std::to_string(status));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Harness harness;
  harness.folder.write_file("vlmdat.dat", data, size);
  harness.console.clear();
  harness.errors.clear();

  const auto stores = std::make_unique<velmor::RunStores>();
  stores->max_points = POINTS_PER_RUN;
  velmor::records::RunStreams streams;
  streams.console_fd = harness.console.fd();
  streams.error_fd = harness.errors.fd();
  streams.directory_fd = harness.folder.fd();
  const int status = velmor::records::run_program([&](velmor::records::RecordEngine& engine) { velmor::analyse_coupler(engine, *stores); }, streams);

  check_ending(status, harness);
  harness.folder.remove_files({"vlmdat.dat", "vlms_db.dat", "vlms.dat"});
  return 0;
}
