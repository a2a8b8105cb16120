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

void check_ending(int status, const Harness& h) {
  const std::string errors = h.errors.contents();
  if (status == 0) {
    if (!errors.empty()) fail("an orderly stop writes nothing to the error stream", errors);
    const std::string console = h.console.contents();
    if (!ends_with(console, "\r\nStop - Program terminated.\r\n\r\n")) fail("the stop line ends the console", console);
  } else if (status == 1) {
    if (!starts_with(errors, "\r\nrun-time error ") || !ends_with(errors, "\r\n")) {
      fail("a failed run ends with a failure report", errors);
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
