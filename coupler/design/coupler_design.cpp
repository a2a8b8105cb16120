#include "coupler/design/coupler_design.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

#include "coupler/design/minimax.hpp"

namespace velmor::design {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double port_section_steps_per_m = 1e5;  // the port sections: multiples of 10 um

// The written sweep: steps of 10 MHz or a round multiple, at most this many over the sweep, and a
// tenth of the band's width beyond each edge, a per cent inside the single-mode range.
constexpr double sweep_steps[] = {1e7, 2e7, 5e7, 1e8, 2e8, 5e8, 1e9};
constexpr double max_sweep_steps = 120.0;
constexpr double sweep_margin_fraction = 0.1;
constexpr double single_mode_guard = 0.01;
constexpr double min_band_steps = 20.0;

// Tuning of the search, found on the bundled examples (3 to 20 dB, 2 to 8 branches, 4 to 33 %
// bands): a guide at most this share of the single-mode height, so that the first height mode stays
// cut off with room; the sample of the band the optimiser sees at first; the grid of the start scan
// (t over its range, the branch spacing scaled down from the quarter wave by the junctions); how
// many of the best starts are explored; the share of the budget the exploration spends, and of that
// the share of its first round; how far a dense sweep may exceed the optimiser's worst case before
// its peaks join the sample, and how many of them do; the soft maxima of the later rounds; the
// first step of the finish, relative to the bounds.
constexpr double single_mode_height_share = 0.98;
constexpr int sample_points_per_branch = 3;
constexpr int sample_points_base = 8;
constexpr int max_sample_points = 30;
constexpr int t_scan_steps = 9;
constexpr double spacing_scales[] = {0.8, 0.9, 1.0};
constexpr int explored_starts = 3;
constexpr int explore_share_of_3 = 2;      // the exploration spends 2/3 of the budget
constexpr int first_round_share_of_3 = 2;  // and its first round 2/3 of that
constexpr int explore_rounds = 3;
constexpr int finish_rounds = 4;  // the finish re-measures its correction at least once at a geometry it optimised
constexpr int dense_sample_factor = 4;
constexpr double resample_threshold = 0.002;
constexpr std::size_t peaks_added_per_round = 4;
constexpr double sharpening[] = {64.0, 256.0, 1024.0};
constexpr double finish_initial_step = 0.02;
// The bounds of the free dimensions, in quarter guide wavelengths at the band centre: t up to the
// tallest start section plus this much, lengths and widths up to this much.
constexpr double t_room_in_quarters = 0.75;
constexpr double longest_in_quarters = 2.0;

double cutoff_hz(double a) { return speed_of_light / (2.0 * a); }

std::vector<double> even_sample(double f1, double f2, int count) {
  std::vector<double> f;
  for (int i = 0; i < count; ++i) f.push_back(f1 + (f2 - f1) * i / (count - 1));
  return f;
}

bool whole_steps(double width, double step) {
  const double n = width / step;
  return std::fabs(n - std::round(n)) <= 1e-9 * std::max(1.0, n);
}

// The free dimensions of the quarter as one vector: t, then for sections 1 ... the fraction r of
// the room between min_feature and the lower of t - min_feature / 2 and the tallest allowed
// height that the height takes (so that every height keeps its bounds whatever t is), then the
// lengths of sections 1 ..., then the widths.
struct Layout {
  core::Geometry base;  // branch count, a, the port section
  double mf = 0.0;
  double tallest = 0.0;  // m, the tallest section allowed
  int sections = 0;     // section_count - 1 free sections
  int widths = 0;

  int size() const { return 1 + 2 * sections + widths; }

  core::Geometry geometry(std::span<const double> x) const {
    core::Geometry g = base;
    g.t = x[0];
    const double room = std::min(g.t - mf / 2.0, tallest) - mf;
    for (int k = 1; k <= sections; ++k) {
      g.b[k] = mf + x[k] * room;
      g.l[k] = x[sections + k];
    }
    for (int j = 0; j < widths; ++j) g.h[j] = x[1 + 2 * sections + j];
    return g;
  }

  std::vector<double> vector(const core::Geometry& g) const {
    std::vector<double> x(size());
    x[0] = g.t;
    const double room = std::min(g.t - mf / 2.0, tallest) - mf;
    for (int k = 1; k <= sections; ++k) {
      x[k] = std::clamp((g.b[k] - mf) / room, 0.0, 1.0);
      x[sections + k] = g.l[k];
    }
    for (int j = 0; j < widths; ++j) x[1 + 2 * sections + j] = g.h[j];
    return x;
  }
};

double worst_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The largest return-loss or isolation shortfall of normalised_shortfalls (three per frequency,
// the third that of the coupling).
double worst_match_of(const std::vector<double>& v) {
  double w = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 2 < v.size(); i += 3) w = std::max({w, v[i], v[i + 1]});
  return w;
}

// Per frequency, the largest of the three normalised shortfalls.
std::vector<double> per_point_worst(const Requirements& targets, const std::vector<core::PointResult>& points) {
  const std::vector<double> v = normalised_shortfalls(targets, points);
  std::vector<double> w;
  for (std::size_t i = 0; i < points.size(); ++i) w.push_back(std::max({v[3 * i], v[3 * i + 1], v[3 * i + 2]}));
  return w;
}

// Grid values formed as (whole number of steps) / (steps per metre): the division rounds once, to
// the double nearest the decimal, which is the value that the written decimal reads back as.
constexpr double grid_steps_per_m = 1e7;
double on_grid(double x) { return std::round(x * grid_steps_per_m) / grid_steps_per_m; }
double up_to_grid(double x) { return std::ceil(x * grid_steps_per_m - 1e-6) / grid_steps_per_m; }



// The optimiser's budget for this many free dimensions (Layout::size()).
int optimiser_budget(const DesignRequest& request, int free_dimensions) {
  return request.max_evaluations > 0 ? request.max_evaluations : evaluations_per_variable * free_dimensions;
}

// One design from request to check: the bounds of the free dimensions, the starts, the
// optimisation rounds and the check share the frame, the targets and the engine.
class DesignRun {
 public:
  DesignRun(const DesignRequest& request, HeldEngine& engine)
      : frame_(request.frame), targets_(tightened(request.targets, request.margin_db)), request_(request),
        engine_(engine) {}

  DesignOutcome run() {
    synthesise();
    set_bounds();
    sample_ = even_sample(frame_.f1_hz, frame_.f2_hz,
                          std::min(sample_points_per_branch * request_.branch_count + sample_points_base,
                                   max_sample_points));
    const std::vector<std::pair<double, core::Geometry>> starts = scan_starts();
    std::vector<double> x = explore(starts);
    x = optimise(engine_, x, total_budget() - explore_budget(), Stage::finish, true, out_.evaluations, sample_).second;
    out_.sample_points = static_cast<int>(sample_.size());
    check(layout_.geometry(x));
    return std::move(out_);
  }

 private:
  // The requirements with the margin taken off: the levels the optimiser aims at.
  static Requirements tightened(Requirements r, double margin_db) {
    r.return_loss_db += margin_db;
    r.isolation_db += margin_db;
    r.balance_db -= margin_db;
    if (std::isfinite(r.insertion_loss_db)) r.insertion_loss_db = std::max(0.0, r.insertion_loss_db - margin_db);
    return r;
  }

  // 1. Synthesis start. Guides no taller than the single-mode height at the upper band edge, with
  // room to spare. In the start, a branch must leave room for the sections beside it within a
  // quarter wave, and a section for the wall, t - b >= min_feature / 2, within a branch a quarter
  // wave long from centre line to centre line (2 t - b = lambda_g / 4).
  void synthesise() {
    const double mf = frame_.min_feature;
    tallest_guide_ = std::max(single_mode_height_share * tallest_single_mode_height(frame_), frame_.b1);
    quarter_ = pi / (2.0 * centre_phase_constant(frame_));
    const double start_limit = std::min(tallest_guide_, std::max(quarter_ - mf, 2.0 * mf)) / frame_.b1;
    out_.prototype = synthesise_prototype(targets_, request_.branch_count, electrical_half_bandwidth(frame_),
                                          start_limit, start_limit);
    out_.start = prototype_geometry(out_.prototype, frame_);
    layout_ = Layout{out_.start, mf, tallest_guide_, out_.start.section_count() - 1, out_.start.width_count()};
  }

  void set_bounds() {
    const double mf = frame_.min_feature;
    lower_.assign(layout_.size(), 0.0);
    upper_.assign(layout_.size(), 0.0);
    double tallest = frame_.b1;
    for (const double b : out_.start.b) tallest = std::max(tallest, b);
    lower_[0] = frame_.b1 + mf / 2.0;
    upper_[0] = std::max(tallest + t_room_in_quarters * quarter_, lower_[0] + quarter_);
    for (int k = 1; k <= layout_.sections; ++k) {
      lower_[k] = 0.0;
      upper_[k] = 1.0;
      lower_[layout_.sections + k] = mf;
      upper_[layout_.sections + k] = std::max(longest_in_quarters * quarter_, 2.0 * mf);
    }
    for (int j = 0; j < layout_.widths; ++j) {
      lower_[1 + 2 * layout_.sections + j] = mf;
      upper_[1 + 2 * layout_.sections + j] = std::max(std::min(longest_in_quarters * quarter_, tallest_guide_), 2.0 * mf);
    }
  }

  std::vector<double> shortfalls_at(HeldEngine& engine, const core::Geometry& g, const std::vector<double>& freqs) const {
    return normalised_shortfalls(targets_, engine.sweep(core::unfold(g), freqs));
  }

  // 2. The junctions lengthen the branches and the spacings electrically: a scan of t and of a
  // common scale of the branch-centre spacings, best starts first. The start best matched (its
  // worst return-loss or isolation shortfall the least) is kept aside as well: the scan sets the
  // electrical lengths, which decide the match and the isolation, while the coupling level follows
  // the branch heights and widths that the optimiser tunes from any start, so a start near the t
  // of the best design may rank low only because its coupling is off.
  // The starts are independent: each is swept whole by one worker with settings of its own (a
  // sweep of the sample is too short to share out well), and they are ranked in scan order.
  std::vector<std::pair<double, core::Geometry>> scan_starts() {
    const double mf = frame_.min_feature;
    std::vector<core::Geometry> grid;
    for (const double scale : spacing_scales) {
      for (int i = 0; i < t_scan_steps; ++i) {
        core::Geometry g = out_.start;
        g.t = lower_[0] + (upper_[0] - lower_[0]) * i / (t_scan_steps - 1);
        for (int k = 1; k < g.section_count(); ++k) {
          const double right = k < g.width_count() ? g.h[k] : g.h[k - 1];
          const double half_widths = (g.h[k - 1] + right) / 2.0;
          g.l[k] = std::max(scale * (g.l[k] + half_widths) - half_widths, mf);
        }
        for (int k = 1; k < g.section_count(); ++k)
          g.b[k] = std::min(g.b[k], std::min(g.t - mf / 2.0, tallest_guide_));
        grid.push_back(std::move(g));
      }
    }
    std::vector<std::vector<double>> shortfalls(grid.size());
    std::vector<std::unique_ptr<HeldEngine>> per_worker(static_cast<std::size_t>(engine_.threads()));
    engine_.pool().run(grid.size(), [&](std::size_t i, int worker) {
      std::unique_ptr<HeldEngine>& own = per_worker[static_cast<std::size_t>(worker)];
      if (!own) own = std::make_unique<HeldEngine>(engine_.engine(), 1);
      own->hold_settings_for(core::unfold(grid[i]), Stage::explore, sample_);
      shortfalls[i] = shortfalls_at(*own, grid[i], sample_);
    });
    std::vector<std::pair<double, core::Geometry>> starts;
    for (std::size_t i = 0; i < grid.size(); ++i) {
      starts.push_back({worst_of(shortfalls[i]), grid[i]});
      ++out_.evaluations;
      if (const double m = worst_match_of(shortfalls[i]); m < best_match_) {
        best_match_ = m;
        best_matched_start_ = grid[i];
      }
    }
    std::stable_sort(starts.begin(), starts.end(), [](const auto& u, const auto& v) { return u.first < v.first; });
    return starts;
  }

  int total_budget() const {
    return optimiser_budget(request_, layout_.size());
  }
  int explore_budget() const { return total_budget() * explore_share_of_3 / 3; }

  // The worst frequencies of a dense sweep between the sample points join the sample; false when
  // the sample already sees the worst case.
  bool resample(const std::vector<double>& x, double optimised_worst) {
    const std::vector<double> dense =
        even_sample(frame_.f1_hz, frame_.f2_hz, dense_sample_factor * static_cast<int>(sample_.size()));
    const std::vector<double> w = per_point_worst(targets_, engine_.sweep(core::unfold(layout_.geometry(x)), dense));
    ++out_.evaluations;
    if (worst_of(w) <= optimised_worst + resample_threshold) return false;
    std::vector<std::pair<double, double>> peaks;  // (shortfall, f) of the local maxima
    for (std::size_t i = 0; i < w.size(); ++i)
      if ((i == 0 || w[i] >= w[i - 1]) && (i + 1 == w.size() || w[i] >= w[i + 1])) peaks.push_back({w[i], dense[i]});
    std::sort(peaks.rbegin(), peaks.rend());
    for (std::size_t i = 0; i < peaks.size() && i < peaks_added_per_round; ++i) sample_.push_back(peaks[i].second);
    std::sort(sample_.begin(), sample_.end());
    return true;
  }

  // 3. Minimax over the sample with the settings held; then the worst frequencies between the
  // sample points join the sample and the optimisation goes on from where it stopped. Only a
  // refined optimisation changes the sample (sample_, which it is given, and it runs on the
  // design's own engine); one that is not reads `sample` and touches nothing but `engine` and
  // `evaluations`, so several may run at once, beside a refined one when each has a sample of its
  // own.
  std::pair<double, std::vector<double>> optimise(HeldEngine& engine, std::vector<double> x, int budget, Stage stage,
                                                  bool refine, int& evaluations, const std::vector<double>& sample) {
    double worst = std::numeric_limits<double>::infinity();
    const int rounds = stage == Stage::finish ? finish_rounds : explore_rounds;
    for (int round = 0; round < rounds && budget > 0; ++round) {
      engine.hold_settings_for(core::unfold(layout_.geometry(x)), stage, sample);
      const ShortfallFunction f = [&](std::span<const double> y) {
        return shortfalls_at(engine, layout_.geometry(y), sample);
      };
      MinimaxOptions options;
      // the finish shares its budget between its rounds; the exploration spends most in the first
      options.max_evaluations = budget;
      if (refine && stage == Stage::finish) options.max_evaluations = budget / (rounds - round);
      if (refine && stage == Stage::explore && round == 0)
        options.max_evaluations = budget * first_round_share_of_3 / 3;
      options.epigraph = stage == Stage::explore;
      if (round > 0 || stage == Stage::finish) options.sharpness = {std::begin(sharpening), std::end(sharpening)};
      if (stage == Stage::finish) options.initial_step = finish_initial_step;
      if (engine.threads() > 1) {
        options.together = [&](const std::vector<std::vector<double>>& ys) {
          std::vector<core::LineGeometry> lines;
          for (const std::vector<double>& y : ys) lines.push_back(core::unfold(layout_.geometry(y)));
          std::vector<std::vector<double>> v;
          for (const std::vector<core::PointResult>& points : engine.sweep_each(lines, sample))
            v.push_back(normalised_shortfalls(targets_, points));
          return v;
        };
      }
      const MinimaxResult r = minimise_worst(f, x, lower_, upper_, options);
      x = r.x;
      worst = r.worst;
      budget -= r.evaluations;
      evaluations += r.evaluations;
      if (budget <= 0 || !refine) break;
      if (!resample(x, r.worst)) {
        if (stage == Stage::explore || round >= 1) break;
        continue;
      }
      // the re-sampled problem is a new one: its worst case is measured afresh
      worst = std::numeric_limits<double>::infinity();
    }
    return std::pair{worst, x};
  }

  // Explore from the best few starts at the low settings, and from the best matched start if it
  // is not among them; go on from the best result, the tries compared on one footing: the final
  // sample, at the counts of their own result. Which optimum a try ends in can hang on rounding
  // (a derivative-free minimax over a band is that sensitive), so the starts, not one lucky path,
  // have to reach the good basins. The first try may add to the sample; the others, from there
  // on, are independent and run at once, each with an engine of its own sweeping on the design's
  // pool (a free worker takes the points of whichever try's sweep has some left: the tries' lengths
  // differ and one sweep is too short to keep many workers busy), so that the choice is the same
  // on any thread count. On more than one thread they start beside the first try, from the
  // sample as it was before it: most first tries leave the sample as it is, and then their results
  // are those they would have had after it; a first try that adds to the sample has them run again
  // from the new one.
  std::vector<double> explore(const std::vector<std::pair<double, core::Geometry>>& starts) {
    const int tries = std::min<int>(explored_starts, static_cast<int>(starts.size()));
    std::vector<core::Geometry> from;
    for (int i = 0; i < tries; ++i) from.push_back(starts[i].second);
    const auto same = [](const core::Geometry& u, const core::Geometry& v) { return u.t == v.t && u.l == v.l && u.b == v.b; };
    if (best_matched_start_ && std::none_of(from.begin(), from.end(), [&](const core::Geometry& g) { return same(g, *best_matched_start_); }))
      from.push_back(*best_matched_start_);
    std::vector<std::vector<double>> ends(from.size());
    std::vector<double> worsts(from.size());
    std::vector<int> evaluations(from.size(), 0);
    const auto explore_from = [&](std::size_t i, HeldEngine& engine, const std::vector<double>& sample) {
      evaluations[i] = 0;
      ends[i] = optimise(engine, layout_.vector(from[i]), explore_budget() / tries, Stage::explore, i == 0,
                         evaluations[i], sample).second;
      engine.hold_settings_for(core::unfold(layout_.geometry(ends[i])), Stage::explore, sample);
      worsts[i] = worst_of(shortfalls_at(engine, layout_.geometry(ends[i]), sample));
      ++evaluations[i];
    };
    const std::size_t others = from.size() - 1;
    // each on the design's pool, whose free workers take the points of whichever sweep has some
    std::vector<std::unique_ptr<HeldEngine>> engines;
    for (std::size_t i = 0; i < others; ++i) engines.push_back(std::make_unique<HeldEngine>(engine_.engine(), engine_.pool()));
    const auto explore_others = [&](const std::vector<double>& sample) {
      engine_.pool().run(others, [&](std::size_t i, int) { explore_from(i + 1, *engines[i], sample); });
    };
    if (others > 0 && engine_.threads() > 1) {
      const std::vector<double> before = sample_;
      engine_.pool().run(from.size(), [&](std::size_t i, int) {
        if (i == 0) {
          explore_from(0, engine_, sample_);
        } else {
          explore_from(i, *engines[i - 1], before);
        }
      });
      if (sample_ != before) explore_others(sample_);
    } else {
      explore_from(0, engine_, sample_);
      if (others > 0) explore_others(sample_);
    }
    std::vector<double> x;
    double best_worst = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < from.size(); ++i) {
      out_.evaluations += evaluations[i];
      if (worsts[i] < best_worst) {
        best_worst = worsts[i];
        x = ends[i];
      }
    }
    return x;
  }

  // 4. The design as written, and its check over the written sweep and the band edges.
  void check(const core::Geometry& optimised) {
    out_.geometry = rounded_design(optimised, frame_.min_feature);
    out_.sweep = written_sweep(frame_);
    out_.check_hz = core::band_grid(out_.sweep);
    out_.check_hz.push_back(frame_.f1_hz);
    out_.check_hz.push_back(frame_.f2_hz);
    std::sort(out_.check_hz.begin(), out_.check_hz.end());
    out_.check_hz.erase(std::unique(out_.check_hz.begin(), out_.check_hz.end(),
                                    [](double u, double v) { return std::fabs(u - v) < 1.0; }),
                        out_.check_hz.end());
    out_.checked = engine_.check(core::unfold(out_.geometry), out_.check_hz);
    out_.performance = assess(request_.targets, band_points(out_, frame_));
    out_.shortfalls = shortfalls_of(request_.targets, out_.performance, request_.margin_db);
    if (!out_.checked.reached) {
      char text[240];
      std::snprintf(text, sizeof text,
                    "the check's estimated error of |S|, %.1e, stayed above its tolerance: its figures are not "
                    "certain to their decimals, so the design is not reported as meeting",
                    out_.checked.estimated_error);
      out_.shortfalls.push_back({"accuracy", text, 0.0});
    }
    out_.binding = binding_constraints(out_.geometry, frame_.min_feature, tallest_guide_);
  }

  const DesignFrame& frame_;
  const Requirements targets_;
  const DesignRequest& request_;
  HeldEngine& engine_;
  DesignOutcome out_;
  Layout layout_;
  double tallest_guide_ = 0.0;  // m, the tallest section the single mode allows
  double quarter_ = 0.0;        // m, a quarter guide wavelength at the band centre
  std::vector<double> lower_, upper_;
  std::vector<double> sample_;
  double best_match_ = std::numeric_limits<double>::infinity();
  std::optional<core::Geometry> best_matched_start_;  // the scan's start of the least match shortfall
};

}  // namespace

double default_min_feature(double b1) {
  // the floor on the 10 um grid; the 1e-9 keeps a product such as 0.05 * 10.16 mm on its step
  return std::floor(default_min_feature_fraction * b1 * port_section_steps_per_m + 1e-9) / port_section_steps_per_m;
}

core::Band written_sweep(const DesignFrame& frame) {
  const double fc1 = cutoff_hz(frame.a), fc2 = 2.0 * fc1;
  const double width = frame.f2_hz - frame.f1_hz;
  // The finest round step within the count; then the finest round step from there that puts both
  // band edges on the grid with enough points across the band; else the band in whole steps of
  // about the finest.
  const double span = (1.0 + 2.0 * sweep_margin_fraction) * width;
  double finest = span / max_sweep_steps;
  for (const double s : sweep_steps) {
    if (span / s <= max_sweep_steps) {
      finest = s;
      break;
    }
  }
  double step = width / std::ceil(width / finest - 1e-9);
  for (const double s : sweep_steps) {
    if (s < finest || width / s < min_band_steps) continue;
    if (whole_steps(width, s)) {
      step = s;
      break;
    }
  }
  const double margin = sweep_margin_fraction * width;
  const double lowest = (1.0 + single_mode_guard) * fc1, highest = (1.0 - single_mode_guard) * fc2;
  const auto steps_beyond = [&](double room) {
    return std::max(0.0, std::min(std::ceil(margin / step - 1e-9), std::floor(room / step + 1e-9)));
  };
  const double below = steps_beyond(frame.f1_hz - lowest), above = steps_beyond(highest - frame.f2_hz);
  return {frame.f1_hz - below * step, frame.f2_hz + above * step, step};
}

std::vector<std::string> binding_constraints(const core::Geometry& g, double mf, double tallest_guide) {
  const double at_floor = up_to_grid(mf) + 0.5 / grid_steps_per_m;
  const double grid = 1.0 / grid_steps_per_m;
  std::string feature, wall, height;
  // the names of design.txt: b1, l1 the port section, h1 the outermost branch
  const auto add = [](std::string& list, char letter, std::size_t index) {
    if (!list.empty()) list.append(", ");
    list.push_back(letter);
    list.append(std::to_string(index + 1));
  };
  for (std::size_t j = 0; j < g.h.size(); ++j)
    if (g.h[j] <= at_floor) add(feature, 'h', j);
  for (std::size_t k = 1; k < g.l.size(); ++k)
    if (g.l[k] <= at_floor) add(feature, 'l', k);
  for (std::size_t k = 1; k < g.b.size(); ++k)
    if (g.b[k] <= at_floor) add(feature, 'b', k);
  for (std::size_t k = 0; k < g.b.size(); ++k) {
    if (2.0 * (g.t - g.b[k]) <= mf + 2.0 * grid) add(wall, 'b', k);
    if (k > 0 && tallest_guide < g.t - mf / 2.0 && std::fabs(g.b[k] - tallest_guide) <= grid) add(height, 'b', k);
  }
  std::vector<std::string> out;
  char text[160];
  if (!feature.empty()) {
    std::snprintf(text, sizeof text, "minimum feature %.2f mm (%s)", mf * 1e3, feature.c_str());
    out.push_back(text);
  }
  if (!wall.empty()) {
    std::snprintf(text, sizeof text, "wall 2 (t - b) at the minimum feature %.2f mm (%s)", mf * 1e3, wall.c_str());
    out.push_back(text);
  }
  if (!height.empty()) {
    std::snprintf(text, sizeof text, "height limit %.2f mm for a single mode in the band (%s)", tallest_guide * 1e3,
                  height.c_str());
    out.push_back(text);
  }
  return out;
}

core::Status check_request(const DesignRequest& r) {
  const auto refuse = [](const char* item, std::string message) {
    return core::Status(core::Error{core::ErrorCode::invalid_argument, std::move(message), item, 0});
  };
  const DesignFrame& f = r.frame;
  if (r.branch_count < 1 || r.branch_count > core::max_branches) return refuse("--branches", "the branch count must be 1 ... 11");
  if (!(r.targets.coupling_db > 0.0)) return refuse("--coupling", "the coupling must be above 0 dB");
  if (!(r.targets.balance_db > 0.0)) return refuse("--balance", "the coupling tolerance (balance) must be above 0 dB");
  if (!(r.targets.return_loss_db > 0.0) || !(r.targets.isolation_db > 0.0))
    return refuse("--return-loss", "the return loss and the isolation must be above 0 dB");
  if (!(f.a > 0.0) || !(f.b1 > 0.0) || !(f.b1 < f.a)) return refuse("--guide", "the port guide needs 0 < B < A");
  if (!(f.min_feature > 0.0) || !(f.min_feature < f.b1))
    return refuse("--min-feature", "the min feature must be above 0 and below the guide height B");
  if (!(f.f1_hz < f.f2_hz)) return refuse("--band", "the band F1:F2 needs F1 < F2");
  if (!(r.targets.insertion_loss_db > 0.0)) return refuse("--insertion-loss", "the insertion loss asked must be above 0 dB");
  if (!(r.margin_db >= 0.0) || !(r.margin_db < r.targets.balance_db)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the margin %.4g dB must be 0 or more and below the coupling's tolerance (--balance %.4g dB)",
                  r.margin_db, r.targets.balance_db);
    return refuse("--margin", text);
  }
  const double fc1 = cutoff_hz(f.a), fc2 = 2.0 * fc1;
  if (!(f.f1_hz > fc1) || !(f.f2_hz < fc2)) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "the band %.4g:%.4g GHz leaves the single-mode range of the %.4g mm wide port guide (%.4g ... %.4g GHz)",
                  f.f1_hz * 1e-9, f.f2_hz * 1e-9, f.a * 1e3, fc1 * 1e-9, fc2 * 1e-9);
    return refuse("--band", text);
  }
  return {};
}

std::vector<Shortfall> shortfalls_of(const Requirements& targets, const BandPerformance& p, double margin_db) {
  std::vector<Shortfall> out;
  char text[240];
  char asked[64] = "";
  if (margin_db > 0.0) std::snprintf(asked, sizeof asked, " and the %.2f dB margin", margin_db);
  if (p.return_loss_margin_db < margin_db) {
    std::snprintf(text, sizeof text, "worst return loss %.2f dB, below the %.2f dB asked%s, by %.2f dB",
                  p.worst_return_loss_db, targets.return_loss_db, asked, margin_db - p.return_loss_margin_db);
    out.push_back({"return loss", text, margin_db - p.return_loss_margin_db});
  }
  if (p.isolation_margin_db < margin_db) {
    std::snprintf(text, sizeof text, "worst isolation %.2f dB, below the %.2f dB asked%s, by %.2f dB",
                  p.worst_isolation_db, targets.isolation_db, asked, margin_db - p.isolation_margin_db);
    out.push_back({"isolation", text, margin_db - p.isolation_margin_db});
  }
  if (p.coupling_margin_db < margin_db) {
    std::snprintf(text, sizeof text, "coupling %.2f ... %.2f dB, outside %.2f +- %.2f dB%s by %.2f dB",
                  p.coupling_min_db, p.coupling_max_db, targets.coupling_db, targets.balance_db, asked,
                  margin_db - p.coupling_margin_db);
    out.push_back({"coupling", text, margin_db - p.coupling_margin_db});
  }
  if (p.insertion_loss_margin_db < margin_db) {
    std::snprintf(text, sizeof text, "worst insertion loss %.3f dB, above the %.3f dB asked%s, by %.3f dB",
                  p.worst_insertion_loss_db, targets.insertion_loss_db, asked, margin_db - p.insertion_loss_margin_db);
    out.push_back({"insertion loss", text, margin_db - p.insertion_loss_margin_db});
  }
  return out;
}

core::Geometry rounded_design(const core::Geometry& g, double mf) {
  core::Geometry r = g;
  const double floor_mf = up_to_grid(mf);
  r.a = on_grid(g.a);
  r.t = on_grid(g.t);
  for (std::size_t k = 0; k < r.b.size(); ++k) {
    r.b[k] = on_grid(g.b[k]);
    if (k > 0) {
      r.b[k] = std::max(r.b[k], floor_mf);
      // the wall 2 (t - b) keeps its minimum after rounding
      while (2.0 * (r.t - r.b[k]) < mf * (1.0 - 1e-9)) r.b[k] = on_grid(r.b[k] - 1.0 / grid_steps_per_m);
    }
  }
  while (2.0 * (r.t - r.b[0]) < mf * (1.0 - 1e-9)) r.t = on_grid(r.t + 1.0 / grid_steps_per_m);
  // The port section only sets the phase reference: 10 um steps keep its decimal within the six
  // digits a 32-bit float holds for every length below a metre.
  r.l[0] = std::round(g.l[0] * port_section_steps_per_m) / port_section_steps_per_m;
  for (std::size_t k = 1; k < r.l.size(); ++k) r.l[k] = std::max(on_grid(g.l[k]), floor_mf);
  for (double& h : r.h) h = std::max(on_grid(h), floor_mf);
  return r;
}

std::vector<core::PointResult> band_points(const DesignOutcome& o, const DesignFrame& f) {
  std::vector<core::PointResult> in;
  const double slack = 1e-9 * f.f2_hz;
  for (const core::PointResult& p : o.checked.points)
    if (p.f_hz >= f.f1_hz - slack && p.f_hz <= f.f2_hz + slack) in.push_back(p);
  return in;
}

int planned_evaluations(const DesignRequest& request) {
  core::Geometry g;
  g.branch_count = request.branch_count;
  const int free_dimensions = 1 + 2 * (g.section_count() - 1) + g.width_count();  // as Layout
  const int scan = t_scan_steps * static_cast<int>(std::size(spacing_scales));
  return scan + optimiser_budget(request, free_dimensions) + explored_starts + 1;
}

DesignOutcome design_coupler(const DesignRequest& request, const core::Engine& analysis, int threads) {
  HeldEngine engine(analysis, threads);
  return DesignRun(request, engine).run();
}

}  // namespace velmor::design
