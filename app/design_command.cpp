#include "app/design_command.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "coupler/core/parallel.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/design/design_files.hpp"

namespace velmor::app {
namespace {

constexpr int usage_status = 2;
constexpr double m_per_mm = 1e-3;
constexpr double hz_per_ghz = 1e9;

constexpr const char* DESCRIPTION =
    "velmor design: the dimensions of an E-plane branch-guide coupler that meets a coupling, a band,\n"
    "return-loss and isolation limits in a given port guide. A classical synthesis gives the start;\n"
    "the dimensions are then optimised for the worst case over the band with the mode-matching\n"
    "analysis at fixed mode counts, rounded to 0.1 um and checked with the converged engine at 1e-4.\n"
    "Writes vlmdat.dat, design.toml, design.txt, design.s4p and design.svg into the --out folder.";

constexpr const char* FOOTER =
    "Exit status: 0 the design meets the requirements, 1 it does not (the best design found is\n"
    "still written) or a file cannot be written, 2 a wrong command line.\n"
    "Example: velmor design --coupling 3 --branches 4 --band 8.5:11.5 --out design_4";

// "X:Y" as two numbers, both positive.
struct Pair {
  double first = 0.0, second = 0.0;
};

std::optional<Pair> parse_pair(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  try {
    std::size_t used1 = 0, used2 = 0;
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    Pair p{std::stod(a, &used1), std::stod(b, &used2)};
    if (used1 != a.size() || used2 != b.size() || !(p.first > 0.0) || !(p.second > 0.0)) return std::nullopt;
    return p;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CLI::Validator pair_of(const char* what) {
  return CLI::Validator(
      [what](std::string& text) {
        return parse_pair(text) ? std::string() : std::string("expected ") + what + ", two positive numbers";
      },
      "", "");
}

}  // namespace

int run_design_command(int argc, char** argv) {
  double coupling = 0.0, return_loss = 20.0, isolation = 20.0, balance = 0.5, min_feature = 0.5;
  int branches = 0;
  std::string band_text, guide_text = "22.86:10.16", out = "design";
  int threads = core::default_thread_count();

  CLI::App cli{DESCRIPTION, "velmor design"};
  cli.footer(FOOTER);
  cli.failure_message([](const CLI::App* app, const CLI::Error& e) {
    return "velmor design: " + CLI::FailureMessage::simple(app, e);
  });
  cli.add_option("--coupling", coupling, "Level of the coupled arm over the band, -20 log10 |S14| (dB, 0.01 ... 60): 3, 10, 20, ...")
      ->required()
      ->check(CLI::Range(0.01, 60.0).description(""))
      ->type_name("DB");
  cli.add_option("--branches", branches, "Number of branch guides (1 ... 11)")
      ->required()
      ->check(CLI::Range(1, 11).description(""))
      ->type_name("N");
  cli.add_option("--band", band_text, "Band F1:F2 in GHz, inside the port guide's single-mode range")
      ->required()
      ->check(pair_of("F1:F2 in GHz"))
      ->type_name("F1:F2");
  cli.add_option("--guide", guide_text, "Port guide A:B, width and height in mm (default WR-90, 22.86:10.16)")
      ->check(pair_of("A:B in mm"))
      ->type_name("A:B");
  cli.add_option("--return-loss", return_loss, "Smallest return loss over the band (dB, 0.1 ... 80; default 20)")
      ->check(CLI::Range(0.1, 80.0).description(""))
      ->type_name("DB");
  cli.add_option("--isolation", isolation, "Smallest isolation over the band (dB, 0.1 ... 80; default 20)")
      ->check(CLI::Range(0.1, 80.0).description(""))
      ->type_name("DB");
  cli.add_option("--balance", balance, "Allowed deviation of the coupling from its target (dB, 0.001 ... 20; default 0.5)")
      ->check(CLI::Range(0.001, 20.0).description(""))
      ->type_name("DB");
  cli.add_option("--min-feature", min_feature,
                 "Smallest branch width, section length, section height and wall, including the wall between the\n"
                 "main guides 2 (t - b_i) and the wall between neighbouring branches (the section length) (mm; default 0.5)")
      ->check(CLI::PositiveNumber.description(""))
      ->type_name("MM");
  cli.add_option("--out", out, "Folder of the design (default design; created if missing; its design files are replaced)")
      ->type_name("FOLDER");
  cli.add_option("--threads", threads, "Threads of the analysis (default: every core)")
      ->check(CLI::Range(1, 1024).description(""))
      ->type_name("N");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);
    return status == 0 ? 0 : usage_status;
  }
  if (out.empty()) {
    std::cerr << "velmor design: --out: a folder name is needed\n";
    return usage_status;
  }

  const Pair band = *parse_pair(band_text), guide = *parse_pair(guide_text);
  design::DesignRequest request;
  request.targets = {coupling, balance, return_loss, isolation};
  request.branch_count = branches;
  request.frame = {guide.first * m_per_mm, guide.second * m_per_mm, band.first * hz_per_ghz, band.second * hz_per_ghz,
                   min_feature * m_per_mm};
  if (const std::optional<std::string> error = design::request_error(request)) {
    std::cerr << "velmor design: " << *error << "\n";
    return usage_status;
  }

  const auto started = std::chrono::steady_clock::now();
  const core::EngineRegistry engines = engines::standard_engines();
  const core::Expected<std::unique_ptr<core::Engine>> engine = engines.make("converged");
  if (!engine) {
    std::cerr << "velmor design: " << engine.error().message << "\n";
    return 1;
  }
  const design::DesignOutcome outcome = design::design_coupler(request, **engine, threads);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (const std::optional<std::string> error = design::write_design_files(out, request, outcome)) {
    std::cerr << "velmor design: " << *error << "\n";
    return 1;
  }
  const design::BandPerformance& p = outcome.performance;
  std::printf("velmor design: %d branches, written to %s (%.1f s)\n", branches, out.c_str(), seconds);
  std::printf("  worst return loss %.2f dB, worst isolation %.2f dB, coupling %.2f ... %.2f dB\n",
              p.worst_return_loss_db, p.worst_isolation_db, p.coupling_min_db, p.coupling_max_db);
  if (outcome.meets()) {
    std::printf("  meets the requirements (worst margin %.2f dB)\n", p.worst_margin_db);
    return 0;
  }
  std::printf("  does NOT meet the requirements:\n");
  for (const design::Shortfall& s : outcome.shortfalls) std::printf("    %s: %s\n", s.target.c_str(), s.statement.c_str());
  return 1;
}

}  // namespace velmor::app
