#pragma once
// What an engineer asks of a coupler over its band, and how a computed sweep measures up to it.

#include <span>

#include "coupler/core/point_result.hpp"

namespace velmor::design {

struct Requirements {
  double coupling_db = 3.0;      // target level of the coupled arm, -20 log10 |S14|
  double balance_db = 0.5;       // allowed deviation of the coupling from its target
  double return_loss_db = 20.0;  // minimum of -20 log10 |S11| over the band
  double isolation_db = 20.0;    // minimum of -20 log10 |S12| over the band
};

// Worst values over the points of a band. Levels in dB are positive numbers for a loss
// (-20 log10 |S|); a zero magnitude counts as an infinite loss.
struct BandPerformance {
  double worst_return_loss_db = 0.0;  // smallest -20 log10 |S11|
  double worst_isolation_db = 0.0;    // smallest -20 log10 |S12|
  double coupling_min_db = 0.0;       // smallest and largest -20 log10 |S14|
  double coupling_max_db = 0.0;
  double through_min_db = 0.0;        // smallest and largest -20 log10 |S13|
  double through_max_db = 0.0;
  double max_imbalance_db = 0.0;      // largest | 20 log10 |S13| - 20 log10 |S14| |
  double phase_difference_min_deg = 0.0;  // arg S13 - arg S14, in (-180, 180], smallest and largest
  double phase_difference_max_deg = 0.0;
  // Margins in dB, negative where the requirements are missed: return loss and isolation above
  // their minimum, coupling inside its tolerance band; worst_margin_db is the least of the three.
  double return_loss_margin_db = 0.0;
  double isolation_margin_db = 0.0;
  double coupling_margin_db = 0.0;
  double worst_margin_db = 0.0;
  bool meets() const { return worst_margin_db >= 0.0; }
};

// The performance of the points (at least one) against the requirements.
BandPerformance assess(const Requirements& req, std::span<const core::PointResult> points);

}  // namespace velmor::design
