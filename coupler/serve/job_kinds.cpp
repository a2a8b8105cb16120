// The three heavy jobs of the page over the libraries the commands use: the design (design and
// tolerance layers), the tolerance run and the cross-check by finite elements. Their options are
// the command line's, without dashes and with underscores: the same ranges and defaults.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "coupler/core/band.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/number_text.hpp"
#include "coupler/design/carried_requirements.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/design/design_files.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/physics/constants.hpp"
#include "coupler/serve/description_json.hpp"
#include "coupler/serve/jobs.hpp"
#include "coupler/tolerance/engine_evaluator.hpp"
#include "coupler/tolerance/tolerance_analysis.hpp"
#include "coupler/tolerance/yield_design.hpp"
#include "coupler/verify/verify.hpp"

namespace velmor::serve {
namespace {

using nlohmann::json;

constexpr double m_per_mm = 1e-3;
constexpr double design_check_max_density = 32.0;  // as the design command checks its design
constexpr double sample_fast_density = 4.0;         // as the tolerance command sweeps its samples
constexpr std::uint64_t max_samples = 1000000;
// Bounds frequency points times samples, the real cost of a tolerance run. With 281 points a
// sweep, about 71000 samples still pass, far fewer than max_samples alone would let through.
constexpr double max_sample_points = 2e7;
constexpr int max_fem_points = 2000;
constexpr double band_edge_slack = 1e-3;  // of a step: the requirement band's last edge kept on the grid
constexpr int histogram_bins = 20;

// The option's key goes in front of the message and also into the error's item, which
// JobQueue::handle passes on beside the message.
core::Error bad(const std::string& item, const std::string& what) {
  return core::Error{core::ErrorCode::invalid_argument, item + ": " + what, item, 0};
}

using core::number_text;

// The options of one job, each read once; what is left over is a misspelt or unknown option.
class Options {
 public:
  // Keeps a reference to the options, so the JSON must outlive this object; the prepare functions
  // use it only while they run and never carry it into the job.
  Options(const json& options, std::string kind) : options_(options), kind_(std::move(kind)) {}

  // Three outcomes: an error for a wrong type or range, an empty optional for an absent or null
  // option, so that the caller picks the default, or the number in the option's own unit. The
  // range includes both ends unless open_below shuts out the lower one: min_feature 0 is refused,
  // 0.001 is taken.
  core::Expected<std::optional<double>> real(const char* key, double least, double most, const char* unit = "",
                                             bool open_below = false) {
    // Noted before anything else, so that an option that is absent or wrong still counts as known
    // and shows in only_known's list.
    known_.push_back(key);
    if (!options_.contains(key) || options_[key].is_null()) return std::optional<double>{};
    const json& v = options_[key];
    const std::string suffix = *unit ? std::string(" ") + unit : std::string();
    if (!v.is_number()) return bad(key, json_value_text(v) + " is not a number");
    const double x = v.get<double>();
    // The comparisons are negated so that a NaN, which compares false with everything, is refused
    // as well.
    if ((open_below ? !(x > least) : !(x >= least)) || !(x <= most)) {
      return bad(key, number_text(x) + " is out of range: give a value " + (open_below ? "above " : "from ") +
                          number_text(least) + (open_below ? " and up to " : " to ") + number_text(most) + suffix);
    }
    return std::optional<double>{x};
  }

  core::Expected<std::optional<std::uint64_t>> whole(const char* key, std::uint64_t least, std::uint64_t most) {
    known_.push_back(key);
    if (!options_.contains(key) || options_[key].is_null()) return std::optional<std::uint64_t>{};
    const json& v = options_[key];
    // A number written as 20.0 is a float in JSON and is refused here, as is -1. The second test
    // takes a non-negative integer that is stored as signed.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<long long>() >= 0)) {
      return bad(key, json_value_text(v) + " is not a whole number from " + std::to_string(least) + " to " +
                          std::to_string(most));
    }
    const std::uint64_t x = v.get<std::uint64_t>();
    if (x < least || x > most) {
      return bad(key, std::to_string(x) + " is out of range: give a whole number from " + std::to_string(least) + " to " +
                          std::to_string(most));
    }
    return std::optional<std::uint64_t>{x};
  }

  // [lo, hi] in GHz, 0 < lo < hi.
  core::Expected<std::optional<std::pair<double, double>>> band(const char* key) {
    known_.push_back(key);
    if (!options_.contains(key) || options_[key].is_null()) return std::optional<std::pair<double, double>>{};
    const json& v = options_[key];
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) {
      return bad(key, "give the band as [F1, F2] in GHz, as in [8.6, 11.4]");
    }
    // The page gives GHz and the caller gets Hz: [8.6, 11.4] comes back as 8.6e9 and 11.4e9. Equal
    // or swapped ends are refused.
    const double lo = v[0].get<double>(), hi = v[1].get<double>();
    if (!(lo > 0.0) || !(hi > lo) || !std::isfinite(hi)) {
      return bad(key, "[" + json_number_text(lo) + ", " + json_number_text(hi) + "]: F1:F2 in GHz with 0 < F1 < F2 is needed");
    }
    return std::optional<std::pair<double, double>>{{lo * core::hz_per_ghz, hi * core::hz_per_ghz}};
  }

  // Call it after the last option has been read: a key that has not been asked for yet would be
  // reported as unknown.
  core::Status only_known() const {
    for (const auto& [key, value] : options_.items()) {
      if (std::find(known_.begin(), known_.end(), key) != known_.end()) continue;
      std::string list;
      for (const std::string& k : known_) list += (list.empty() ? "" : ", ") + k;
      return bad(key.substr(0, 40), "no such option of a " + kind_ + " job; its options are " + list);
    }
    return {};
  }

 private:
  const json& options_;
  std::string kind_;
  std::vector<std::string> known_;
};

// Thrown by a watched engine once its job is cancelled: it unwinds the design (whose state is all
// on the stack, its pool's loops rethrowing it) to the job, which ends as cancelled. An engine's
// error alone would not do: the optimiser takes a failed sweep as a poor design and goes on until
// its budget is spent.
struct JobCancelled {};

// An engine that counts the sweeps asked of it, stops one at its next point when the job is
// cancelled and then unwinds the design: what the design and tolerance layers take, so that they
// need know nothing of jobs.
class WatchedEngine final : public core::Engine {
 public:
  // Holds the job by reference, so neither this engine nor one made by held_near may outlive the
  // job's run. on_sweep may be empty.
  WatchedEngine(std::shared_ptr<const core::Engine> inner, JobContext& job, std::function<void()> on_sweep)
      : inner_(std::move(inner)), job_(job), on_sweep_(std::move(on_sweep)) {}

  std::string_view name() const override { return inner_->name(); }
  core::Status check(const core::LineGeometry& line) const override { return inner_->check(line); }

  // The sweep is counted before it runs. Cancellation is tested on both sides: the first test
  // saves starting a sweep, the second turns a sweep that the inner engine broke off into the
  // exception, so that its error never reaches the optimiser.
  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    if (on_sweep_) on_sweep_();
    stop_if_cancelled();
    core::SweepSettings watched = settings;
    // Replaces whatever cancel flag the caller had set; the job's own is the one the inner engine
    // watches.
    watched.cancel = &job_.cancel();
    core::Expected<core::Sweep> s = inner_->sweep(line, f_hz, watched);
    stop_if_cancelled();
    return s;
  }

  // The engine held near a line is wrapped again with the same callback. Handed out bare, its
  // sweeps would be neither counted nor stopped with the job.
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry& near, std::span<const double> f_hz) const override {
    stop_if_cancelled();
    return std::make_unique<WatchedEngine>(std::shared_ptr<const core::Engine>(inner_->held_near(near, f_hz)), job_, on_sweep_);
  }

 private:
  void stop_if_cancelled() const {
    if (job_.cancel().requested()) throw JobCancelled{};
  }

  std::shared_ptr<const core::Engine> inner_;
  JobContext& job_;
  std::function<void()> on_sweep_;
};

// The requirements a job starts from: those the description carries, else the command line's
// defaults; and the band they hold over, else the description's sweep.
design::Requirements carried_targets(const description::Description& d) {
  design::Requirements r;
  // The values go in by position, so their order here must stay that of the members they fill.
  if (d.requirements) r = {d.requirements->coupling_db, d.requirements->balance_db, d.requirements->return_loss_db,
                           d.requirements->isolation_db};
  return r;
}

std::pair<double, double> carried_band(const description::Description& d) {
  if (d.requirements) return {d.requirements->band_start_hz, d.requirements->band_stop_hz};
  return {d.band.start_hz, d.band.stop_hz};
}

// ---------------------------------------------------------------------------------------------
// design

core::Expected<JobWork> prepare_design(const description::Description& d, const json& options) {
  // Everything that can be refused is refused here, before the job is queued, so that a wrong
  // option fails the page's request itself and not a job later. The returned work holds copies,
  // since the description and the options are gone by the time a runner calls it.
  Options o(options, "design");
  design::DesignRequest request;
  request.targets = carried_targets(d);
  request.branch_count = d.geometry.branch_count;
  const auto [f1, f2] = carried_band(d);
  auto coupling = o.real("coupling", 0.01, 60.0, "dB");
  auto balance = o.real("balance", 0.001, 20.0, "dB");
  auto return_loss = o.real("return_loss", 0.1, 80.0, "dB");
  auto isolation = o.real("isolation", 0.1, 80.0, "dB");
  auto branches = o.whole("branches", 1, 11);
  auto band = o.band("band");
  auto min_feature = o.real("min_feature", 0.0, 100.0, "mm", true);
  auto margin = o.real("margin", 0.0, 20.0, "dB");
  auto yield_sigma = o.real("yield_sigma", 0.0, 100.0, "mm", true);
  auto target_yield = o.real("target_yield", 0.0, 100.0, "%");
  auto yield_samples = o.whole("yield_samples", 10, 100000);
  // The options read as real numbers share one type and are tested in one loop; the others follow
  // one by one. With several wrong options the first in this order is reported, so a wrong margin
  // comes before a wrong branches.
  for (const core::Error* e : {coupling ? nullptr : &coupling.error(), balance ? nullptr : &balance.error(),
                               return_loss ? nullptr : &return_loss.error(), isolation ? nullptr : &isolation.error(),
                               min_feature ? nullptr : &min_feature.error(), margin ? nullptr : &margin.error(),
                               yield_sigma ? nullptr : &yield_sigma.error(), target_yield ? nullptr : &target_yield.error()})
    if (e != nullptr) return *e;
  if (!branches) return branches.error();
  if (!band) return band.error();
  if (!yield_samples) return yield_samples.error();
  if (auto known = o.only_known(); !known) return known.error();
  // Both or neither. The error names the one that is absent: yield_sigma alone puts the blame on
  // target_yield.
  if (yield_sigma->has_value() != target_yield->has_value()) {
    return bad(yield_sigma->has_value() ? "target_yield" : "yield_sigma",
               "a design for a yield needs both yield_sigma (mm) and target_yield (%)");
  }
  // The outer value is known to be there after the checks above, so value_or works on the optional
  // within: the page's option goes first, then the description's requirement, then the default.
  request.targets.coupling_db = coupling->value_or(request.targets.coupling_db);
  request.targets.balance_db = balance->value_or(request.targets.balance_db);
  request.targets.return_loss_db = return_loss->value_or(request.targets.return_loss_db);
  request.targets.isolation_db = isolation->value_or(request.targets.isolation_db);
  // One star gives the optional, which tests whether the option was given, and two give the
  // number, at most 11 and so within an int.
  if (*branches) request.branch_count = static_cast<int>(**branches);
  const double b1 = d.geometry.b[0];
  // The frame is in metres and Hz: a min_feature of 0.5 mm becomes 0.0005. Without the option the
  // limit follows from the height b1.
  request.frame = {d.geometry.a, b1, *band ? (*band)->first : f1, *band ? (*band)->second : f2,
                   *min_feature ? **min_feature * m_per_mm : design::default_min_feature(b1)};
  request.margin_db = margin->value_or(0.0);
  if (const core::Status ok = design::check_request(request); !ok) {
    core::Error e = ok.error();
    // The command line names its options with dashes; the page's keys have underscores.
    std::string item = e.item.rfind("--", 0) == 0 ? e.item.substr(2) : e.item;
    // So "--return-loss" becomes "return_loss", the key the page sent, and bad() puts it in front
    // of the message.
    std::replace(item.begin(), item.end(), '-', '_');
    return bad(item, e.message);
  }
  std::optional<tolerance::YieldRequest> yield;
  if (*yield_sigma) {
    // Into metres and a fraction: 0.02 mm becomes 2e-5 and 95 % becomes 0.95. The fixed seed makes
    // the same request draw the same samples again.
    yield = tolerance::YieldRequest{**yield_sigma * m_per_mm, **target_yield / 100.0, yield_samples->value_or(200),
                                    tolerance::default_seed, 1};
  }
  return JobWork([request, yield](JobContext& job) -> core::Expected<json> {
    core::EngineConfig config;
    config.max_density = design_check_max_density;
    // Shared and atomic because each engine made by held_near carries a copy of the callback: all
    // copies add to one count, from whichever thread sweeps.
    auto sweeps = std::make_shared<std::atomic<long>>(0);
    // A yield design plans its optimisation again for each margin it tries, a few of them.
    const double expected = static_cast<double>(design::planned_evaluations(request)) * (yield ? 4.0 : 1.0);
    WatchedEngine watched(engines::make_converged_engine(config), job, [&job, sweeps, expected] {
      const long n = ++*sweeps;
      // The expected number is an estimate, so the count can pass it: with 2000 expected, sweep
      // 1950 would give 0.975 and shows as 0.95. The runner sets the full 1.0 once the job is
      // done.
      job.report(std::min(0.95, static_cast<double>(n) / expected), std::to_string(n) + " sweeps of the optimiser");
    });
    job.report(0.0, "designing " + std::to_string(request.branch_count) + " branches");
    // The request that the report and the carried requirements speak of. A yield design replaces
    // it with the one it returns beside its outcome.
    design::DesignRequest kept = request;
    design::DesignOutcome outcome;
    try {
      if (yield) {
        // A copy, because the captured request is const in this lambda and the number of threads
        // is known only once a runner has taken the job.
        tolerance::YieldRequest y = *yield;
        y.threads = job.threads();
        // Called for a geometry whose yield is to be sampled. It makes an engine of its own at the
        // density of the tolerance job, outside the watched engine, so these sweeps do not move
        // the progress and need their own test for cancellation.
        tolerance::YieldDesign made = tolerance::design_for_yield(request, watched, y, [&job](const core::Geometry& g) {
          core::EngineConfig sample_config;
          sample_config.fast_density = sample_fast_density;
          core::Expected<tolerance::SampleEvaluator> e =
              tolerance::engine_evaluator(engines::make_converged_engine(sample_config), core::unfold(g), {}, std::nullopt);
          if (e && e->evaluate) {
            // The old function is copied into inner before the assignment replaces it, so the
            // wrapper calls the engine's evaluator and not itself.
            e->evaluate = [inner = e->evaluate, &job](const core::LineGeometry& line,
                                                      std::span<const double> f) -> core::Expected<tolerance::SweepOutcome> {
              if (job.cancel().requested()) return core::Error{core::ErrorCode::cancelled, "cancelled", ""};
              return inner(line, f);
            };
          }
          return e;
        });
        kept = made.request;
        outcome = std::move(made.outcome);
      } else {
        outcome = design::design_coupler(request, watched, job.threads());
      }
    } catch (const JobCancelled&) {
      return core::Error{core::ErrorCode::cancelled, "cancelled", ""};
    }
    // A cancelled yield sample returns an error and throws nothing, so the design can come back in
    // the normal way from samples that were cut short. Its outcome is dropped here.
    if (job.cancel().requested()) return core::Error{core::ErrorCode::cancelled, "cancelled", ""};
    description::Description designed;
    designed.geometry = outcome.geometry;
    designed.band = outcome.sweep;
    // The design takes its targets and band along, so a tolerance or verify job started from this
    // description finds them through its requirements.
    designed.requirements = design::carried_requirements(kept);
    return json{{"description", description_to_json(designed)},
                {"report", design::design_report_text(kept, outcome)},
                {"met", outcome.meets()}};
  });
}

// ---------------------------------------------------------------------------------------------
// tolerance

core::Expected<JobWork> prepare_tolerance(const description::Description& d, const json& options) {
  Options o(options, "tolerance");
  auto sigma = o.real("sigma", 0.0, 10.0, "mm");
  auto uniform = o.real("uniform", 0.0, 10.0, "mm");
  auto samples = o.whole("samples", 1, max_samples);
  auto seed = o.whole("seed", 0, std::numeric_limits<std::uint64_t>::max());
  auto coupling = o.real("coupling", 0.01, 60.0, "dB");
  auto balance = o.real("balance", 0.0, 60.0, "dB");
  auto return_loss = o.real("return_loss", 0.0, 80.0, "dB");
  auto isolation = o.real("isolation", 0.0, 80.0, "dB");
  auto accuracy = o.real("accuracy", 1e-9, 0.1);
  auto band = o.band("band");
  auto yield_target = o.real("yield_target", 0.0, 100.0, "%");
  for (const core::Error* e : {sigma ? nullptr : &sigma.error(), uniform ? nullptr : &uniform.error(),
                               coupling ? nullptr : &coupling.error(), balance ? nullptr : &balance.error(),
                               return_loss ? nullptr : &return_loss.error(), isolation ? nullptr : &isolation.error(),
                               accuracy ? nullptr : &accuracy.error(), yield_target ? nullptr : &yield_target.error()})
    if (e != nullptr) return *e;
  if (!samples) return samples.error();
  if (!seed) return seed.error();
  if (!band) return band.error();
  if (auto known = o.only_known(); !known) return known.error();
  // Equal means both given or neither. With both, the error names uniform as the one too many;
  // with neither, it names sigma as the one to give.
  if (sigma->has_value() == uniform->has_value()) {
    return bad(sigma->has_value() ? "uniform" : "sigma", "give the spread of the dimensions with sigma (mm) or uniform (mm), one of them");
  }
  tolerance::ToleranceRequest request;
  request.quarter = d.geometry;
  request.requirements = carried_targets(d);
  request.requirements.coupling_db = coupling->value_or(request.requirements.coupling_db);
  request.requirements.balance_db = balance->value_or(request.requirements.balance_db);
  request.requirements.return_loss_db = return_loss->value_or(request.requirements.return_loss_db);
  request.requirements.isolation_db = isolation->value_or(request.requirements.isolation_db);
  request.requirements_source = d.requirements ? "requirements and band of the page's description" : "";
  const auto [f1, f2] = *band ? **band : carried_band(d);
  // With a step of 10 MHz the stop moves up by 10 kHz, enough to keep rounding from dropping the
  // last point and far too little to add another.
  request.band = {f1, f2 + band_edge_slack * d.band.step_hz, d.band.step_hz};
  // Exactly one of the two is set after the check above, so uniform has a value whenever sigma has
  // none.
  request.spread = *sigma ? tolerance::Spread{tolerance::SpreadShape::normal, **sigma * m_per_mm}
                          : tolerance::Spread{tolerance::SpreadShape::uniform, **uniform * m_per_mm};
  request.samples = samples->value_or(tolerance::default_sample_count);
  request.seed = seed->value_or(tolerance::default_seed);
  request.description = "the page's description";
  // Asked at the density the samples will be swept with, so this must change together with
  // config.fast_density in the job below.
  if (auto counts = check_mode_counts(core::unfold(d.geometry), sample_fast_density); !counts) return counts.error();
  // The cutoffs of the first two modes across the width a, c/(2a) and c/a. A guide 22.86 mm wide
  // gives 6.557 and 13.114 GHz, so a band of 8.6 to 11.4 GHz lies inside. The ends themselves are
  // refused.
  const double fc1 = physics::speed_of_light / (2.0 * d.geometry.a), fc2 = 2.0 * fc1;
  if (!(request.band.start_hz > fc1) || !(request.band.stop_hz < fc2)) {
    return bad("band", "the band " + core::ghz_text(f1) + ":" + core::ghz_text(f2) +
                           " GHz leaves the single-mode range of the port guide, " + core::ghz_text(fc1) + " ... " +
                           core::ghz_text(fc2) + " GHz; give a band inside it");
  }
  if (auto grid = core::check_band(request.band, "band"); !grid) return grid.error();
  // Counted only on a band that check_band has accepted. 281 points times 50000 samples make 1.4e7
  // and pass; times 100000 they make 2.8e7 and are refused.
  const double work = core::band_point_count(request.band) * static_cast<double>(request.samples);
  if (work > max_sample_points) {
    return bad("samples", number_text(work) + " samples x points is beyond the limit of " + number_text(max_sample_points) +
                              "; take fewer samples or a larger step");
  }
  const std::optional<double> tol = *accuracy;
  // From percent to the fraction that the yield is given in. A target of 0 is still a target,
  // which is why has_value decides and not the number.
  const std::optional<double> target = yield_target->has_value() ? std::optional<double>(**yield_target / 100.0) : std::nullopt;
  // Mutable because the job fills in its own copy of the request: the engine's label and the
  // threads are known only here.
  return JobWork([request, tol, target](JobContext& job) mutable -> core::Expected<json> {
    core::EngineConfig config;
    config.fast_density = sample_fast_density;
    core::Expected<tolerance::SampleEvaluator> made =
        tolerance::engine_evaluator(engines::make_converged_engine(config), core::unfold(request.quarter), {}, tol);
    if (!made) return made.error();
    const tolerance::SampleEvaluator& engine = *made;
    request.engine = engine.label;
    request.threads = job.threads();
    const tolerance::SweepEvaluator evaluate = [inner = engine.evaluate, &job](const core::LineGeometry& line,
                                                                               std::span<const double> f)
        -> core::Expected<tolerance::SweepOutcome> {
      // Tested before each sample's sweep: after a cancel the samples still to come end at once,
      // which is what cuts the run short.
      if (job.cancel().requested()) return core::Error{core::ErrorCode::cancelled, "cancelled", ""};
      return inner(line, f);
    };
    std::atomic<std::uint64_t> done{0};
    const std::uint64_t total = request.samples;
    const tolerance::ToleranceAnalysis analysis = tolerance::analyse_tolerance(request, evaluate, [&] {
      // Samples may end on several threads, so each takes its own number from the atomic. Reports
      // come at every eighth and at the last: 100 samples make 13 of them, at 8, 16 and so on to
      // 96, then 100.
      const std::uint64_t n = ++done;
      if (job.cancel().requested()) return;
      if (n % 8 == 0 || n == total)
        job.report(static_cast<double>(n) / static_cast<double>(total), std::to_string(n) + " of " + std::to_string(total) + " samples");
    });
    // The table of a cancelled run mixes swept samples with ones that ended in an error, so no
    // yield is drawn from it.
    if (job.cancel().requested()) return core::Error{core::ErrorCode::cancelled, "cancelled", ""};
    // The histogram of the worst margin of the swept parts: below 0 dB a part fails.
    std::vector<double> margins;
    // Parts that could not be swept have no margin to show, so the counts of the histogram can add
    // up to less than the samples. With no swept part at all, edges and counts stay empty arrays.
    for (const tolerance::SampleRecord& row : analysis.table.rows)
      if (row.status == tolerance::SampleStatus::swept) margins.push_back(row.performance.worst_margin_db);
    json edges = json::array(), counts = json::array();
    if (!margins.empty()) {
      const auto [lo_it, hi_it] = std::minmax_element(margins.begin(), margins.end());
      // When all margins are equal the range is widened by 0.001 dB; otherwise the division below
      // would be 0/0. They then all land in the first bin.
      const double lo = *lo_it, hi = *hi_it > *lo_it ? *hi_it : *lo_it + 1e-3;
      std::vector<int> c(histogram_bins, 0);
      for (double m : margins) {
        // The largest margin comes out at 20, one past the last bin, and is clamped into bin 19.
        // For margins from -1 to 3 dB a bin is 0.2 dB wide, and a margin of 0 falls into bin 5.
        const int bin = std::clamp(static_cast<int>((m - lo) / (hi - lo) * histogram_bins), 0, histogram_bins - 1);
        ++c[static_cast<std::size_t>(bin)];
      }
      // One edge more than there are bins: bin i lies between edges i and i + 1.
      for (int i = 0; i <= histogram_bins; ++i) edges.push_back(lo + (hi - lo) * i / histogram_bins);
      for (int n : c) counts.push_back(n);
    }
    json ranking = json::array();
    for (const tolerance::DimensionEffect& e : analysis.summary.ranking) {
      ranking.push_back({{"name", analysis.table.dimensions[e.dimension].name},
                         {"sensitivity", e.effect.r_squared},
                         {"correlation", e.effect.linear_correlation}});
    }
    json result{{"yield", analysis.summary.yield_fraction},
                {"yield_interval", {analysis.summary.yield_interval.low, analysis.summary.yield_interval.high}},
                {"samples", analysis.summary.samples},
                {"histogram", {{"quantity", "worst margin"}, {"unit", "dB"}, {"edges", edges}, {"counts", counts}}},
                {"ranking", ranking},
                {"nominal_passes", analysis.nominal.pass},
                {"report", analysis.report}};
    // Present only when the page gave a target. Reaching it exactly counts as met: a yield of 0.95
    // meets 95 %.
    if (target) result["yield_met"] = analysis.summary.yield_fraction >= *target;
    return result;
  });
}

// ---------------------------------------------------------------------------------------------
// verify

core::Expected<JobWork> prepare_verify(const description::Description& d, const json& options) {
  Options o(options, "verify");
  auto accuracy = o.real("accuracy", 1e-9, 0.1);
  auto points = o.whole("points", 0, static_cast<std::uint64_t>(max_fem_points));
  if (!accuracy) return accuracy.error();
  if (!points) return points.error();
  if (auto known = o.only_known(); !known) return known.error();
  if (auto grid = core::check_band(d.band, "band.step"); !grid) return grid.error();
  if (auto counts = check_mode_counts(core::unfold(d.geometry), 1.0); !counts) return counts.error();
  // Over the band the requirements hold over, where the description carries them.
  std::vector<double> sweep = core::band_grid(d.band);
  if (d.requirements) {
    // The slack widens both ends, so that a grid point that rounding puts a hair outside the
    // requirement band still counts: with a step of 10 MHz, up to 10 kHz outside.
    const double slack = band_edge_slack * d.band.step_hz;
    std::vector<double> in_band;
    for (const double f : sweep)
      if (f >= d.requirements->band_start_hz - slack && f <= d.requirements->band_stop_hz + slack) in_band.push_back(f);
    // A requirement band that falls between two grid points holds none of them; the whole sweep is
    // then kept, so that there is something to compare.
    if (!in_band.empty()) sweep = std::move(in_band);
  }
  const int k = static_cast<int>(points->value_or(20));
  // Zero stands for the whole sweep. Any other count was held to the limit when it was read, so
  // only a zero can fail here, as with a sweep of 2801 points.
  if ((k == 0 ? static_cast<double>(sweep.size()) : k) > max_fem_points) {
    return bad("points", std::to_string(sweep.size()) + " finite-element points are beyond the limit of " +
                             std::to_string(max_fem_points) + " (about 0.15 s each); give points at most " + std::to_string(max_fem_points));
  }
  const std::vector<double> chosen = verify::verify_frequencies(sweep, k);
  const double tol = accuracy->value_or(1e-4);
  const core::Geometry quarter = d.geometry;
  return JobWork([quarter, chosen, tol](JobContext& job) -> core::Expected<json> {
    // Both methods as engines on the runner's workers, each stopping at its next point once the
    // job is cancelled; the converged side is the twentieth of the work, the finite elements the rest.
    const core::LineGeometry line = core::unfold(quarter);
    const std::size_t n = chosen.size();
    std::atomic<std::size_t> done{0};
    // Makes the callback for one method's share of the progress bar, starting at from and part
    // long. Point 10 of 20 of the finite elements shows as 0.05 + 0.95 * 0.5 = 0.525. The
    // callbacks refer to done and job, so they are good only within this run.
    const auto counted = [&job, &done, n](double from, double part, const char* what) {
      return [&job, &done, n, from, part, what] {
        const std::size_t k = std::min(++done, n);  // a converging engine's later passes count again
        job.report(from + part * static_cast<double>(k) / static_cast<double>(std::max<std::size_t>(n, 1)),
                   std::string(what) + ": " + std::to_string(k) + " of " + std::to_string(n) + " points");
      };
    };
    // Used only when the job comes without a pool. It stands before the settings that point to the
    // chosen pool, so it outlives them.
    core::WorkerPool own(1);
    core::WorkerPool& pool = job.pool() != nullptr ? *job.pool() : own;
    const auto engine = engines::make_converged_engine();
    core::SweepSettings check_settings;
    check_settings.accuracy = tol;
    check_settings.pool = &pool;
    check_settings.cancel = &job.cancel();
    check_settings.on_point = counted(0.0, 0.05, "the converged engine");
    job.report(0.0, "the converged engine at " + number_text(tol));
    core::Expected<verify::MethodPoints> check = verify::engine_points(*engine, line, chosen, check_settings);
    // A cancelled sweep may leave here as an ordinary error; JobQueue::run goes by the cancel flag
    // and still files the job as cancelled.
    if (!check) return check.error();
    verify::VerifyOptions options = verify::VerifyOptions::for_accuracy(tol);
    const std::unique_ptr<core::Engine> fem = verify::fem_reference_engine(options);
    // Both methods count in the same variable. Without the reset the first finite-element point
    // would already show the bar as full, and progress never goes back.
    done = 0;
    // No accuracy is set here: the one asked for reaches the finite elements through the options.
    core::SweepSettings reference_settings;
    reference_settings.pool = &pool;
    reference_settings.cancel = &job.cancel();
    reference_settings.on_point = counted(0.05, 0.95, "finite elements");
    job.report(0.05, "finite elements: 0 of " + std::to_string(n) + " points");
    core::Expected<verify::MethodPoints> reference = verify::engine_points(*fem, line, chosen, reference_settings);
    if (!reference) return reference.error();
    if (job.cancel().requested()) return core::Error{core::ErrorCode::cancelled, "cancelled", ""};
    const verify::VerifyReport report = verify::compare_methods(quarter, chosen, *check, *reference, options, "the page's description");
    return json{{"agree", report.agree},
                {"worst", report.worst_difference},
                {"worst_ghz", report.worst_f_hz * core::ghz_per_hz},
                {"points", report.points.size()},
                {"verdict", verify::verdict(report)},
                {"report", verify::report_text(report)}};
  });
}

}  // namespace

// Checks the options and prepares the work without starting it; JobQueue::handle submits what
// comes back. A new kind needs its branch here and its name in the message below.
core::Expected<JobWork> prepare_job(const std::string& kind, const description::Description& description,
                                    const nlohmann::json& options) {
  if (kind == "design") return prepare_design(description, options);
  if (kind == "tolerance") return prepare_tolerance(description, options);
  if (kind == "verify") return prepare_verify(description, options);
  return core::Error{core::ErrorCode::invalid_argument,
                     "kind: no job '" + kind.substr(0, 40) + "'; the kinds are design, tolerance and verify", "kind"};
}

}  // namespace velmor::serve
