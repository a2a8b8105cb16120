#include "app/verify_command.hpp"

#include <CLI/CLI.hpp>

#include "app/option_checks.hpp"
#include "app/wall_options.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/design/carried_requirements.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/progress/progress_line.hpp"
#include "coupler/verify/verify.hpp"

namespace velmor::app {
namespace {

// Finite-element points one verification takes at most: a point costs a fraction of a second to
// seconds, so more is hours of work that a coarser choice of points tells as much as.
constexpr int max_fem_points = 2000;

// The progress of one method's sweep: a line per pass of a converging engine, its points counted
// from whichever worker computed them.
class MethodProgress {
 public:
  MethodProgress(std::ostream& err, std::string method, std::size_t points, bool terminal)
      : err_(err), method_(std::move(method)), terminal_(terminal) {
    start(points, method_);
  }

  void wire(core::SweepSettings& settings) {
    settings.on_point = [this] { line_->advance(); };
    settings.on_pass = [this](int pass, std::size_t points) {
      if (pass > 1) start(points, method_ + ", pass " + std::to_string(pass));
    };
  }

 private:
  void start(std::size_t points, const std::string& unit) {
    line_.reset();  // blanks the line before
    line_ = std::make_unique<progress::ProgressLine>(
        err_, static_cast<std::uint64_t>(std::max<std::size_t>(points, 1)), "points of " + unit,
        progress::ProgressLine::Clock{}, 1.0,
        terminal_ ? progress::ProgressLine::Display::terminal_line : progress::ProgressLine::Display::periodic_messages);
  }

  std::ostream& err_;
  std::string method_;
  bool terminal_;
  std::unique_ptr<progress::ProgressLine> line_;
};

}  // namespace

int run_verify_command(int argc, const char* const* argv,
                       const std::function<DescriptionRead(const std::filesystem::path&)>& read_description,
                       std::ostream& out, std::ostream& err) {
  VerifyServices services;
  services.read_description = read_description;
  return run_verify_command(argc, argv, services, out, err);
}

int run_verify_command(int argc, const char* const* argv, const VerifyServices& services, std::ostream& out,
                       std::ostream& err) {
  const auto& read_description = services.read_description;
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
  WallOptions walls;
  add_wall_options(cli, walls);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e, out, err);
    return status == 0 ? 0 : 2;
  }

  const core::Expected<std::optional<core::WallLoss>> wall_loss = wall_loss_of(walls);
  if (!wall_loss) {
    err << "velmor verify: " << wall_loss.error().message << "\n";
    return 2;
  }

  const std::filesystem::path path = !description.empty() ? std::filesystem::path(description)
                                     : folder.empty()     ? std::filesystem::path(DESCRIPTION_FILE)
                                                          : std::filesystem::path(folder) / DESCRIPTION_FILE;
  const DescriptionRead read = read_description(path);
  if (!read.failure.empty()) {
    err << "velmor verify: " << failure_of_file(path, read.failure) << "\n";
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

  // The check: the converged engine over the points compared, each point to the accuracy asked
  // with its own estimate. The reference: the finite elements, fine enough that their own
  // estimate stays well below that accuracy. Both are engines; a stop ends either at its next
  // point.
  const core::LineGeometry line = core::unfold(read.quarter);
  const core::Expected<std::unique_ptr<core::Engine>> check = engines::standard_engines().make("converged", core::EngineConfig{.wall_loss = *wall_loss});
  if (!check) {
    err << "velmor verify: " << check.error().message << "\n";
    return 1;
  }
  if (const core::Status ok = (*check)->check(line); !ok) {
    err << "velmor verify: " << path.string() << ": the converged engine cannot analyse this coupler: "
        << ok.error().message << "\n";
    return 1;
  }
  verify::VerifyOptions verify_options = verify::VerifyOptions::for_accuracy(accuracy);
  verify_options.fem_fine.wall_loss = verify_options.fem_coarse.wall_loss = *wall_loss;
  // Like for like: both methods take the faces across the line (branch side walls, septum ends)
  // as lossy, or both as perfect where the walls say so (--perfect-faces).
  const std::unique_ptr<core::Engine> reference = verify::fem_reference_engine(verify_options);
  core::WorkerPool pool(std::min<int>(threads, static_cast<int>(std::max<std::size_t>(1, chosen.size()))));
  core::SweepSettings check_settings;
  check_settings.accuracy = accuracy;
  check_settings.pool = &pool;
  check_settings.cancel = services.cancel;
  core::SweepSettings reference_settings;
  reference_settings.pool = &pool;
  reference_settings.cancel = services.cancel;
  core::Expected<verify::MethodPoints> checked = core::Error{};
  {
    MethodProgress progress(err, "the converged engine", chosen.size(), services.progress_on_terminal);
    progress.wire(check_settings);
    checked = verify::engine_points(**check, line, chosen, check_settings);
  }
  if (!checked) return 1;  // stopped: nothing is written
  core::Expected<verify::MethodPoints> referred = core::Error{};
  {
    MethodProgress progress(err, "the finite elements", chosen.size(), services.progress_on_terminal);
    progress.wire(reference_settings);
    referred = verify::engine_points(*reference, line, chosen, reference_settings);
  }
  if (!referred) return 1;
  if (services.cancel != nullptr && services.cancel->requested()) return 1;  // stopped after the last point

  const verify::VerifyReport report =
      verify::compare_methods(read.quarter, chosen, *checked, *referred, verify_options, path.string());
  const std::filesystem::path beside = path.parent_path().empty() ? "." : path.parent_path();
  const core::Status written = verify::write_verify_files(report, beside);
  out << verify::report_text(report);
  if (!checked->reached) {
    err << "velmor verify: the converged analysis did not reach " << accuracy << " (its estimate "
        << checked->estimated_error << " is part of the combined estimates)\n";
  }
  if (!written) {
    err << "velmor verify: " << written.error().message << "\n";
    return 1;
  }
  return verify::exit_status(report);
}

}  // namespace velmor::app
