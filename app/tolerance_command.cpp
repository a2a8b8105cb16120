#include "app/tolerance_command.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <utility>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "app/option_checks.hpp"
#include "app/wall_options.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/design/carried_requirements.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/physics/conductor.hpp"
#include "coupler/physics/constants.hpp"
#include "coupler/progress/progress_line.hpp"
#include "coupler/tolerance/tolerance_analysis.hpp"

namespace velmor::app {
namespace {

constexpr double m_per_mm = 1e-3;
constexpr int USAGE_STATUS = 2;
constexpr int FAILURE_STATUS = 1;
constexpr std::uint64_t max_samples = 1000000;  // the table of a run is held in memory
constexpr std::uint64_t max_threads = 4096;
constexpr double band_edge_slack = 1e-3;  // of a step

constexpr const char* DESCRIPTION =
    "velmor tolerance: the yield of the described coupler when every dimension the machine shop cuts\n"
    "strays on its own. t, every branch width and every inner section's height and length along the\n"
    "whole line are drawn independently (the width a, the port guides and the port-section lengths\n"
    "are left alone), the band is swept for each part and the part is measured against the\n"
    "requirements: on a design folder those its design.toml carries, else the options' defaults.\n"
    "Writes tolerance.txt (the report), tolerance.csv (one row per part) and tolerance.svg\n"
    "(histograms) beside the description.";

constexpr const char* FOOTER =
    "The samples are the same for a given seed whatever the thread count.\n"
    "Example: velmor tolerance --dir examples/design_3db_4_branch --sigma 0.01 --samples 400";

// Evaluations of one point of one part the command takes at most (samples x points of the band):
// about a day of work on one core at fixed mode counts.
constexpr double max_sample_points = 2e7;

// F1:F2 in GHz, both finite and 0 < F1 < F2.
std::optional<std::pair<double, double>> band_pair(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double f1 = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + colon || colon == 0) return std::nullopt;
  const char* second = text.c_str() + colon + 1;
  const double f2 = std::strtod(second, &end);
  if (end == second || *end != '\0') return std::nullopt;
  if (!std::isfinite(f1) || !std::isfinite(f2) || !(f1 > 0.0) || !(f2 > f1)) return std::nullopt;
  return std::pair{f1, f2};
}

// The band the samples are swept over, refused as design refuses it: outside the single-mode
// range of the port guide, or a grid too large to sweep for every part.
std::string band_error(const core::Band& band, double port_width_m, std::uint64_t samples, const std::string& item) {
  const double fc1 = physics::speed_of_light / (2.0 * port_width_m), fc2 = 2.0 * fc1;
  if (!(band.start_hz > fc1) || !(band.stop_hz < fc2)) {
    return item + ": the band " + core::ghz_text(band.start_hz) + ":" + core::ghz_text(band.stop_hz) +
           " GHz leaves the single-mode range of the port guide, " + core::ghz_text(fc1) + " ... " +
           core::ghz_text(fc2) + " GHz; give a band inside it with --band F1:F2";
  }
  if (const core::Status grid = core::check_band(band, item); !grid) return grid.error().message;
  const double work = core::band_point_count(band) * static_cast<double>(samples);
  if (work > max_sample_points) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "%.4g samples x points (--samples %llu over %.0f points of the band) is beyond the limit of %.4g; "
                  "take fewer samples or a larger step",
                  work, static_cast<unsigned long long>(samples), core::band_point_count(band), max_sample_points);
    return text;
  }
  return {};
}

// What the command line asked for, before the description is read.
struct ToleranceOptions {
  double sigma_mm = 0.0, uniform_mm = 0.0, accuracy = 0.0;
  std::uint64_t samples = tolerance::default_sample_count, seed = tolerance::default_seed;
  int threads = core::default_thread_count();
  design::Requirements required;
  std::string folder, description, band_text;
  // Options the user gave, which override what a design folder carries.
  CLI::Option *sigma = nullptr, *uniform = nullptr, *accuracy_option = nullptr, *band = nullptr;
  CLI::Option *coupling = nullptr, *balance = nullptr, *return_loss = nullptr, *isolation = nullptr;
  WallOptions walls;
  double insertion_loss = 0.0;  // dB; 0: not asked
};

void declare_options(CLI::App& cli, ToleranceOptions& o) {
  cli.footer(FOOTER);
  use_velmor_failure_message(cli, "velmor tolerance");
  o.sigma = cli.add_option("--sigma", o.sigma_mm, "Standard deviation of every dimension, normal errors (mm)")
                ->check(real_in(0.0, 10.0, "mm"))
                ->type_name("MM");
  o.uniform = cli.add_option("--uniform", o.uniform_mm, "Half-width of uniform errors on every dimension (mm)")
                  ->check(real_in(0.0, 10.0, "mm"))
                  ->type_name("MM");
  o.sigma->excludes(o.uniform);
  cli.add_option("--samples", o.samples, "Number of parts drawn (default 1000)")
      ->check(whole_in(1, max_samples))
      ->type_name("K");
  cli.add_option("--seed", o.seed, "Seed of the random streams (default 1)")
      ->check(whole_in(0, std::numeric_limits<std::uint64_t>::max()))
      ->type_name("S");
  o.coupling = cli.add_option("--coupling", o.required.coupling_db,
                              "Target coupling, dB (default: the design's, else 3)")
                   ->check(real_in(0.01, 60.0, "dB"))
                   ->type_name("DB");
  o.balance = cli.add_option("--balance", o.required.balance_db,
                             "Allowed deviation of the coupling from its target, dB (default: the design's, else 0.5)")
                  ->check(real_in(0.0, 60.0, "dB"))
                  ->type_name("DB");
  o.return_loss = cli.add_option("--return-loss", o.required.return_loss_db,
                                 "Least return loss over the band, dB (default: the design's, else 20)")
                      ->check(real_in(0.0, 80.0, "dB"))
                      ->type_name("DB");
  o.isolation = cli.add_option("--isolation", o.required.isolation_db,
                               "Least isolation over the band, dB (default: the design's, else 20)")
                    ->check(real_in(0.0, 80.0, "dB"))
                    ->type_name("DB");
  o.accuracy_option = cli.add_option("--accuracy", o.accuracy,
                                     "Raise the modes of each part's sweep until the estimated error of |S| "
                                     "is below TOL (default: the nominal design's mode counts)")
                          ->check(real_in(1e-9, 0.1))
                          ->type_name("TOL");
  cli.add_option("--threads", o.threads, "Worker threads (default: the machine's cores)")
      ->check(whole_in(1, max_threads))
      ->type_name("N");
  CLI::Option* dir = cli.add_option("--dir", o.folder, "Folder of vlmdat.dat (default: the current one)")
                         ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
                         ->type_name("FOLDER");
  CLI::Option* file = cli.add_option("--description", o.description, "The coupler description file")
                          ->check(CLI::Validator(CLI::ExistingFile).description(""))
                          ->type_name("FILE");
  dir->excludes(file);
  o.band = cli.add_option("--band", o.band_text,
                          "Band of the requirements, F1:F2 in GHz, swept in the description's step (default: the "
                          "band a design folder's design.toml carries, else the description's sweep)")
               ->check(CLI::Validator(
                   [](const std::string& text) {
                     return band_pair(text) ? std::string()
                                            : "'" + echoed(text) + "': F1:F2 in GHz with 0 < F1 < F2 is needed";
                   },
                   "", "F1:F2"))
               ->type_name("F1:F2");
  add_wall_options(cli, o.walls);
  cli.add_option("--insertion-loss", o.insertion_loss,
                 "Largest insertion loss over the band, -10 log10(|S13|^2 + |S14|^2), dB (default: not asked)")
      ->check(real_in(0.0, 10.0, "dB", Bound::open))
      ->type_name("DB");
}

std::filesystem::path description_path_of(const ToleranceOptions& o) {
  if (!o.description.empty()) return o.description;
  return o.folder.empty() ? std::filesystem::path(DESCRIPTION_FILE) : std::filesystem::path(o.folder) / DESCRIPTION_FILE;
}

// The requirements and band of the run: the options given, then what the design folder carries,
// then the defaults; and the words that say so in the report.
struct ResolvedRequirements {
  design::Requirements targets;
  core::Band band;
  std::string source;  // empty when nothing was carried
};

core::Expected<ResolvedRequirements> resolve_requirements(const ToleranceOptions& o, const std::filesystem::path& path,
                                                          const core::Band& sweep) {
  ResolvedRequirements r{o.required, sweep, ""};
  if (o.band->count() > 0) {
    const std::size_t colon = o.band_text.find(':');
    r.band.start_hz = std::strtod(o.band_text.c_str(), nullptr) * 1e9;
    r.band.stop_hz = std::strtod(o.band_text.c_str() + colon + 1, nullptr) * 1e9;
  }
  const auto carried = design::find_carried_requirements(path);
  if (!carried) return carried.error();
  if (!carried->has_value()) return r;
  const design::CarriedRequirements& c = **carried;
  std::string overridden;
  const auto take = [&](CLI::Option* option, double& value, double carried_value) {
    if (option->count() == 0) value = carried_value;
    else overridden += (overridden.empty() ? "" : ", ") + option->get_name();
  };
  take(o.coupling, r.targets.coupling_db, c.targets.coupling_db);
  take(o.balance, r.targets.balance_db, c.targets.balance_db);
  take(o.return_loss, r.targets.return_loss_db, c.targets.return_loss_db);
  take(o.isolation, r.targets.isolation_db, c.targets.isolation_db);
  if (o.band->count() == 0) {
    r.band.start_hz = c.band_start_hz;
    r.band.stop_hz = c.band_stop_hz;
  } else {
    overridden += (overridden.empty() ? "" : ", ") + std::string("--band");
  }
  // The band's edges as a legacy reader holds them (32-bit GHz) may lie a few hundred hertz off
  // the grid of the sweep: the last edge is kept a point of the grid.
  r.band.stop_hz += band_edge_slack * r.band.step_hz;
  r.source = "requirements and band from the [requirements] of " + c.source.string();
  if (!overridden.empty()) r.source += "; given on the command line: " + overridden;
  return r;
}

// The nominal design against the requirements of the run, on err: a yield below 100 % is no
// surprise when the design itself does not meet them.
void warn_when_the_nominal_fails(const tolerance::SampleRecord& nominal, std::ostream& err) {
  if (nominal.pass) return;
  err << "velmor tolerance: warning: the nominal design itself fails the requirements";
  if (nominal.status == tolerance::SampleStatus::swept) {
    char text[120];
    std::snprintf(text, sizeof text, " (worst margin %.2f dB)", nominal.performance.worst_margin_db);
    err << text << "; check --coupling, --balance, --return-loss, --isolation and --band\n";
  } else {
    err << " (" << nominal.failure << ")\n";
  }
}

}  // namespace

core::Expected<tolerance::SampleEvaluator> converged_sample_engine(const core::Geometry& nominal,
                                                                  std::optional<double> accuracy) {
  return walls_sample_engine(nominal, accuracy, std::nullopt);
}

core::Expected<tolerance::SampleEvaluator> walls_sample_engine(const core::Geometry& nominal,
                                                              std::optional<double> accuracy,
                                                              const std::optional<core::WallLoss>& walls) {
  // Four times the legacy density: |S| within about 1e-3 of the converged values on the bundled
  // couplers (density 1 is off by a few 1e-2 in return loss), at a fraction of a millisecond per
  // point for four branches.
  core::EngineConfig config;
  config.fast_density = 4.0;
  config.wall_loss = walls;
  core::Expected<std::unique_ptr<core::Engine>> engine = engines::standard_engines().make("converged", config);
  if (!engine) return engine.error();
  return tolerance::engine_evaluator(std::move(engine).value(), core::unfold(nominal), {}, accuracy);
}

namespace {

// Everything a run needs before its first sample: the request and the engine of the samples.
struct PreparedRun {
  tolerance::ToleranceRequest request;
  tolerance::SampleEvaluator engine;
  std::filesystem::path description;
};

// The description read, the requirements and band resolved and checked, and the engine made; on
// a refusal, said on err, the exit status.
std::variant<PreparedRun, int> prepare_run(const ToleranceOptions& o, const ToleranceServices& services, std::ostream& err) {
  const std::filesystem::path description_path = description_path_of(o);
  const DescriptionRead read = services.read_description(description_path);
  if (!read.failure.empty()) {
    err << "velmor tolerance: " << failure_of_file(description_path, read.failure) << "\n";
    return read.beyond_limit ? USAGE_STATUS : FAILURE_STATUS;
  }
  const auto walls = wall_loss_of(o.walls);
  if (!walls) {
    err << "velmor tolerance: " << walls.error().message << "\n";
    return USAGE_STATUS;
  }
  core::Expected<ResolvedRequirements> resolved = resolve_requirements(o, description_path, read.band);
  if (!resolved) {
    err << "velmor tolerance: " << resolved.error().message << "\n";
    return FAILURE_STATUS;
  }
  if (o.insertion_loss > 0.0) resolved->targets.insertion_loss_db = o.insertion_loss;
  if (const std::string error = band_error(resolved->band, read.quarter.a, o.samples,
                                           o.band->count() > 0 ? std::string("--band") : description_path.string());
      !error.empty()) {
    err << "velmor tolerance: " << error << "\n";
    return USAGE_STATUS;  // a request beyond what can be swept, whichever option or file gave it
  }
  const std::optional<double> accuracy = o.accuracy_option->count() > 0 ? std::optional<double>(o.accuracy) : std::nullopt;
  core::Expected<tolerance::SampleEvaluator> engine =
      *walls ? walls_sample_engine(read.quarter, accuracy, *walls) : services.make_engine(read.quarter, accuracy);
  if (!engine) {
    err << "velmor tolerance: " << engine.error().message << "\n";
    return FAILURE_STATUS;
  }

  PreparedRun run{{}, std::move(engine).value(), description_path};
  tolerance::ToleranceRequest& request = run.request;
  request.quarter = read.quarter;
  request.band = resolved->band;
  request.requirements = resolved->targets;
  request.requirements_source = resolved->source;
  request.spread = o.sigma->count() > 0 ? tolerance::Spread{tolerance::SpreadShape::normal, o.sigma_mm * m_per_mm}
                                        : tolerance::Spread{tolerance::SpreadShape::uniform, o.uniform_mm * m_per_mm};
  request.samples = o.samples;
  request.seed = o.seed;
  request.threads = o.threads;
  request.description = description_path.string();
  request.engine = run.engine.label;
  if (*walls) request.engine += "; lossy walls, " + physics::wall_loss_text(**walls);
  return run;
}

// The samples, with a progress line on err; an interrupt stops them at the next sample (an
// error: nothing of a part-run is reported).
core::Expected<tolerance::ToleranceAnalysis> run_samples(const PreparedRun& run, const ToleranceServices& services,
                                                         std::ostream& err) {
  progress::ProgressLine line(err, run.request.samples, "samples", progress::ProgressLine::Clock{}, 1.0,
                              services.progress_on_terminal ? progress::ProgressLine::Display::terminal_line
                                                            : progress::ProgressLine::Display::periodic_messages);
  // Once stopped, every sample left is answered at once, so that the workers end their loop.
  const core::Cancellation* cancel = services.cancel;
  const tolerance::SweepEvaluator evaluate = [&run, cancel](const core::LineGeometry& sample, std::span<const double> f_hz)
      -> core::Expected<tolerance::SweepOutcome> {
    if (cancel != nullptr && cancel->requested()) return core::Error{core::ErrorCode::cancelled, "interrupted", ""};
    return run.engine.evaluate(sample, f_hz);
  };
  tolerance::ToleranceAnalysis analysis = tolerance::analyse_tolerance(run.request, evaluate, [&line] { line.advance(); });
  line.finish();
  if (cancel != nullptr && cancel->requested()) return core::Error{core::ErrorCode::cancelled, "interrupted", ""};
  return analysis;
}

}  // namespace

int run_tolerance_command(int argc, const char* const* argv, const ToleranceServices& services, std::ostream& out,
                          std::ostream& err) {
  ToleranceOptions o;
  CLI::App cli{DESCRIPTION, "velmor tolerance"};
  declare_options(cli, o);
  // CLI11 prints through std::cout and std::cerr; the command's streams are passed in.
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
  try {
    cli.parse(args);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e, out, err) == 0 ? 0 : USAGE_STATUS;  // the help, or what is wrong
  }
  if (o.sigma->count() == 0 && o.uniform->count() == 0) {
    err << "velmor tolerance: give the spread of the dimensions with --sigma MM or --uniform MM\n"
           "Run with --help for more information.\n";
    return USAGE_STATUS;
  }
  std::variant<PreparedRun, int> prepared = prepare_run(o, services, err);
  if (const int* refused = std::get_if<int>(&prepared)) return *refused;
  const PreparedRun& run = std::get<PreparedRun>(prepared);
  const core::Expected<tolerance::ToleranceAnalysis> analysis = run_samples(run, services, err);
  if (!analysis) return FAILURE_STATUS;  // interrupted: the caller says so

  out << analysis->report << std::flush;
  warn_when_the_nominal_fails(analysis->nominal, err);
  const std::filesystem::path beside = run.description.parent_path().empty() ? "." : run.description.parent_path();
  const core::Status written = tolerance::write_tolerance_files(beside, analysis->report, analysis->csv, analysis->svg);
  if (!written) {
    err << "velmor tolerance: " << written.error().message << "\n";
    return FAILURE_STATUS;
  }
  return 0;
}

}  // namespace velmor::app
