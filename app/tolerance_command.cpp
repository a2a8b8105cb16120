#include "app/tolerance_command.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <utility>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "app/option_checks.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/tolerance/progress_line.hpp"
#include "coupler/tolerance/tolerance_analysis.hpp"

namespace velmor::app {
namespace {

constexpr double m_per_mm = 1e-3;
constexpr int USAGE_STATUS = 2;
constexpr int FAILURE_STATUS = 1;
constexpr std::uint64_t max_samples = 1000000;  // the table of a run is held in memory
constexpr std::uint64_t max_threads = 4096;

constexpr const char* DESCRIPTION =
    "velmor tolerance: the yield of the described coupler when every dimension the machine shop cuts\n"
    "strays on its own. t, every branch width and every inner section's height and length along the\n"
    "whole line are drawn independently (the width a, the port guides and the port-section lengths\n"
    "are left alone), the band is swept for each part and the part is measured against the\n"
    "requirements. Writes tolerance.txt (the report), tolerance.csv (one row per part) and\n"
    "tolerance.svg (histograms) beside the description.";

constexpr const char* FOOTER =
    "The samples are the same for a given seed whatever the thread count.\n"
    "Example: velmor tolerance --dir examples/design_3db_4_branch --sigma 0.01 --samples 400";

// Evaluations of one point of one part the command takes at most (samples x points of the band):
// about a day of work on one core at fixed mode counts.
constexpr double max_sample_points = 2e7;
constexpr double speed_of_light = 299792458.0;  // m/s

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
  const double fc1 = speed_of_light / (2.0 * port_width_m), fc2 = 2.0 * fc1;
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

}  // namespace

tolerance::SampleEvaluator converged_sample_engine(const core::Geometry& nominal, std::optional<double> accuracy) {
  return tolerance::converged_evaluator(core::unfold(nominal), accuracy);
}

int run_tolerance_command(int argc, const char* const* argv, const ToleranceServices& services, std::ostream& out,
                          std::ostream& err) {
  double sigma_mm = 0.0, uniform_mm = 0.0, accuracy = 0.0;
  std::uint64_t samples = tolerance::default_sample_count, seed = tolerance::default_seed;
  int threads = tolerance::hardware_threads();
  design::Requirements required;
  std::string folder, description;

  CLI::App cli{DESCRIPTION, "velmor tolerance"};
  cli.footer(FOOTER);
  use_velmor_failure_message(cli, "velmor tolerance");
  CLI::Option* sigma = cli.add_option("--sigma", sigma_mm, "Standard deviation of every dimension, normal errors (mm)")
                           ->check(real_in(0.0, 10.0, "mm"))
                           ->type_name("MM");
  CLI::Option* uniform = cli.add_option("--uniform", uniform_mm, "Half-width of uniform errors on every dimension (mm)")
                             ->check(real_in(0.0, 10.0, "mm"))
                             ->type_name("MM");
  sigma->excludes(uniform);
  cli.add_option("--samples", samples, "Number of parts drawn (default 1000)")
      ->check(whole_in(1, max_samples))
      ->type_name("K");
  cli.add_option("--seed", seed, "Seed of the random streams (default 1)")
      ->check(whole_in(0, std::numeric_limits<std::uint64_t>::max()))
      ->type_name("S");
  cli.add_option("--coupling", required.coupling_db, "Target coupling, dB (default 3)")
      ->check(real_in(0.01, 60.0, "dB"))
      ->type_name("DB");
  cli.add_option("--balance", required.balance_db,
                 "Allowed deviation of the coupling from its target, dB (default 0.5)")
      ->check(real_in(0.0, 60.0, "dB"))
      ->type_name("DB");
  cli.add_option("--return-loss", required.return_loss_db, "Least return loss over the band, dB (default 20)")
      ->check(real_in(0.0, 80.0, "dB"))
      ->type_name("DB");
  cli.add_option("--isolation", required.isolation_db, "Least isolation over the band, dB (default 20)")
      ->check(real_in(0.0, 80.0, "dB"))
      ->type_name("DB");
  CLI::Option* accuracy_option = cli.add_option("--accuracy", accuracy,
                                                "Raise the modes of each part's sweep until the estimated error of |S| "
                                                "is below TOL (default: the nominal design's mode counts)")
                                     ->check(real_in(1e-9, 0.1))
                                     ->type_name("TOL");
  cli.add_option("--threads", threads, "Worker threads (default: the machine's cores)")
      ->check(whole_in(1, max_threads))
      ->type_name("N");
  CLI::Option* dir = cli.add_option("--dir", folder, "Folder of vlmdat.dat (default: the current one)")
                         ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
                         ->type_name("FOLDER");
  CLI::Option* file = cli.add_option("--description", description, "The coupler description file")
                          ->check(CLI::Validator(CLI::ExistingFile).description(""))
                          ->type_name("FILE");
  dir->excludes(file);
  std::string band_text;
  cli.add_option("--band", band_text,
                 "Band of the requirements, F1:F2 in GHz, swept in the description's step (default: the "
                 "description's sweep; a design's vlmdat.dat sweeps a margin beyond its band)")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return band_pair(text) ? std::string()
                                   : "'" + echoed(text) + "': F1:F2 in GHz with 0 < F1 < F2 is needed";
          },
          "", "F1:F2"))
      ->type_name("F1:F2");

  // CLI11 prints through std::cout and std::cerr; the command's streams are passed in.
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
  try {
    cli.parse(args);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e, out, err) == 0 ? 0 : USAGE_STATUS;  // the help, or what is wrong
  }
  if (sigma->count() == 0 && uniform->count() == 0) {
    err << "velmor tolerance: give the spread of the dimensions with --sigma MM or --uniform MM\n"
           "Run with --help for more information.\n";
    return USAGE_STATUS;
  }

  const std::filesystem::path description_path =
      !description.empty() ? std::filesystem::path(description)
                           : (folder.empty() ? std::filesystem::path(DESCRIPTION_FILE)
                                             : std::filesystem::path(folder) / DESCRIPTION_FILE);
  const DescriptionRead read = services.read_description(description_path);
  if (!read.failure.empty()) {
    err << "velmor tolerance: " << description_path.string() << ": " << read.failure << "\n";
    return read.beyond_limit ? USAGE_STATUS : FAILURE_STATUS;
  }
  core::Band band = read.band;
  if (!band_text.empty()) {
    const auto [f1, f2] = *band_pair(band_text);
    band.start_hz = f1 * core::hz_per_ghz;
    band.stop_hz = f2 * core::hz_per_ghz;
  }
  if (const std::string error = band_error(band, read.quarter.a, samples,
                                           band_text.empty() ? description_path.string() : std::string("--band"));
      !error.empty()) {
    err << "velmor tolerance: " << error << "\n";
    return USAGE_STATUS;  // a request beyond what can be swept, whichever option or file gave it
  }
  const tolerance::SampleEvaluator engine =
      services.make_engine(read.quarter, accuracy_option->count() > 0 ? std::optional<double>(accuracy) : std::nullopt);
  if (!engine.failure.empty()) {
    err << "velmor tolerance: " << engine.failure << "\n";
    return FAILURE_STATUS;
  }

  tolerance::ToleranceRequest request;
  request.quarter = read.quarter;
  request.band = band;
  request.requirements = required;
  request.spread = sigma->count() > 0 ? tolerance::Spread{tolerance::SpreadShape::normal, sigma_mm * m_per_mm}
                                      : tolerance::Spread{tolerance::SpreadShape::uniform, uniform_mm * m_per_mm};
  request.samples = samples;
  request.seed = seed;
  request.threads = threads;
  request.description = description_path.string();
  request.engine = engine.label;

  std::unique_ptr<progress::ProgressLine> line;
  std::function<void()> on_sample_done;
  line = std::make_unique<progress::ProgressLine>(
      err, samples, "samples", progress::ProgressLine::Clock{}, 1.0,
      services.progress_on_terminal ? progress::ProgressLine::Display::terminal_line
                                    : progress::ProgressLine::Display::periodic_messages);
  on_sample_done = [&line] { line->advance(); };
  const tolerance::ToleranceAnalysis analysis = tolerance::analyse_tolerance(request, engine.evaluate, on_sample_done);
  if (line) line->finish();

  out << analysis.report << std::flush;
  const std::filesystem::path beside = description_path.parent_path().empty() ? "." : description_path.parent_path();
  const std::string failure = tolerance::write_tolerance_files(beside, analysis.report, analysis.csv, analysis.svg);
  if (!failure.empty()) {
    err << "velmor tolerance: " << failure << "\n";
    return FAILURE_STATUS;
  }
  return 0;
}

}  // namespace velmor::app
