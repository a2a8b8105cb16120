#include "coupler/design/coupler_design.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "coupler/design/minimax.hpp"

namespace velmor::design {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double sweep_grid_hz = 1e7;  // the written sweep's ends and steps: multiples of 10 MHz
constexpr double port_section_steps_per_m = 1e5;  // the port sections: multiples of 10 um

double cutoff_hz(double a) { return speed_of_light / (2.0 * a); }

std::vector<double> even_sample(double f1, double f2, int count) {
  std::vector<double> f;
  for (int i = 0; i < count; ++i) f.push_back(f1 + (f2 - f1) * i / (count - 1));
  return f;
}

// The band with a tenth of its width on each side, kept a per cent inside the single-mode range
// of the port guide (and never inside the band itself), on the 10 MHz grid; about 100 steps of
// 10, 20, 50 or 100 MHz (or more).
core::Band written_sweep(const DesignFrame& frame) {
  const double fc1 = cutoff_hz(frame.a), fc2 = 2.0 * fc1;
  const double margin = 0.1 * (frame.f2_hz - frame.f1_hz);
  const double lo = std::min(frame.f1_hz, std::max(frame.f1_hz - margin, 1.01 * fc1));
  const double hi = std::max(frame.f2_hz, std::min(frame.f2_hz + margin, 0.99 * fc2));
  double start = std::floor(lo / sweep_grid_hz) * sweep_grid_hz;  // whole multiples: exact
  if (start <= fc1) start += sweep_grid_hz;
  double stop = std::ceil(hi / sweep_grid_hz) * sweep_grid_hz;
  if (stop >= fc2) stop -= sweep_grid_hz;
  // A band edge within 10 MHz of a cut-off: the sweep starts or stops at the edge itself.
  start = std::min(start, frame.f1_hz);
  stop = std::max(stop, frame.f2_hz);
  double step = sweep_grid_hz;
  for (const double s : {1e7, 2e7, 5e7, 1e8, 2e8, 5e8}) {
    step = s;
    if ((stop - start) / s <= 120.0) break;
  }
  return {start, stop, step};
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

}  // namespace

std::optional<std::string> request_error(const DesignRequest& r) {
  char text[240];
  const DesignFrame& f = r.frame;
  if (r.branch_count < 1 || r.branch_count > core::max_branches) return "the branch count must be 1 ... 11";
  if (!(r.targets.coupling_db > 0.0)) return "the coupling must be above 0 dB";
  if (!(r.targets.balance_db > 0.0)) return "the coupling tolerance (balance) must be above 0 dB";
  if (!(r.targets.return_loss_db > 0.0) || !(r.targets.isolation_db > 0.0))
    return "the return loss and the isolation must be above 0 dB";
  if (!(f.a > 0.0) || !(f.b1 > 0.0) || !(f.b1 < f.a)) return "the port guide needs 0 < B < A";
  if (!(f.min_feature > 0.0) || !(f.min_feature < f.b1)) return "the min feature must be above 0 and below the guide height B";
  if (!(f.f1_hz < f.f2_hz)) return "the band F1:F2 needs F1 < F2";
  const double fc1 = cutoff_hz(f.a), fc2 = 2.0 * fc1;
  if (!(f.f1_hz > fc1) || !(f.f2_hz < fc2)) {
    std::snprintf(text, sizeof text,
                  "the band %.4g:%.4g GHz leaves the single-mode range of the %.4g mm wide port guide (%.4g ... %.4g GHz)",
                  f.f1_hz * 1e-9, f.f2_hz * 1e-9, f.a * 1e3, fc1 * 1e-9, fc2 * 1e-9);
    return std::string(text);
  }
  return std::nullopt;
}

std::vector<Shortfall> shortfalls_of(const Requirements& targets, const BandPerformance& p) {
  std::vector<Shortfall> out;
  char text[200];
  if (p.return_loss_margin_db < 0.0) {
    std::snprintf(text, sizeof text, "worst return loss %.2f dB, below the %.2f dB asked, by %.2f dB",
                  p.worst_return_loss_db, targets.return_loss_db, -p.return_loss_margin_db);
    out.push_back({"return loss", text, -p.return_loss_margin_db});
  }
  if (p.isolation_margin_db < 0.0) {
    std::snprintf(text, sizeof text, "worst isolation %.2f dB, below the %.2f dB asked, by %.2f dB",
                  p.worst_isolation_db, targets.isolation_db, -p.isolation_margin_db);
    out.push_back({"isolation", text, -p.isolation_margin_db});
  }
  if (p.coupling_margin_db < 0.0) {
    std::snprintf(text, sizeof text,
                  "coupling %.2f ... %.2f dB, outside %.2f +- %.2f dB by %.2f dB",
                  p.coupling_min_db, p.coupling_max_db, targets.coupling_db, targets.balance_db, -p.coupling_margin_db);
    out.push_back({"coupling", text, -p.coupling_margin_db});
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

DesignOutcome design_coupler(const DesignRequest& request, const core::Engine& analysis, int threads) {
  HeldEngine engine(analysis, threads);
  const DesignFrame& frame = request.frame;
  const Requirements& targets = request.targets;
  const int n = request.branch_count;
  const double mf = frame.min_feature;
  DesignOutcome out;

  // 1. Synthesis start.
  // Guides no taller than the single-mode height at the upper band edge (with 2 % to spare).
  // In the start, a branch must leave room for the sections beside it within a quarter wave, and
  // a section for the wall, t - b >= min_feature / 2, within a branch a quarter wave long from
  // centre line to centre line (2 t - b = lambda_g / 4).
  const double tallest_guide = std::max(0.98 * tallest_single_mode_height(frame), frame.b1);
  const double quarter = pi / (2.0 * centre_phase_constant(frame));
  const double start_limit = std::min(tallest_guide, std::max(quarter - mf, 2.0 * mf)) / frame.b1;
  out.prototype = synthesise_prototype(targets, n, electrical_half_bandwidth(frame), start_limit, start_limit);
  out.start = prototype_geometry(out.prototype, frame);

  Layout layout{out.start, mf, tallest_guide, out.start.section_count() - 1, out.start.width_count()};
  std::vector<double> lower(layout.size()), upper(layout.size());
  double tallest = frame.b1;
  for (const double b : out.start.b) tallest = std::max(tallest, b);
  lower[0] = frame.b1 + mf / 2.0;
  upper[0] = std::max(tallest + 0.75 * quarter, lower[0] + quarter);
  for (int k = 1; k <= layout.sections; ++k) {
    lower[k] = 0.0;
    upper[k] = 1.0;
    lower[layout.sections + k] = mf;
    upper[layout.sections + k] = std::max(2.0 * quarter, 2.0 * mf);
  }
  for (int j = 0; j < layout.widths; ++j) {
    lower[1 + 2 * layout.sections + j] = mf;
    upper[1 + 2 * layout.sections + j] = std::max(std::min(2.0 * quarter, tallest_guide), 2.0 * mf);
  }

  std::vector<double> sample = even_sample(frame.f1_hz, frame.f2_hz, std::min(3 * n + 8, 30));
  auto shortfalls_at = [&](const core::Geometry& g, const std::vector<double>& freqs) {
    return normalised_shortfalls(targets, engine.sweep(core::unfold(g), freqs));
  };

  // 2. The junctions lengthen the branches and the spacings electrically: scan t and a common
  // scale of the branch-centre spacings for the best starts.
  std::vector<std::pair<double, core::Geometry>> starts;
  const int t_steps = 9;
  for (const double scale : {0.8, 0.9, 1.0}) {
    for (int i = 0; i < t_steps; ++i) {
      core::Geometry g = out.start;
      g.t = lower[0] + (upper[0] - lower[0]) * i / (t_steps - 1);
      for (int k = 1; k < g.section_count(); ++k) {
        const double right = k < g.width_count() ? g.h[k] : g.h[k - 1];
        const double half_widths = (g.h[k - 1] + right) / 2.0;
        g.l[k] = std::max(scale * (g.l[k] + half_widths) - half_widths, mf);
      }
      for (int k = 1; k < g.section_count(); ++k) g.b[k] = std::min(g.b[k], std::min(g.t - mf / 2.0, tallest_guide));
      engine.hold_settings_for(core::unfold(g), Stage::explore, sample);
      starts.push_back({worst_of(shortfalls_at(g, sample)), g});
      ++out.evaluations;
    }
  }
  std::stable_sort(starts.begin(), starts.end(), [](const auto& u, const auto& v) { return u.first < v.first; });

  // 3. Minimax over the sample with the settings held; then the worst frequencies between the
  // sample points join the sample and the optimisation goes on from where it stopped.
  auto optimise = [&](std::vector<double> x, int budget, Stage stage, bool refine) {
    double worst = std::numeric_limits<double>::infinity();
    // The finish re-measures the correction at least once at a geometry it has optimised.
    const int rounds = stage == Stage::finish ? 4 : 3;
    for (int round = 0; round < rounds && budget > 0; ++round) {
      engine.hold_settings_for(core::unfold(layout.geometry(x)), stage, sample);
      const ShortfallFunction f = [&](std::span<const double> y) { return shortfalls_at(layout.geometry(y), sample); };
      MinimaxOptions options;
      // the finish shares its budget between its rounds; the exploration spends most in the first
      options.max_evaluations = budget;
      if (refine && stage == Stage::finish) options.max_evaluations = budget / (rounds - round);
      if (refine && stage == Stage::explore && round == 0) options.max_evaluations = budget * 2 / 3;
      options.epigraph = stage == Stage::explore;
      if (round > 0 || stage == Stage::finish) options.sharpness = {64.0, 256.0, 1024.0};
      if (stage == Stage::finish) options.initial_step = 0.02;
      const MinimaxResult r = minimise_worst(f, x, lower, upper, options);
      x = r.x;
      worst = r.worst;
      budget -= r.evaluations;
      out.evaluations += r.evaluations;
      if (budget <= 0 || !refine) break;
      const std::vector<double> dense = even_sample(frame.f1_hz, frame.f2_hz, 4 * static_cast<int>(sample.size()));
      const std::vector<double> w = per_point_worst(targets, engine.sweep(core::unfold(layout.geometry(x)), dense));
      ++out.evaluations;
      if (worst_of(w) <= r.worst + 0.002) {
        if (stage == Stage::explore || round >= 1) break;
        continue;
      }
      std::vector<std::pair<double, double>> peaks;  // (shortfall, f) of the local maxima
      for (std::size_t i = 0; i < w.size(); ++i)
        if ((i == 0 || w[i] >= w[i - 1]) && (i + 1 == w.size() || w[i] >= w[i + 1])) peaks.push_back({w[i], dense[i]});
      std::sort(peaks.rbegin(), peaks.rend());
      for (std::size_t i = 0; i < peaks.size() && i < 4; ++i) sample.push_back(peaks[i].second);
      std::sort(sample.begin(), sample.end());
      // the re-sampled problem is a new one: its worst case is measured afresh
      worst = std::numeric_limits<double>::infinity();
    }
    return std::pair{worst, x};
  };

  // Explore from the best few starts at the low settings, go on from the best result.
  const int tries = std::min<int>(3, static_cast<int>(starts.size()));
  const int total_budget = request.max_evaluations > 0 ? request.max_evaluations : evaluations_per_variable * layout.size();
  const int explore_budget = total_budget * 2 / 3;
  std::vector<double> x;
  double best_worst = std::numeric_limits<double>::infinity();
  for (int i = 0; i < tries; ++i) {
    const std::vector<double> y = optimise(layout.vector(starts[i].second), explore_budget / tries, Stage::explore, i == 0).second;
    // the tries are compared on one footing: the final sample, at the counts of their own result
    engine.hold_settings_for(core::unfold(layout.geometry(y)), Stage::explore, sample);
    const double w = worst_of(shortfalls_at(layout.geometry(y), sample));
    ++out.evaluations;
    if (w < best_worst) {
      best_worst = w;
      x = y;
    }
  }
  // Finish at the settings of the check.
  x = optimise(x, total_budget - explore_budget, Stage::finish, true).second;
  out.sample_points = static_cast<int>(sample.size());

  // 4. The design as written, and its check.
  out.geometry = rounded_design(layout.geometry(x), mf);
  out.sweep = written_sweep(frame);
  out.check_hz = core::band_grid(out.sweep);
  out.check_hz.push_back(frame.f1_hz);
  out.check_hz.push_back(frame.f2_hz);
  std::sort(out.check_hz.begin(), out.check_hz.end());
  out.check_hz.erase(std::unique(out.check_hz.begin(), out.check_hz.end(),
                                 [](double u, double v) { return std::fabs(u - v) < 1.0; }),
                     out.check_hz.end());
  out.checked = engine.check(core::unfold(out.geometry), out.check_hz);
  const std::vector<core::PointResult> in_band = band_points(out, frame);
  out.performance = assess(targets, in_band);
  out.shortfalls = shortfalls_of(targets, out.performance);
  return out;
}

}  // namespace velmor::design
