#include "app/tolerance_command.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/progress/progress_line.hpp"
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

// A real number of the given least value: the message names the option's own limit.
CLI::Validator finite_at_least(double least, bool strictly) {
  return CLI::Validator(
      [=](const std::string& text) -> std::string {
        double v = 0.0;
        try {
          std::size_t used = 0;
          v = std::stod(text, &used);
          if (used != text.size()) return "must be a number, not '" + text + "'";
        } catch (const std::exception&) {
          return "must be a number, not '" + text + "'";
        }
        if (!std::isfinite(v) || (strictly ? !(v > least) : !(v >= least)))
          return std::string("must be ") + (strictly ? "above " : "at least ") + CLI::detail::to_string(least) +
                 ", not " + text;
        return {};
      },
      "", "");
}

// A whole number in [least, most], written in decimal digits alone.
CLI::Validator whole_number(std::uint64_t least, std::uint64_t most) {
  return CLI::Validator(
      [=](const std::string& text) -> std::string {
        const std::string wanted = "must be a whole number from " + std::to_string(least) + " to " +
                                   std::to_string(most) + ", not '" + text + "'";
        if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
          return wanted;
        try {
          const unsigned long long v = std::stoull(text);
          if (v < least || v > most) return wanted;
        } catch (const std::exception&) {
          return wanted;
        }
        return {};
      },
      "", "");
}

}  // namespace

tolerance::SampleEvaluator converged_sample_engine(const core::Geometry& nominal, std::optional<double> accuracy) {
  // Four times the legacy density: |S| within about 1e-3 of the converged values on the bundled
  // couplers (density 1 is off by a few 1e-2 in return loss), at a fraction of a millisecond per
  // point for four branches.
  core::EngineConfig config;
  config.fast_density = 4.0;
  core::Expected<std::unique_ptr<core::Engine>> engine = engines::standard_engines().make("converged", config);
  if (!engine) return {{}, {}, engine.error().message};
  return tolerance::engine_evaluator(std::move(engine).value(), core::unfold(nominal), {}, accuracy);
}

int run_tolerance_command(int argc, const char* const* argv, const ToleranceServices& services, std::ostream& out,
                          std::ostream& err) {
  double sigma_mm = 0.0, uniform_mm = 0.0, accuracy = 0.0;
  std::uint64_t samples = tolerance::default_sample_count, seed = tolerance::default_seed;
  int threads = core::default_thread_count();
  design::Requirements required;
  std::string folder, description;

  CLI::App cli{DESCRIPTION, "velmor tolerance"};
  cli.footer(FOOTER);
  cli.failure_message([](const CLI::App* app, const CLI::Error& e) {
    return "velmor tolerance: " + CLI::FailureMessage::simple(app, e);
  });
  CLI::Option* sigma = cli.add_option("--sigma", sigma_mm, "Standard deviation of every dimension, normal errors (mm)")
                           ->check(finite_at_least(0.0, false))
                           ->type_name("MM");
  CLI::Option* uniform = cli.add_option("--uniform", uniform_mm, "Half-width of uniform errors on every dimension (mm)")
                             ->check(finite_at_least(0.0, false))
                             ->type_name("MM");
  sigma->excludes(uniform);
  cli.add_option("--samples", samples, "Number of parts drawn (default 1000)")
      ->check(whole_number(1, max_samples))
      ->type_name("K");
  cli.add_option("--seed", seed, "Seed of the random streams (default 1)")
      ->check(whole_number(0, std::numeric_limits<std::uint64_t>::max()))
      ->type_name("S");
  cli.add_option("--coupling", required.coupling_db, "Target coupling, dB (default 3)")
      ->check(finite_at_least(0.0, true))
      ->type_name("DB");
  cli.add_option("--balance", required.balance_db,
                 "Allowed deviation of the coupling from its target, dB (default 0.5)")
      ->check(finite_at_least(0.0, false))
      ->type_name("DB");
  cli.add_option("--return-loss", required.return_loss_db, "Least return loss over the band, dB (default 20)")
      ->check(finite_at_least(0.0, false))
      ->type_name("DB");
  cli.add_option("--isolation", required.isolation_db, "Least isolation over the band, dB (default 20)")
      ->check(finite_at_least(0.0, false))
      ->type_name("DB");
  CLI::Option* accuracy_option = cli.add_option("--accuracy", accuracy,
                                                "Raise the modes of each part's sweep until the estimated error of |S| "
                                                "is below TOL (default: the nominal design's mode counts)")
                                     ->check(finite_at_least(0.0, true))
                                     ->type_name("TOL");
  cli.add_option("--threads", threads, "Worker threads (default: the machine's cores)")
      ->check(whole_number(1, max_threads))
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
            const std::size_t colon = text.find(':');
            char* end = nullptr;
            const double f1 = colon == std::string::npos ? 0.0 : std::strtod(text.c_str(), &end);
            const bool first_ok = colon != std::string::npos && end == text.c_str() + colon;
            const double f2 = first_ok ? std::strtod(text.c_str() + colon + 1, &end) : 0.0;
            const bool ok = first_ok && *end == '\0' && std::isfinite(f1) && std::isfinite(f2) && f1 > 0.0 && f2 > f1;
            return ok ? std::string() : std::string("F1:F2 in GHz with 0 < F1 < F2 is needed");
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
    return FAILURE_STATUS;
  }
  const tolerance::SampleEvaluator engine =
      services.make_engine(read.quarter, accuracy_option->count() > 0 ? std::optional<double>(accuracy) : std::nullopt);
  if (!engine.failure.empty()) {
    err << "velmor tolerance: " << engine.failure << "\n";
    return FAILURE_STATUS;
  }

  tolerance::ToleranceRequest request;
  request.quarter = read.quarter;
  request.band = read.band;
  if (!band_text.empty()) {
    const std::size_t colon = band_text.find(':');
    request.band.start_hz = std::strtod(band_text.c_str(), nullptr) * 1e9;
    request.band.stop_hz = std::strtod(band_text.c_str() + colon + 1, nullptr) * 1e9;
  }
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
  if (services.progress_on_terminal) {
    line = std::make_unique<progress::ProgressLine>(err, samples, "samples");
    on_sample_done = [&line] { line->advance(); };
  }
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
