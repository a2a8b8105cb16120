#pragma once
// A run with extra outputs: the legacy run on the description of a folder, with the Touchstone,
// CSV and plot files that the command line asks for written beside it. The legacy files and the
// console transcript are exactly those of a bare run on the same folder.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "coupler/core/parallel.hpp"
#include "coupler/core/engine.hpp"
#include "coupler/driver/point_report.hpp"
#include "coupler/output/reference_plane.hpp"
#include "coupler/export/touchstone_file.hpp"

namespace velmor::exports {

struct ExportRequest {
  std::string directory;  // folder of "vlmdat.dat" and the result files; empty: the current folder
  // How the files name the description (a --description run works on a copy in a scratch
  // folder); empty: the folder's vlmdat.dat.
  std::string description_name;
  std::string touchstone_path;  // empty: none of this output
  TouchstoneFormat touchstone_format = TouchstoneFormat::magnitude_angle;
  std::string csv_path;
  std::string plot_path;
  // Where the phases of the Touchstone and CSV files refer to (default: the port-section ends).
  output::ReferencePlane plane;
  // Files of the run named by other options (the description given with --description, the
  // result files it is run for), which no extra output may overwrite: path and how to name it.
  std::vector<std::pair<std::string, std::string>> protected_files;
  // A stop asked for from outside (an interrupt): the sweep ends at its next point.
  const core::Cancellation* cancel = nullptr;
  // The converged analysis to this tolerance on |S| in place of the legacy engine, if set.
  std::optional<double> accuracy;
  double max_density = 32.0;  // cap of the converged engine's mode density
  std::optional<core::WallLoss> wall_loss;  // lossy walls of the run to an accuracy; none: perfect conductors
  // The engine of the run to an accuracy (outliving the run); null: the converged engine.
  const core::Engine* engine = nullptr;
  int threads = 1;            // worker threads of the sweep
  // Told of the work as it goes, if set (a progress line): the legacy run's reported points, the
  // converged run's rungs and points.
  PointObserver* progress = nullptr;
  std::function<void(int rung, std::size_t points)> on_rung;
  std::function<void()> on_point;
  std::function<void()> on_sweep_end;

  // Nothing beyond the legacy run in the current folder.
  bool bare() const {
    return directory.empty() && touchstone_path.empty() && csv_path.empty() && plot_path.empty() && !accuracy;
  }
};

// Exit status of a command line that cannot be carried out: a wrong option, a folder that cannot
// be opened, an output file that cannot be created or that names one of the run's own files.
// Nothing has run then.
inline constexpr int USAGE_STATUS = 2;

class ExportObserver;

// What the extra output files hold after a run that ended before its last point, as said on
// standard error; empty after a complete run.
std::string early_end_note(const ExportObserver& observer, const std::vector<std::string>& files);

// Opens the folder and the output files (USAGE_STATUS if one cannot be used, before any run),
// runs, writes the plot, and says on `errors` what the extra outputs hold when the run ended
// before its last point. Returns the run's exit status, or 1 after a run that ended normally
// when an extra output could not be written.
int run_with_exports(const ExportRequest& request, std::ostream& errors);

}  // namespace velmor::exports
