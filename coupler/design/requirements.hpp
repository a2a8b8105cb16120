#pragma once
// What an engineer asks of a coupler over its band, and how a computed sweep measures up to it.

#include <limits>
#include <span>

#include "coupler/core/error.hpp"
#include "coupler/core/point_result.hpp"

namespace velmor::design {

struct Requirements {
  double coupling_db = 3.0;      // target level of the coupled arm, -20 log10 |S14|
  double balance_db = 0.5;       // allowed deviation of the coupling from its target
  double return_loss_db = 20.0;  // minimum of -20 log10 |S11| over the band
  double isolation_db = 20.0;    // minimum of -20 log10 |S12| over the band
  // Largest insertion loss -10 log10(|S13|^2 + |S14|^2) over the band (lossy walls); infinite:
  // not required.
  double insertion_loss_db = std::numeric_limits<double>::infinity();
};

// Whether requirements can be asked of a part at all: coupling 0.01 ... 60 dB, balance 0 ... 60 dB,
// return loss and isolation 0 ... 80 dB, each a finite number; the insertion loss above 0 dB
// (infinite: not asked). The error (ErrorCode::invalid_argument) names the level by its field,
// "coupling_db = 100 is out of range: give a value from 0.01 to 60". A design asks more of them
// (check_request).
core::Status check_requirements(const Requirements& req);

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
  // The largest insertion loss over the band, and the margin below its requirement (infinite
  // where none is asked, so that it never sets the worst margin).
  double worst_insertion_loss_db = 0.0;
  double insertion_loss_margin_db = std::numeric_limits<double>::infinity();
  double worst_margin_db = 0.0;
  bool meets() const { return worst_margin_db >= 0.0; }
};

// -10 log10(|S13|^2 + |S14|^2) of a point: the power that leaves by neither output, lost in the
// walls, reflected or isolated; infinite for no transmission.
double insertion_loss_db(const core::PointResult& p);

// The performance of the points (at least one) against the requirements.
BandPerformance assess(const Requirements& req, std::span<const core::PointResult> points);

}  // namespace velmor::design
