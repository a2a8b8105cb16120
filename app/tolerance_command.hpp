#pragma once
// velmor tolerance: the yield of a described coupler under machining errors, with the report
// on standard output and tolerance.txt, tolerance.csv and tolerance.svg beside the description.
//
//   velmor tolerance (--sigma MM | --uniform MM) [--samples K] [--seed S] [--coupling DB]
//                    [--balance DB] [--return-loss DB] [--isolation DB] [--band F1:F2]
//                    [--accuracy TOL] [--threads N] [--dir FOLDER | --description FILE]
//
// On a design folder the requirements and the band are those its design.toml carries (the options
// given override them one by one, and the report says so); a nominal design that fails them is
// warned of on err.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "coupler/core/band.hpp"
#include "coupler/core/file_names.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/core/wall_loss.hpp"
#include "coupler/tolerance/engine_evaluator.hpp"

namespace velmor::app {

inline constexpr const char* DESCRIPTION_FILE = core::file_names::legacy_description;

struct DescriptionRead {
  core::Geometry quarter;
  core::Band band;
  std::string failure;  // empty when the description was read
  bool beyond_limit = false;  // the failure is a request beyond the program's limits (a grid too fine)
};

// A reading failure as a command says it: named after its file once (a named description's
// reader names the file and the line itself, the legacy reader the record only).
inline std::string failure_of_file(const std::filesystem::path& path, const std::string& failure) {
  const std::string name = path.string();
  if (failure.rfind(name + ",", 0) == 0 || failure.rfind(name + ":", 0) == 0) return failure;
  return name + ": " + failure;
}

// The default engine of the samples: the converged engine over the whole line of the quarter
// (tolerance::engine_evaluator: without accuracy, the mode counts of four times the legacy
// density for the nominal design, frozen).
core::Expected<tolerance::SampleEvaluator> converged_sample_engine(const core::Geometry& nominal,
                                                                  std::optional<double> accuracy);
// The same on lossy walls (none: perfect conductors).
core::Expected<tolerance::SampleEvaluator> walls_sample_engine(const core::Geometry& nominal,
                                                              std::optional<double> accuracy,
                                                              const std::optional<core::WallLoss>& walls);

// What the command needs from the rest of the program.
struct ToleranceServices {
  // Reads a coupler description file.
  std::function<DescriptionRead(const std::filesystem::path&)> read_description;
  // The engine for the samples of a nominal design: at the mode counts of the nominal design
  // when accuracy is empty, else converging every sweep to that relative accuracy; or why there
  // is none.
  std::function<core::Expected<tolerance::SampleEvaluator>(const core::Geometry& nominal, std::optional<double> accuracy)>
      make_engine = converged_sample_engine;
  // Standard error is a terminal: draw a progress line there during a run longer than a second.
  bool progress_on_terminal = false;
  // A stop asked for from outside (an interrupt): every sample left is answered at once, and the
  // run ends with status 1 and without its report or files.
  const core::Cancellation* cancel = nullptr;
};

// Runs the command. argv[0] is the command's own name ("tolerance") and the options follow.
// Returns the exit status: 0 after a run, 2 for a wrong option or value (with the reason on err),
// 1 when the description cannot be read, the engine refuses the coupler, an output file cannot
// be written or the run was stopped (services.cancel). --help prints the usage to out and returns 0.
int run_tolerance_command(int argc, const char* const* argv, const ToleranceServices& services, std::ostream& out,
                          std::ostream& err);

}  // namespace velmor::app
