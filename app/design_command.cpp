/*
 * Runs a coupler design from option text to files on disk. The options are gathered in
 * DesignOptions, request_of turns them into metres and hertz, and the checked request goes to the
 * design functions together with a converged engine. WatchedEngine wraps that engine, so sweeps
 * made through it report to DesignWatch, which feeds the progress line and throws Interrupted once
 * a stop is requested. The order in run_design_command matters: cheap checks first, then the
 * output folder, then the long optimisation, and files only after the last test for a stop.
 */
#include "app/design_command.hpp"

#include "app/option_checks.hpp"
#include "app/wall_options.hpp"
#include "app/tolerance_command.hpp"

#include <unistd.h>

#include <cerrno>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "coupler/core/line_geometry.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/physics/constants.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/design/design_files.hpp"
#include "coupler/design/standard_guides.hpp"
#include "coupler/drawing/drawings.hpp"
#include "coupler/tolerance/yield_design.hpp"
#include "coupler/output/reference_plane.hpp"
#include "coupler/progress/progress_line.hpp"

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
    "With --margin every requirement is met with that much to spare; with --yield-sigma and\n"
    "--target-yield the margin is raised until a Monte Carlo of the written design under normal\n"
    "errors of every machined dimension estimates the yield asked for.\n"
    "Writes vlmdat.dat, design.toml, design.txt, design.s4p and design.svg into the --out folder\n"
    "(with --drawings also design.step, design_block.step, design.dxf and design_outline.svg).";

constexpr const char* FOOTER =
    "Exit status: 0 the design meets the requirements, 1 it does not (the best design found is\n"
    "still written) or a file cannot be written, 2 a wrong command line.\n"
    "Example: velmor design --coupling 3 --branches 4 --band 8.5:11.5 --out design_4\n"
    "         velmor design --coupling 3 --branches 5 --band 85:115 --guide WR-10 --out wr10_5";

// "X:Y" as two numbers, both positive.
struct Pair {
  // No unit is attached: the same pair holds GHz for a band and mm for a guide, and request_of
  // applies the scale.
  double first = 0.0, second = 0.0;
};

// Splits at the first colon and reads both sides as doubles: "8.5:11.5" gives 8.5 and 11.5. The
// order of the two numbers is not looked at, since a guide has no rising order to keep.
std::optional<Pair> parse_pair(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  try {
    std::size_t used1 = 0, used2 = 0;
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    Pair p{std::stod(a, &used1), std::stod(b, &used2)};
    // stod stops at the first character it cannot use, so the used lengths must equal the text
    // lengths. In "8.5:11.5GHz" the second side uses 4 of 7 characters and is refused; in "1:2:3"
    // the second side "2:3" uses 1 of 3. stod also accepts "inf" and "nan", hence the finite test.
    if (used1 != a.size() || used2 != b.size() || !std::isfinite(p.first) || !std::isfinite(p.second) ||
        !(p.first > 0.0) || !(p.second > 0.0))
      return std::nullopt;
    return p;
  } catch (const std::exception&) {
    // stod throws both for text without a number, such as an empty side, and for a number beyond
    // the range of a double; either becomes an ordinary refusal.
    return std::nullopt;
  }
}

// The port guide: "A:B" in mm, or an EIA name such as WR-90.
std::optional<Pair> parse_guide(const std::string& text) {
  // The name is tried first, and its metres are turned into mm so that both spellings return the
  // same unit: WR-90 gives 22.86 and 10.16, just as "22.86:10.16" does.
  if (const std::optional<design::StandardGuide> g = design::standard_guide(text))
    return Pair{g->width_m() / m_per_mm, g->height_m() / m_per_mm};
  return parse_pair(text);
}

// The validator only judges the text and leaves it unchanged; request_of parses it again for the
// numbers. The lambda keeps the pointer and not a copy of the words, so what must outlive the
// CLI::App, as a string literal does.
CLI::Validator pair_of(const char* what) {
  return CLI::Validator(
      [what](std::string& text) {
        return parse_pair(text) ? std::string()
                                : "'" + echoed(text) + "': expected " + what + ", two positive finite numbers";
      },
      "", "");
}

CLI::Validator guide_name_or_pair() {
  return CLI::Validator(
      [](std::string& text) {
        return parse_guide(text) ? std::string()
                                 : std::string("expected A:B in mm, two positive numbers, or an EIA guide name such as "
                                               "WR-90 or WR-10 (velmor design --help lists them)");
      },
      "", "");
}

// Joins the names with single spaces for the help of --guide. It walks the same list as
// --list-guides, so a guide added there appears in both.
std::string guide_names() {
  std::string names;
  for (const design::StandardGuide& g : design::standard_guides()) {
    if (!names.empty()) names.push_back(' ');
    names.append(g.name);
  }
  return names;
}

// Density cap of the converged check of a finished design.
constexpr double design_check_max_density = 32.0;

// Holds the values in command-line units (dB, mm, per cent) or as raw text. CLI11 writes through
// references to these members, so the object must stay where it is from declare_options until the
// parse is over.
struct DesignOptions {
  double coupling = 0.0, return_loss = 20.0, isolation = 20.0, balance = 0.5, min_feature = 0.0, margin = 0.0;
  double yield_sigma = 0.0, target_yield = 0.0;
  std::uint64_t yield_samples = 200;
  int branches = 0;
  std::string band_text, guide_text = "WR-90", out = "design";
  int threads = core::default_thread_count();
  bool drawings = false;
  std::string plane_text = "ports";
  WallOptions walls;
  double insertion_loss = 0.0;  // dB; 0: not asked
  // These tell a typed option from a default through count(). The CLI::App owns them, so they are
  // valid only while it lives.
  CLI::Option *min_feature_option = nullptr, *yield_sigma_option = nullptr, *target_yield_option = nullptr;
};

// Binds each option to its member in o. The range checks run on typed values only, so a default
// changed in DesignOptions is not tested here and must be kept inside its range by hand.
void declare_options(CLI::App& cli, DesignOptions& o) {
  cli.footer(FOOTER);
  use_velmor_failure_message(cli, "velmor design");
  cli.add_option("--coupling", o.coupling, "Level of the coupled arm over the band, -20 log10 |S14| (dB, 0.01 ... 60): 3, 10, 20, ...")
      ->required()
      ->check(real_in(0.01, 60.0, "dB"))
      ->type_name("DB");
  cli.add_option("--branches", o.branches, "Number of branch guides (1 ... 11)")
      ->required()
      ->check(whole_in(1, 11))
      ->type_name("N");
  cli.add_option("--band", o.band_text, "Band F1:F2 in GHz, inside the port guide's single-mode range")
      ->required()
      ->check(pair_of("F1:F2 in GHz"))
      ->type_name("F1:F2");
  cli.add_option("--guide", o.guide_text,
                 "Port guide: A:B, width and height in mm, or an EIA name (default WR-90, 22.86:10.16): " +
                     guide_names())
      ->check(guide_name_or_pair())
      ->type_name("A:B|WR-N");
  cli.add_option("--return-loss", o.return_loss, "Smallest return loss over the band (dB, 0.1 ... 80; default 20)")
      ->check(real_in(0.1, 80.0, "dB"))
      ->type_name("DB");
  cli.add_option("--isolation", o.isolation, "Smallest isolation over the band (dB, 0.1 ... 80; default 20)")
      ->check(real_in(0.1, 80.0, "dB"))
      ->type_name("DB");
  cli.add_option("--balance", o.balance, "Allowed deviation of the coupling from its target (dB, 0.001 ... 20; default 0.5)")
      ->check(real_in(0.001, 20.0, "dB"))
      ->type_name("DB");
  // The open lower bound refuses a typed 0. The pointer is kept because the real default depends
  // on the guide, which may come later on the command line.
  o.min_feature_option =
      cli.add_option("--min-feature", o.min_feature,
                     "Smallest branch width, section length, section height and wall, including the wall between the\n"
                     "main guides 2 (t - b_i) and the wall between neighbouring branches (the section length) (mm;\n"
                     "default: 5 % of the port guide's height B, rounded down to 10 um: 0.50 mm in WR-90, 0.06 mm in WR-10)")
          ->check(real_in(0.0, 100.0, "mm", Bound::open))
          ->type_name("MM");
  cli.add_option("--margin", o.margin,
                 "Meet every requirement by this much at every point of the band: return loss and isolation DB above\n"
                 "their limits, the coupling DB inside its tolerance (dB, below --balance; default 0)")
      ->check(real_in(0.0, 20.0, "dB"))
      ->type_name("DB");
  o.yield_sigma_option = cli.add_option("--yield-sigma", o.yield_sigma,
                                        "Design for a yield under normal errors of this standard deviation on every "
                                        "machined dimension (mm; with --target-yield)")
                             ->check(real_in(0.0, 100.0, "mm", Bound::open))
                             ->type_name("MM");
  o.target_yield_option = cli.add_option("--target-yield", o.target_yield,
                                         "The yield asked for, in per cent (0 ... 100, e.g. 95; with --yield-sigma)")
                              ->check(real_in(0.0, 100.0, "%"))
                              ->type_name("P");
  // Each of the two needs the other, so giving one alone is a usage error. That lets the command
  // test just --yield-sigma to know that both are present.
  o.yield_sigma_option->needs(o.target_yield_option);
  o.target_yield_option->needs(o.yield_sigma_option);
  cli.add_option("--yield-samples", o.yield_samples, "Parts drawn for each estimate of the yield (default 200)")
      ->check(whole_in(10, 100000))
      ->type_name("K");
  // trigger_on_parse runs the callback as soon as the flag is read, before CLI11 looks for missing
  // required options, so the table prints without --coupling, --branches or --band.
  cli.add_flag_callback(
         "--list-guides",
         [] {
           std::printf("| name | a (mm) | b (mm) | a x b (inches) | single-mode range c/2a ... c/a (GHz) |\n|---|---|---|---|---|\n");
           for (const design::StandardGuide& g : design::standard_guides()) {
             // Cutoff c/2a of the lowest mode, in GHz; the next width mode starts at twice that.
             // For WR-90, a = 22.86 mm gives 6.557 GHz, so the row shows 6.557 ... 13.11.
             const double fc = physics::speed_of_light / (2.0 * g.width_m()) * 1e-9;
             std::printf("| %s | %.4g | %.4g | %.4g x %.4g | %.4g ... %.4g |\n", g.name, g.width_m() * 1e3,
                         g.height_m() * 1e3, g.width_in, g.height_in, fc, 2.0 * fc);
           }
           // Success is a ParseError with code 0, so it leaves the parse through the command's
           // usual handler and ends with status 0, with no design started.
           throw CLI::Success();
         },
         "Print the EIA guide names that --guide takes, with their dimensions, and end")
      ->trigger_on_parse();
  cli.add_option("--out", o.out, "Folder of the design (default design; created if missing; its design files are replaced)")
      ->type_name("FOLDER");
  cli.add_flag("--drawings", o.drawings,
               "Also write the drawings for the workshop beside the design: design.step (the channel),\n"
               "design_block.step (one half of a split block, as velmor drawing --block by default), design.dxf\n"
               "and design_outline.svg (the E-plane outline with its dimensions)");
  cli.add_option("--reference-plane", o.plane_text,
                 "Phase reference of design.s4p: ports (the outer ends of the port sections, default), junctions\n"
                 "(the outermost branch junctions) or a distance outward from the junctions with its unit (m, mm, um)")
      ->type_name("ports|junctions|DISTANCE");
  cli.add_option("--threads", o.threads, "Threads of the analysis (default: every core)")
      ->check(whole_in(1, 1024))
      ->type_name("N");
  add_wall_options(cli, o.walls);
  // With 0 excluded from the typed range, the default 0.0 can stand for a limit that was not asked
  // for; request_of relies on this.
  cli.add_option("--insertion-loss", o.insertion_loss,
                 "Largest insertion loss over the band, -10 log10(|S13|^2 + |S14|^2) (dB, above 0 and up to 10;\n"
                 "default: not asked); with lossy walls (--metal, --conductivity) it counts the metal's loss")
      ->check(real_in(0.0, 10.0, "dB", Bound::open))
      ->type_name("DB");
}

design::DesignRequest request_of(const DesignOptions& o) {
  // Both optionals are dereferenced untested, which holds only after a successful parse: the
  // validators have accepted the same text with the same functions. Do not call this on options
  // that have not been parsed.
  const Pair band = *parse_pair(o.band_text), guide = *parse_guide(o.guide_text);
  design::DesignRequest request;
  request.targets = {o.coupling, o.balance, o.return_loss, o.isolation};
  // The target is assigned only when a limit was given; otherwise the field keeps its own initial
  // state, instead of becoming a limit of 0 dB.
  if (o.insertion_loss > 0.0) request.targets.insertion_loss_db = o.insertion_loss;
  request.branch_count = o.branches;
  const double b1 = guide.second * m_per_mm;
  // count() decides, not the value, and the default is worked out from the guide height in metres,
  // once the guide is known.
  const double min_feature = o.min_feature_option->count() > 0 ? o.min_feature * m_per_mm : design::default_min_feature(b1);
  // Lengths go in as metres and frequencies as hertz. With WR-90 and 8.5:11.5 the first four
  // values are 0.02286, 0.01016, 8.5e9 and 11.5e9.
  request.frame = {guide.first * m_per_mm, b1, band.first * hz_per_ghz, band.second * hz_per_ghz, min_feature};
  request.margin_db = o.margin;
  return request;
}

// The summary on standard output; the status of the command.
int report(const design::DesignRequest& request, const design::DesignOutcome& outcome, const std::string& out,
           double seconds) {
  const design::BandPerformance& p = outcome.performance;
  std::printf("velmor design: %d branches, written to %s (%.1f s)\n", request.branch_count, out.c_str(), seconds);
  std::printf("  worst return loss %.2f dB, worst isolation %.2f dB, coupling %.2f ... %.2f dB\n",
              p.worst_return_loss_db, p.worst_isolation_db, p.coupling_min_db, p.coupling_max_db);
  if (outcome.yield)
    std::printf("  margin %.2f dB, estimated %s\n", request.margin_db, outcome.yield->yield_line.c_str());
  // meets() alone picks the status. Everything printed after this branch explains a design that
  // falls short and leads to status 1, although its files are already written by then.
  if (outcome.meets()) {
    std::printf("  meets the requirements (worst margin %.2f dB)\n", p.worst_margin_db);
    return 0;
  }
  std::printf("  does NOT meet the requirements:\n");
  for (const design::Shortfall& s : outcome.shortfalls) std::printf("    %s: %s\n", s.target.c_str(), s.statement.c_str());
  // A missed yield is listed apart from the shortfalls of the electrical targets. The target is a
  // fraction, so 0.95 prints as 95.0 %.
  if (outcome.yield && !outcome.yield->reached())
    std::printf("    yield: below the %.1f %% asked (margins tried: %s); more branches, a narrower band or\n"
                "    looser requirements give the room that a margin cannot\n",
                100.0 * outcome.yield->target, outcome.yield->margins_tried.c_str());
  if (!outcome.binding.empty()) {
    std::printf("  the design sits on these bounds (relax them, e.g. --min-feature, or add branches):\n");
    for (const std::string& b : outcome.binding) std::printf("    %s\n", b.c_str());
  }
  return 1;
}

// An interrupt seen between two sweeps of a design: it unwinds the design (whose state is all on
// the stack) to the command, which writes nothing.
struct Interrupted {};

// What the design's sweeps tell its watcher: the fast sweeps counted against the plan, the best
// worst shortfall in the band they have seen, and a stop asked for from outside. Sweeps come
// from the design's thread; the lock keeps the count whole should they not.
class DesignWatch {
 public:
  // Keeps a reference to the request and plain pointers to the other two, so all of them must
  // outlive the watch. cancel may be null, meaning no stop can come, and so may line, meaning
  // nothing is counted.
  DesignWatch(const design::DesignRequest& request, const core::Cancellation* cancel, progress::ProgressLine* line)
      : request_(request), cancel_(cancel), line_(line), planned_(design::planned_evaluations(request)),
        total_(static_cast<std::uint64_t>(planned_)) {}

  bool stopped() const { return cancel_ != nullptr && cancel_->requested(); }
  void stop_if_requested() const {
    if (stopped()) throw Interrupted{};
  }
  const core::Cancellation* cancel() const { return cancel_; }

  // After a sweep: an interrupted one unwinds; a fast one (accuracy 0: an evaluation of the
  // optimiser or of its scan) is counted and its points in the band measured.
  void after(const core::Expected<core::Sweep>& sweep, const core::SweepSettings& settings) {
    // Both stop tests come before the return below, so a converged check, or a watch without a
    // progress line, still ends the design on a stop.
    if (!sweep && sweep.error().code == core::ErrorCode::cancelled) throw Interrupted{};
    stop_if_requested();
    if (settings.accuracy > 0.0 || line_ == nullptr) return;
    const std::lock_guard lock(mutex_);
    if (sweep) note_best(sweep->points);
    // A failed sweep counts too, since it used up an evaluation. The total grows by a whole plan
    // when it is passed: with 100 planned, sweep 101 raises it to 200, so the line does not show
    // more done than expected.
    if (++done_ > total_) {  // a yield design's next margin, or a re-sampled round
      total_ += static_cast<std::uint64_t>(planned_);
      line_->set_total(total_);
    }
    line_->advance();
  }

 private:
  // Called with the lock held, because it reads and writes seen_ and best_margin_.
  void note_best(const std::vector<core::PointResult>& points) {
    const design::DesignFrame& frame = request_.frame;
    std::vector<core::PointResult> in_band;
    // The relative slack of 1e-9 keeps the edge points when rounding moves them slightly: 8.5 Hz
    // at 8.5 GHz. Points that were not computed are left out, so they cannot distort the
    // assessment.
    for (const core::PointResult& p : points)
      if (p.computed && p.f_hz >= frame.f1_hz * (1.0 - 1e-9) && p.f_hz <= frame.f2_hz * (1.0 + 1e-9)) in_band.push_back(p);
    if (in_band.empty()) return;
    // The margin asked for is taken off first, so 0 means just good enough. A worst margin of 0.30
    // dB with --margin 0.5 leaves -0.20 and shows as "best shortfall 0.20 dB".
    const double margin = design::assess(request_.targets, in_band).worst_margin_db - request_.margin_db;
    // seen_ lets the first finite value in even when it is below the initial 0.0; after that only
    // a strict improvement changes the note.
    if (!std::isfinite(margin) || (seen_ && margin <= best_margin_)) return;
    seen_ = true;
    best_margin_ = margin;
    char text[80];
    if (margin < 0.0) std::snprintf(text, sizeof text, "best shortfall %.2f dB", -margin);
    else std::snprintf(text, sizeof text, "best meets by %.2f dB", margin);
    line_->set_note(text);
  }

  const design::DesignRequest& request_;
  const core::Cancellation* cancel_;
  progress::ProgressLine* line_;
  // Must stay declared before total_, which is initialised from it; members are initialised in the
  // order of declaration.
  int planned_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool seen_ = false;
  double best_margin_ = 0.0;
  std::mutex mutex_;
};

// The design's engine as its watcher sees it; the engines it holds near a geometry are watched too.
class WatchedEngine final : public core::Engine {
 public:
  // Borrows the engine, which must then outlive this object; the other constructor takes
  // ownership, for engines returned by held_near.
  WatchedEngine(const core::Engine& inner, DesignWatch& watch) : inner_(inner), watch_(watch) {}
  WatchedEngine(std::unique_ptr<core::Engine> owned, DesignWatch& watch)
      : owned_(std::move(owned)), inner_(*owned_), watch_(watch) {}

  std::string_view name() const override { return inner_.name(); }
  core::Status check(const core::LineGeometry& line) const override { return inner_.check(line); }
  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    watch_.stop_if_requested();
    core::SweepSettings watched = settings;
    // A cancellation already set by the caller is kept. The settings are copied because they
    // arrive as const.
    if (watched.cancel == nullptr) watched.cancel = watch_.cancel();  // a long check stops at its next point
    core::Expected<core::Sweep> result = inner_.sweep(line, f_hz, watched);
    watch_.after(result, settings);
    return result;
  }
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry& near, std::span<const double> f_hz) const override {
    watch_.stop_if_requested();
    // Wrapping the held engine keeps its sweeps counted and stoppable; returned bare, they would
    // bypass the watch.
    return std::make_unique<WatchedEngine>(inner_.held_near(near, f_hz), watch_);
  }

 private:
  // Declared before inner_ because the owning constructor binds inner_ to *owned_, which must
  // already hold the engine. It stays null when the engine is borrowed.
  std::unique_ptr<core::Engine> owned_;
  const core::Engine& inner_;
  DesignWatch& watch_;
};

bool watch_stopped(const core::Cancellation* cancel) { return cancel != nullptr && cancel->requested(); }

// The folder of the design, made now and tried for writing, so that a wrong --out is said before
// the optimisation rather than after it.
std::optional<std::string> out_folder_error(const std::string& out) {
  namespace fs = std::filesystem;
  // The error_code overloads report instead of throwing. create_directories returns false for a
  // folder that already exists, so ec is tested and not the return value.
  std::error_code ec;
  if (fs::exists(out, ec) && !fs::is_directory(out, ec)) return "--out " + echoed(out) + ": exists and is not a folder";
  fs::create_directories(out, ec);
  if (ec) return "--out " + echoed(out) + ": cannot make the folder: " + ec.message();
  // Creating files in a folder takes both write and search permission, hence the two flags. errno
  // is read straight after the call, before another call can change it.
  if (::access(out.c_str(), W_OK | X_OK) != 0)
    return "--out " + echoed(out) + ": cannot write into the folder: " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace

int run_design_command(int argc, char** argv, bool options_only, const core::Cancellation* cancel,
                       bool progress_on_terminal) {
  DesignOptions o;
  CLI::App cli{DESCRIPTION, "velmor design"};
  declare_options(cli, o);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);
    return status == 0 ? 0 : usage_status;
  }
  if (o.out.empty()) {
    std::cerr << "velmor design: --out: a folder name is needed\n";
    return usage_status;
  }
  // Read before any work, so that a misspelt plane is not discovered after the optimisation, when
  // design.s4p is written.
  const auto plane = output::reference_plane_named(o.plane_text, "--reference-plane");
  if (!plane) {
    std::cerr << "velmor design: " << plane.error().message << "\n";
    return usage_status;
  }
  design::DesignRequest request = request_of(o);
  auto walls = wall_loss_of(o.walls);
  if (!walls) {
    std::cerr << "velmor design: " << walls.error().message << "\n";
    return usage_status;
  }
  request.wall_loss = *walls;
  if (request.wall_loss && o.yield_sigma_option->count() > 0) {
    std::cerr << "velmor design: --yield-sigma: a design for a yield takes perfect conductors; lossy walls "
                 "(--metal, --conductivity) are for a design to the requirements alone\n";
    return usage_status;
  }
  // Comes after wall_loss is set, so that the request is checked in the form in which it will be
  // designed.
  if (const core::Status ok = design::check_request(request); !ok) {
    std::cerr << "velmor design: " << ok.error().item << ": " << ok.error().message << "\n";
    return usage_status;
  }
  if (options_only) return 0;

  std::error_code exists_error;
  // Must be asked before out_folder_error, which creates the folder; afterwards it would always be
  // found, and the clean-up below could not tell a new folder from one that was there.
  const bool out_existed = std::filesystem::exists(o.out, exists_error);
  if (const std::optional<std::string> error = out_folder_error(o.out)) {
    std::cerr << "velmor design: " << *error << "\n";
    return usage_status;
  }

  const auto started = std::chrono::steady_clock::now();
  // The check of a design climbs to twice the default density cap: the designs of many branches
  // need it to reach their accuracy.
  core::EngineConfig config;
  config.max_density = design_check_max_density;
  config.wall_loss = request.wall_loss;
  const core::Expected<std::unique_ptr<core::Engine>> engine = engines::standard_engines().make("converged", config);
  if (!engine) {
    std::cerr << "velmor design: " << engine.error().message << "\n";
    return 1;
  }
  design::DesignOutcome outcome;
  {
    // The inner block ends the progress line before any later message or the summary is printed.
    // The watch and the watched engine are declared after it and so are destroyed first.
    progress::ProgressLine line(std::cerr, static_cast<std::uint64_t>(design::planned_evaluations(request)),
                                "evaluations", progress::ProgressLine::Clock{}, 1.0,
                                progress_on_terminal ? progress::ProgressLine::Display::terminal_line
                                                     : progress::ProgressLine::Display::periodic_messages);
    DesignWatch watch(request, cancel, &line);
    const WatchedEngine watched(**engine, watch);
    try {
      if (o.yield_sigma_option->count() > 0) {
        // Units change here: mm to metres and per cent to a fraction, so 0.01 and 95 become 1e-5
        // and 0.95.
        const tolerance::YieldRequest y{o.yield_sigma * m_per_mm, o.target_yield / 100.0, o.yield_samples,
                                        tolerance::default_seed, o.threads};
        // The parts of a yield estimate are answered at once after a stop, so that its workers
        // end their loop; the design's next sweep then ends it.
        tolerance::YieldDesign made = tolerance::design_for_yield(request, watched, y, [cancel](const core::Geometry& g) {
          core::Expected<tolerance::SampleEvaluator> parts = converged_sample_engine(g, std::nullopt);
          if (cancel != nullptr && parts) {
            // The original evaluator is moved into the capture before the assignment replaces it,
            // so the wrapper calls the old function and not itself. Without a cancellation, or
            // when the engine could not be made, parts goes back as it is.
            parts->evaluate = [inner = std::move(parts->evaluate), cancel](const core::LineGeometry& line,
                                                                           std::span<const double> f_hz)
                -> core::Expected<tolerance::SweepOutcome> {
              if (cancel->requested()) return core::Error{core::ErrorCode::cancelled, "interrupted", ""};
              return inner(line, f_hz);
            };
          }
          return parts;
        });
        // The returned request replaces the original, so the files and the printed margin belong
        // to the design that was made. This waits until the design is over, because the watch
        // refers to the same object.
        request = made.request;
        outcome = std::move(made.outcome);
      } else {
        outcome = design::design_coupler(request, watched, o.threads);
      }
    } catch (const Interrupted&) {
    }
  }
  // The cancellation is asked directly, not only through the exception: a stop that comes after
  // the last sweep throws nothing, yet it must still keep the files from being written.
  if (watch_stopped(cancel)) {
    // Nothing of a design cut short is written; a folder made for it alone goes again.
    std::error_code ignored;
    // Removal needs both conditions: a folder that was there before stays even when empty, and a
    // new one stays if something has been put into it.
    if (!out_existed && std::filesystem::is_empty(o.out, ignored)) std::filesystem::remove(o.out, ignored);
    return 1;
  }
  // Taken before the files are written, so the reported time covers making the engine and the
  // design only.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (const core::Status written = design::write_design_files(o.out, request, outcome, *plane); !written) {
    std::cerr << "velmor design: " << written.error().message << "\n";
    std::error_code ignored;  // a folder made for files that could not be written goes again
    if (!out_existed && std::filesystem::is_empty(o.out, ignored)) std::filesystem::remove(o.out, ignored);
    return 1;
  }
  if (o.drawings) {
    // Runs after the design files are complete. If a drawing fails, those files stay in the
    // folder, but the command returns 1 without the summary.
    if (const core::Status written = drawing::write_design_drawings(o.out, outcome.geometry); !written) {
      std::cerr << "velmor design: " << written.error().message << "\n";
      return 1;
    }
  }
  return report(request, outcome, o.out, seconds);
}

}  // namespace velmor::app
