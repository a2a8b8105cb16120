#pragma once
// The legacy run: "vlmdat.dat" read and echoed, the description checked, the band swept and
// every point written to "vlms.dat", "vlms_db.dat" and the console.

#include <functional>
#include <string>
#include <variant>

#include "coupler/core/band.hpp"
#include "coupler/core/engine.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/legacy/coupler_description.hpp"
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
// threads: the calling thread and threads - 1 workers compute the points (the bytes written are
// the same for every count).
int run_analysis(const records::RunStreams& streams, PointObserver* observer, int threads = 1,
                 const core::Cancellation* cancel = nullptr);

// The body of that run, for a caller that frames the run itself (records::run_program). Error:
// the run ended before its end (a refusal, a failed read or write, a fault, an interrupt), with
// what ended it; the engine holds the exit status.
core::Status analyse_coupler(records::RecordEngine& engine, const RunStores& options);

// The converged analysis of the description in the run's folder. The run starts as the legacy
// run does (banner, figure, echo, the same refusals, except the legacy engine's limit of 15
// modes per guide), then sweeps the grid f1 + i * deltaf of the values as written (read in
// double), every point computed by the converged engine at one mode density for the whole sweep,
// raised until the largest estimated error of |S| is below the tolerance. The result files and
// the console keep the legacy layout with the converged values; the mode-count records give the
// converged counts of the branch regions and the port guide (I2: asterisks beyond 99). The
// density, the counts and the estimate go to the error stream.
// Exit status: 0 when the tolerance is reached, 1 when it is not within the density cap (the
// results of the densest run are still written) or when the run ends early.
struct ConvergedRequest {
  double tolerance = 1e-4;    // on |S|
  double max_density = 32.0;  // cap of the mode density, relative to the legacy rule
  int threads = 1;
  // The engine that sweeps, made by the caller from its registry (it must outlive the run); null:
  // the converged engine capped at max_density. Another engine's results go to the same files,
  // its refusal ends the run with its own message.
  const core::Engine* engine = nullptr;
  // Lossy walls for the converged engine made here (an engine given above is made with them).
  std::optional<core::WallLoss> wall_loss;
  // Told of the work as it goes (core::SweepSettings::on_pass, on_point), if set.
  std::function<void(int rung, std::size_t points)> on_rung;
  std::function<void()> on_point;
  std::function<void()> on_sweep_end;  // the sweep is done, before anything more is written
  const core::Cancellation* cancel = nullptr;  // an interrupt: the run stops at the next point
};
struct ConvergedOutcome {
  bool swept = false;             // the description was accepted and the band swept
  CouplerDescription description;  // as the legacy run reads it
  core::Geometry geometry;         // the values as written
  core::Band band;
  core::Sweep sweep;  // the engine's sweep: its points with their estimates, its method and resolution
  std::optional<core::WallLoss> wall_loss;  // the walls' metal; none: perfect conductors
};
int run_converged_analysis(const records::RunStreams& streams, const ConvergedRequest& request,
                           ConvergedOutcome& outcome);

// One line on lossy walls: the metal, then the range of the insertion loss
// -10 log10(|S13|^2 + |S14|^2) in dB and the largest dissipated power 1 - sum |S1j|^2 over the
// computed points.
std::string loss_summary(const core::WallLoss& walls, const std::vector<core::PointResult>& points);

// An error estimate in two significant digits, rounded up so as never to understate it:
// "3.2e-05".
std::string estimate_text(double estimate);

// The geometry and band of a description as written (the values read in double).
core::Geometry written_geometry(const CouplerDescription& d);
core::Band written_band(const CouplerDescription& d);

// A legacy description file read as a run reads it, for callers outside a run: the values as
// read (the 32-bit floats widened to double, the band in Hz), or why it cannot be used.
struct DescriptionFailure {
  std::string text;  // the failure report of the read, or the refusal's record, without line ends
};
struct ReadDescription {
  core::Geometry geometry;  // the 32-bit values the legacy engine holds, widened
  core::Band band;
  core::Geometry written_geometry;  // the values as written, read in double
  core::Band written_band;
};
// Reads `path` (nothing is written anywhere; no result file is opened). A description that
// reads but that the legacy engine refuses gives the refusal's text.
std::variant<ReadDescription, DescriptionFailure> read_description_file(const std::string& path);

}  // namespace velmor
