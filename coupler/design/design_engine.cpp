/*
 * Puts a core::Engine behind the two kinds of sweep a design needs: fast ones on held_, whose
 * settings stay fixed between calls, and an accurate check on engine_ itself. hold_settings_for
 * replaces held_ and, in the finish stage, stores accurate minus fast at the starting geometry;
 * sweep and sweep_each add that difference, interpolated in frequency, to their fast results. A
 * caller that skips hold_settings_for gets settings held at the first line it sweeps, without a
 * correction. Refused lines come back as ordinary points, so both sweeps return one result per
 * line whatever the engine says.
 */
#include "coupler/design/design_engine.hpp"

#include <algorithm>
#include <utility>

namespace velmor::design {
namespace {

// With |S11| = |S12| = 1 and nothing in S13 or S14, return loss and isolation both read 0 dB. The
// frequencies keep their order, so callers can treat the result like any other sweep.
std::vector<core::PointResult> refused(std::span<const double> f_hz) {
  std::vector<core::PointResult> points(f_hz.size());
  for (std::size_t i = 0; i < f_hz.size(); ++i) {
    points[i].f_hz = f_hz[i];
    points[i].s1 = {1.0, 1.0, 0.0, 0.0};
  }
  return points;
}

// The difference accurate - fast at f, from its values at the held frequencies: linear between
// them, the end value beyond them (both analyses are smooth in frequency).
core::PointResult interpolated(const std::vector<double>& at, const std::vector<core::PointResult>& d, double f) {
  if (f <= at.front()) return d.front();
  if (f >= at.back()) return d.back();
  // The early returns leave f strictly between the ends, so i runs from 1 to size - 1 and at[i -
  // 1] <= f < at[i] keeps the divisor positive even when frequencies repeat. With at = {10, 12}
  // and f = 10.5, i = 1 and w = 0.25.
  const std::size_t i = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), f) - at.begin());
  const double w = (f - at[i - 1]) / (at[i] - at[i - 1]);
  core::PointResult r = d[i - 1];
  for (int k = 0; k < 4; ++k) r.s1[k] = (1.0 - w) * d[i - 1].s1[k] + w * d[i].s1[k];
  for (int k = 0; k < 2; ++k) r.s3[k] = (1.0 - w) * d[i - 1].s3[k] + w * d[i].s3[k];
  return r;
}

}  // namespace

// pool_ refers to *own_, so own_ must stay declared before pool_ in the class: members are
// initialised in declaration order.
HeldEngine::HeldEngine(const core::Engine& engine, int threads)
    : engine_(engine), own_(std::make_unique<core::WorkerPool>(threads)), pool_(*own_) {}

HeldEngine::HeldEngine(const core::Engine& engine, core::WorkerPool& shared) : engine_(engine), pool_(shared) {}

void HeldEngine::hold_settings_for(const core::LineGeometry& start, Stage stage, std::span<const double> f_hz) {
  held_ = engine_.held_near(start, f_hz);
  // The old correction belongs to the previous held geometry and must go before any early return;
  // an empty correction_ makes corrected() pass points through.
  correction_at_.clear();
  correction_.clear();
  if (stage == Stage::explore || f_hz.empty()) return;
  // An output space mapping: the fast sweeps then agree with the accurate engine at the held
  // geometry, and nearly so in its neighbourhood, at the cost of the fast sweeps.
  core::SweepSettings accurate_settings;
  accurate_settings.accuracy = check_tolerance;
  accurate_settings.pool = &pool_;
  core::SweepSettings fast_settings;
  fast_settings.pool = &pool_;
  fast_settings.point_estimates = false;
  const core::Expected<core::Sweep> accurate = engine_.sweep(start, f_hz, accurate_settings);
  const core::Expected<core::Sweep> fast = held_->sweep(start, f_hz, fast_settings);
  if (!accurate || !fast) return;
  std::vector<std::pair<double, core::PointResult>> d;
  bool any = false;
  for (std::size_t i = 0; i < f_hz.size(); ++i) {
    core::PointResult x = accurate->points[i];
    for (int k = 0; k < 4; ++k) x.s1[k] -= fast->points[i].s1[k];
    for (int k = 0; k < 2; ++k) x.s3[k] -= fast->points[i].s3[k];
    for (int k = 0; k < 4; ++k) any = any || x.s1[k] != 0.0;
    for (int k = 0; k < 2; ++k) any = any || x.s3[k] != 0.0;
    d.push_back({f_hz[i], x});
  }
  if (!any) return;  // an engine without settings: nothing to map
  // interpolated() searches by bisection and needs ascending frequencies, whatever order f_hz came
  // in.
  std::sort(d.begin(), d.end(), [](const auto& u, const auto& v) { return u.first < v.first; });
  for (const auto& [f, x] : d) {
    correction_at_.push_back(f);
    correction_.push_back(x);
  }
}

std::vector<core::PointResult> HeldEngine::sweep(const core::LineGeometry& line, std::span<const double> f_hz) {
  if (!held_) held_ = engine_.held_near(line, f_hz);
  core::SweepSettings settings;
  settings.pool = &pool_;
  settings.point_estimates = false;  // the optimiser reads the S-parameters only
  core::Expected<core::Sweep> s = held_->sweep(line, f_hz, settings);
  if (!s) return refused(f_hz);
  return corrected(std::move(s->points));
}

std::vector<std::vector<core::PointResult>> HeldEngine::sweep_each(std::span<const core::LineGeometry> lines,
                                                                   std::span<const double> f_hz) {
  std::vector<std::vector<core::PointResult>> out(lines.size());
  if (lines.empty()) return out;
  // Set before the workers start, so that they share held_ without one of them replacing it; each
  // then writes only its own out[i].
  if (!held_) held_ = engine_.held_near(lines.front(), f_hz);
  pool_.run(lines.size(), [&](std::size_t i, int) {
    core::SweepSettings settings;  // one worker, no pool: the lines are what is shared out
    settings.point_estimates = false;
    core::Expected<core::Sweep> s = held_->sweep(lines[i], f_hz, settings);
    out[i] = s ? corrected(std::move(s->points)) : refused(f_hz);
  });
  return out;
}

std::vector<core::PointResult> HeldEngine::corrected(std::vector<core::PointResult> points) const {
  if (correction_.empty()) return points;
  for (core::PointResult& p : points) {
    const core::PointResult d = interpolated(correction_at_, correction_, p.f_hz);
    for (int k = 0; k < 4; ++k) p.s1[k] += d.s1[k];
    for (int k = 0; k < 2; ++k) p.s3[k] += d.s3[k];
  }
  return points;
}

// Sweeps engine_ and not held_, so neither the held settings nor the correction enters the result.
// A refusal is reported through method, with an error of 1.0 and reached false.
CheckedSweep HeldEngine::check(const core::LineGeometry& line, std::span<const double> f_hz) {
  core::SweepSettings settings;
  settings.accuracy = check_tolerance;
  settings.pool = &pool_;
  core::Expected<core::Sweep> s = engine_.sweep(line, f_hz, settings);
  if (!s) return {refused(f_hz), 1.0, false, std::string(engine_.name()) + " engine: " + s.error().message};
  return {std::move(s->points), s->estimated_error, s->reached, std::move(s->method)};
}

}  // namespace velmor::design
