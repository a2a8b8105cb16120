#pragma once
// A coupler designed to its requirements: the synthesis start, a t and spacing scan, the minimax
// optimisation of the free dimensions with the engine's fast sweep, rounding to the machining
// grid and the check of the rounded design.

#include <optional>
#include <string>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/design/design_engine.hpp"
#include "coupler/design/requirements.hpp"
#include "coupler/design/synthesis.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::design {

inline constexpr double speed_of_light = physics::speed_of_light;  // m/s
inline constexpr double dimension_grid = 1e-7;         // m: written dimensions are multiples of 0.1 um
inline constexpr int evaluations_per_variable = 200;

struct DesignRequest {
  Requirements targets;
  int branch_count = 0;  // 1 ... 11
  DesignFrame frame;     // port guide (a, b1), band, min_feature
  // Fast sweeps the optimiser may spend; 0: evaluations_per_variable for every free dimension.
  int max_evaluations = 0;
};

// What is wrong with a request, in words for the command line; nothing when it can be designed:
// 1 ... 11 branches, coupling above 0 dB, positive tolerances, f1 < f2 both strictly inside the
// port guide's single-mode range (c / 2a, c / a), 0 < b1 < a, min_feature > 0 and below b1.
std::optional<std::string> request_error(const DesignRequest& request);

// A target the design misses, and by how much (dB, positive).
struct Shortfall {
  std::string target;     // "return loss", "isolation", "coupling"
  std::string statement;  // e.g. "worst return loss 18.42 dB, below the 20.00 dB asked, by 1.58 dB"
  double by_db = 0.0;
};

struct DesignOutcome {
  Prototype prototype;     // the synthesis start in normalised impedances
  core::Geometry start;    // the prototype mapped onto E-plane dimensions
  core::Geometry geometry; // the design as written: every dimension on the 0.1 um grid
  core::Band sweep;        // the sweep written with it (Hz): the band and a margin inside the
                           // port guide's single-mode range, on a 10 MHz grid
  std::vector<double> check_hz;  // the frequencies checked: the sweep's grid and the band edges
  CheckedSweep checked;          // the check of geometry at check_hz
  BandPerformance performance;   // of the checked points inside [f1, f2]
  std::vector<Shortfall> shortfalls;  // the targets missed, empty when the design meets targets
  int evaluations = 0;           // fast sweeps spent
  int sample_points = 0;         // frequencies of the optimisation's sample
  bool meets() const { return shortfalls.empty(); }
};

// Designs request (request_error must be empty) with any engine, its sweeps shared out over one
// pool of `threads` workers (< 1: core::default_thread_count()) kept for the whole design.
// Deterministic: the same design for every thread count.
DesignOutcome design_coupler(const DesignRequest& request, const core::Engine& analysis, int threads = 1);

// The checked points inside [f1, f2] (ends included to a part in 1e9).
std::vector<core::PointResult> band_points(const DesignOutcome& outcome, const DesignFrame& frame);

// The shortfalls of a performance against targets.
std::vector<Shortfall> shortfalls_of(const Requirements& targets, const BandPerformance& p);

// Every dimension rounded to the 0.1 um grid (the port section's length to 10 um), then moved by whole grid steps where rounding broke a
// bound: widths, lengths and heights at least min_feature, 2 (t - b_i) at least min_feature.
core::Geometry rounded_design(const core::Geometry& g, double min_feature);

}  // namespace velmor::design
