/*
 * Reduces a computed sweep to its worst levels and their margins against the requirements, and
 * separately tests whether the requirements themselves are in range. In s1 the order is return
 * loss, isolation, through arm and coupled arm. assess reads these directly from the points, but
 * takes the insertion loss through insertion_loss_db, which first moves each point to the port
 * ends. assess does not call check_requirements, so validating is up to the caller.
 */
#include "coupler/design/requirements.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

#include "coupler/core/number_text.hpp"

namespace velmor::design {
namespace {

core::Status check_level(const char* name, double v, double least, double most) {
  const auto refuse = [name](std::string message) {
    return core::Status(core::Error{core::ErrorCode::invalid_argument, std::move(message), name, 0});
  };
  // Tested first because NaN compares false with both bounds and would pass the range test below.
  if (!std::isfinite(v)) return refuse(std::string(name) + " = " + core::number_text(v) + " is not a finite number");
  if (v < least || v > most) {
    return refuse(std::string(name) + " = " + core::number_text(v) + " is out of range: give a value from " + core::number_text(least) +
                  " to " + core::number_text(most));
  }
  return {};
}

// -20 log10 |s|; a zero magnitude is an infinite loss.
double loss_db(std::complex<double> s) {
  const double m = std::abs(s);
  return m > 0.0 ? -20.0 * std::log10(m) : std::numeric_limits<double>::infinity();
}

// arg a - arg b in degrees, in (-180, 180].
double phase_difference_deg(std::complex<double> a, std::complex<double> b) {
  // The argument of the product is already wrapped: angles of 170 and -170 degrees give -20, where
  // plain subtraction would give 340.
  double d = std::arg(a * std::conj(b)) * 180.0 / std::numbers::pi;
  // std::arg can return -pi when the imaginary part is a negative zero; folding it to 180 keeps
  // one value for opposite phase.
  if (d <= -180.0) d += 360.0;
  return d;
}

}  // namespace

double insertion_loss_db(const core::PointResult& junctions) {
  // Between the ports: on lossy walls the port sections' loss counts too.
  const core::PointResult p = core::at_port_ends(junctions);
  // Powers add, not levels: 0.5 and 0.4 make 0.9, a loss of about 0.46 dB.
  const double through = std::norm(p.s1[2]) + std::norm(p.s1[3]);
  return through > 0.0 ? -10.0 * std::log10(through) : std::numeric_limits<double>::infinity();
}

BandPerformance assess(const Requirements& req, std::span<const core::PointResult> points) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  BandPerformance p;
  // Infinite starting values let the first point replace them. With no points they would remain
  // and the margins would look met, hence the need for at least one.
  p.worst_return_loss_db = p.worst_isolation_db = p.coupling_min_db = p.through_min_db = inf;
  p.coupling_max_db = p.through_max_db = -inf;
  p.phase_difference_min_deg = inf;
  p.phase_difference_max_deg = -inf;
  double worst_coupling_deviation = 0.0;
  for (const core::PointResult& point : points) {
    const double rl = loss_db(point.s1[0]);
    const double iso = loss_db(point.s1[1]);
    const double through = loss_db(point.s1[2]);
    const double coupling = loss_db(point.s1[3]);
    const double phase = phase_difference_deg(point.s1[2], point.s1[3]);
    p.worst_return_loss_db = std::min(p.worst_return_loss_db, rl);
    p.worst_isolation_db = std::min(p.worst_isolation_db, iso);
    p.coupling_min_db = std::min(p.coupling_min_db, coupling);
    p.coupling_max_db = std::max(p.coupling_max_db, coupling);
    p.through_min_db = std::min(p.through_min_db, through);
    p.through_max_db = std::max(p.through_max_db, through);
    // If both arms are at infinite loss the difference is NaN, and std::max in this argument order
    // keeps the earlier value.
    p.max_imbalance_db = std::max(p.max_imbalance_db, std::fabs(coupling - through));
    p.phase_difference_min_deg = std::min(p.phase_difference_min_deg, phase);
    p.phase_difference_max_deg = std::max(p.phase_difference_max_deg, phase);
    worst_coupling_deviation = std::max(worst_coupling_deviation, std::fabs(coupling - req.coupling_db));
    p.worst_insertion_loss_db = std::max(p.worst_insertion_loss_db, insertion_loss_db(point));
  }
  p.return_loss_margin_db = p.worst_return_loss_db - req.return_loss_db;
  p.isolation_margin_db = p.worst_isolation_db - req.isolation_db;
  // The deviation counts both ways: a 3 dB target with 0.5 dB balance and a coupling from 2.8 to
  // 3.3 dB leaves 0.2 dB.
  p.coupling_margin_db = req.balance_db - worst_coupling_deviation;
  // Skipped for an infinite requirement, because infinity minus an infinite loss would be NaN; the
  // margin then keeps its infinite default.
  if (std::isfinite(req.insertion_loss_db)) p.insertion_loss_margin_db = req.insertion_loss_db - p.worst_insertion_loss_db;
  p.worst_margin_db =
      std::min({p.return_loss_margin_db, p.isolation_margin_db, p.coupling_margin_db, p.insertion_loss_margin_db});
  return p;
}

core::Status check_requirements(const Requirements& req) {
  const struct {
    const char* name;
    double value, least, most;
  } levels[] = {{"coupling_db", req.coupling_db, 0.01, 60.0},
                {"balance_db", req.balance_db, 0.0, 60.0},
                {"return_loss_db", req.return_loss_db, 0.0, 80.0},
                {"isolation_db", req.isolation_db, 0.0, 80.0}};
  // Stops at the first level out of range, so one error is reported at a time, in table order.
  for (const auto& level : levels) {
    if (core::Status ok = check_level(level.name, level.value, level.least, level.most); !ok) return ok;
  }
  // Written as a negation so that NaN is refused as well, while infinity passes.
  if (!(req.insertion_loss_db > 0.0)) {
    return core::Error{core::ErrorCode::invalid_argument, "insertion_loss_db must be above 0 dB", "insertion_loss_db", 0};
  }
  return {};
}

}  // namespace velmor::design
