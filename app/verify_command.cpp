#include "app/verify_command.hpp"

#include <CLI/CLI.hpp>

#include "app/option_checks.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/core/band.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/design/carried_requirements.hpp"
#include "coupler/verify/verify.hpp"

namespace velmor::app {
namespace {

// Finite-element points one verification takes at most: a point costs a fraction of a second to
// seconds, so more is hours of work that a coarser choice of points tells as much as.
constexpr int max_fem_points = 2000;

}  // namespace

int run_verify_command(int argc, const char* const* argv,
                       const std::function<DescriptionRead(const std::filesystem::path&)>& read_description,
                       std::ostream& out, std::ostream& err) {
  std::string folder, description;
  int points = 20;
  double accuracy = 1e-4;
  int threads = core::default_thread_count();

  CLI::App cli{
      "velmor verify: the converged analysis of a description checked against an independent finite-element\n"
      "solution of the same coupler, at points spread over its sweep. Writes verify.txt (the report) and\n"
      "verify.svg (both methods and their difference) beside the description.",
      "velmor verify"};
  cli.footer("Exit status 0 when the two methods agree within their combined error estimates, 1 otherwise.\n"
             "Example: velmor verify --dir examples/design_3db_4_branch --points 10");
  use_velmor_failure_message(cli, "velmor verify");
  CLI::Option* dir = cli.add_option("--dir", folder, "Folder of vlmdat.dat (default: the current one)")
                         ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
                         ->type_name("FOLDER");
  CLI::Option* file = cli.add_option("--description", description, "The coupler description file (legacy or .toml)")
                          ->check(CLI::Validator(CLI::ExistingFile).description(""))
                          ->type_name("FILE");
  dir->excludes(file);
  cli.add_option("--points", points, "Points compared, spread over the sweep (default 20; 0: every point)")
      ->check(whole_in(0, core::max_grid_points))
      ->type_name("K");
  cli.add_option("--accuracy", accuracy, "Tolerance of the converged analysis on |S| (default 1e-4)")
      ->check(real_in(1e-9, 0.1))
      ->type_name("TOL");
  cli.add_option("--threads", threads, "Worker threads (default: the machine's cores)")
      ->check(whole_in(1, 1024))
      ->type_name("N");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e, out, err);
    return status == 0 ? 0 : 2;
  }

  const std::filesystem::path path = !description.empty() ? std::filesystem::path(description)
                                     : folder.empty()     ? std::filesystem::path(DESCRIPTION_FILE)
                                                          : std::filesystem::path(folder) / DESCRIPTION_FILE;
  const DescriptionRead read = read_description(path);
  if (!read.failure.empty()) {
    err << "velmor verify: " << path.string() << ": " << read.failure << "\n";
    return read.beyond_limit ? 2 : 1;
  }
  if (const core::Status grid = core::check_band(read.band, path.string()); !grid) {
    err << "velmor verify: " << grid.error().message << "\n";
    return 2;
  }
  // A design folder's design.toml carries the band its requirements hold over: the points compared
  // are spread over that band, not over the margins the design's sweep adds on each side.
  std::vector<double> sweep = core::band_grid(read.band);
  const core::Expected<std::optional<design::CarriedRequirements>> carried = design::find_carried_requirements(path);
  if (!carried) {
    err << "velmor verify: " << carried.error().message << "\n";
    return 1;
  }
  if (carried->has_value()) {
    const design::CarriedRequirements& c = **carried;
    const double slack = 1e-3 * read.band.step_hz;  // the band's edges as a 32-bit reader holds them
    std::vector<double> in_band;
    for (const double f : sweep)
      if (f >= c.band_start_hz - slack && f <= c.band_stop_hz + slack) in_band.push_back(f);
    if (!in_band.empty()) {
      sweep = std::move(in_band);
      char band[80];
      std::snprintf(band, sizeof band, "%.6g ... %.6g GHz", c.band_start_hz * core::ghz_per_hz,
                    c.band_stop_hz * core::ghz_per_hz);
      out << "points over the band " << band << " of the [requirements] of " << c.source.string() << "\n\n";
    }
  }
  const double compared = points == 0 ? static_cast<double>(sweep.size()) : static_cast<double>(points);
  if (compared > static_cast<double>(max_fem_points)) {
    err << "velmor verify: --points " << points << ": " << compared << " finite-element points of "
        << path.string() << " are beyond the limit of " << max_fem_points
        << " (about 0.15 s each); give --points K with K at most " << max_fem_points << "\n";
    return 2;
  }
  const std::vector<double> chosen = verify::verify_frequencies(sweep, points);

  // The check: the converged engine over the points compared, at one density for all of them,
  // each point with its own estimate.
  const core::LineGeometry line = core::unfold(read.quarter);
  if (converged::check_input(line, converged::EngineOptions{}) != converged::InputStatus::ok) {
    err << "velmor verify: " << path.string() << ": the converged engine cannot analyse this coupler\n";
    return 1;
  }
  converged::AccuracyOptions options;
  options.tolerance = accuracy;
  options.threads = threads;
  const converged::ConvergedSweep converged_sweep = converged::sweep_to_accuracy(line, chosen, options);
  verify::MethodPoints check;
  check.points = converged_sweep.points;
  check.notes.resize(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    // The engine's per-point estimate, in the point itself or (older engines) beside it.
    if (i < converged_sweep.point_errors.size()) {
      check.points[i].estimated_error = std::max(check.points[i].estimated_error, converged_sweep.point_errors[i]);
    }
    if (!check.points[i].computed) check.notes[i] = "below the cut-off of the port guide";
  }

  // The reference: the finite elements, fine enough that their own estimate stays well below the
  // tolerance asked of the converged engine.
  verify::VerifyOptions verify_options = verify::VerifyOptions::for_accuracy(accuracy);
  verify_options.points = 0;  // the frequencies are chosen above
  verify_options.threads = threads;
  core::WorkerPool pool(std::min<int>(threads, static_cast<int>(std::max<std::size_t>(1, chosen.size()))));
  const verify::MethodPoints reference = verify::fem_reference(read.quarter, chosen, verify_options, pool);

  verify::VerifyOutcome outcome;
  outcome.report = verify::compare_methods(read.quarter, chosen, check, reference, verify_options, path.string());
  const std::filesystem::path beside = path.parent_path().empty() ? "." : path.parent_path();
  outcome.write_error = verify::write_verify_files(outcome.report, beside);
  outcome.exit_status = outcome.write_error.empty() ? verify::exit_status(outcome.report) : 1;
  out << verify::report_text(outcome.report);
  if (!converged_sweep.reached) {
    err << "velmor verify: the converged analysis did not reach " << accuracy << " (its estimate "
        << converged_sweep.estimated_error << " is part of the combined estimates)\n";
  }
  if (!outcome.write_error.empty()) err << "velmor verify: " << outcome.write_error << "\n";
  return outcome.exit_status;
}

}  // namespace velmor::app
