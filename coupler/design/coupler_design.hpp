#pragma once
// A coupler designed to its requirements: the synthesis start, a t and spacing scan, the minimax
// optimisation of the free dimensions with the engine's fast sweep, rounding to the machining
// grid and the check of the rounded design.

#include <optional>
#include <string>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/core/error.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/core/wall_loss.hpp"
#include "coupler/design/design_engine.hpp"
#include "coupler/design/requirements.hpp"
#include "coupler/design/synthesis.hpp"
#include "coupler/physics/constants.hpp"

namespace velmor::design {

inline constexpr double speed_of_light = physics::speed_of_light;  // m/s
inline constexpr double dimension_grid = 1e-7;         // m: written dimensions are multiples of 0.1 um
inline constexpr int evaluations_per_variable = 200;

// The smallest feature a shop machines scales with the band: by default a twentieth of the port
// guide's height, rounded down to 10 um (0.50 mm in WR-90, 0.06 mm in WR-10).
inline constexpr double default_min_feature_fraction = 0.05;
double default_min_feature(double b1);

struct DesignRequest {
  Requirements targets;
  int branch_count = 0;  // 1 ... 11
  DesignFrame frame;     // port guide (a, b1), band, min_feature
  // Fast sweeps the optimiser may spend; 0: evaluations_per_variable for every free dimension.
  int max_evaluations = 0;
  // Every requirement is to be met with this much to spare (dB) at every point of the band: the
  // return loss and the isolation that much above their limits, the coupling that much inside
  // its tolerance. 0: met.
  double margin_db = 0.0;
  // The walls' metal the engine was made with, for the report; none: perfect conductors.
  std::optional<core::WallLoss> wall_loss;
};

// Why a request cannot be designed, in words for the command line (code invalid_argument, the
// item the option concerned): 1 ... 11 branches, coupling above 0 dB, positive tolerances,
// f1 < f2 both strictly inside the port guide's single-mode range (c / 2a, c / a), 0 < b1 < a,
// min_feature > 0 and below b1, a margin of 0 or more and below the coupling's tolerance.
core::Status check_request(const DesignRequest& request);

// A target the design misses, and by how much (dB, positive).
struct Shortfall {
  std::string target;     // "return loss", "isolation", "coupling"
  std::string statement;  // e.g. "worst return loss 18.42 dB, below the 20.00 dB asked, by 1.58 dB"
  double by_db = 0.0;
};

// How a design fared under machining errors, when it was made for a yield (the tolerance
// engine's Monte Carlo of the design as written).
struct YieldCheck {
  double sigma_m = 0.0;       // standard deviation of the normal error of every machined dimension
  double target = 0.0;        // the yield asked for, a fraction
  double estimate = 0.0;      // the yield found, a fraction
  std::string yield_line;     // "yield: 96.5 % (95 % Wilson interval ..., 200 samples)"
  std::string margins_tried;  // "0.00 dB: 71.0 %, 0.10 dB: 88.5 %, ..."
  bool reached() const { return estimate >= target; }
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
  // The targets missed (by the request's margin), and a check whose own accuracy was not
  // reached; empty when the design meets the requirements.
  std::vector<Shortfall> shortfalls;
  // The machining bounds the design sits on, e.g. "minimum feature 0.50 mm (h1, l3)", "wall
  // 2 (t - b) at the minimum feature (b2)", "height limit 12.01 mm for a single mode (b3)".
  std::vector<std::string> binding;
  std::optional<YieldCheck> yield;  // set when the design was made for a yield
  int evaluations = 0;           // fast sweeps spent
  int sample_points = 0;         // frequencies of the optimisation's sample
  bool meets() const { return shortfalls.empty() && (!yield || yield->reached()); }
};

// The fast sweeps a design of this request plans to spend, for a progress line: the scan of its
// starts, the optimiser's budget and the comparisons of the explored starts (a re-sampled round
// may add a few more).
int planned_evaluations(const DesignRequest& request);

// Designs request (check_request must accept it) with any engine, its sweeps shared out over one
// pool of `threads` workers (< 1: core::default_thread_count()) kept for the whole design.
// Deterministic: the same design for every thread count.
DesignOutcome design_coupler(const DesignRequest& request, const core::Engine& analysis, int threads = 1);

// The checked points inside [f1, f2] (ends included to a part in 1e9).
std::vector<core::PointResult> band_points(const DesignOutcome& outcome, const DesignFrame& frame);

// The shortfalls of a performance against targets met with margin_db to spare.
std::vector<Shortfall> shortfalls_of(const Requirements& targets, const BandPerformance& p, double margin_db = 0.0);

// The sweep written with a design: the band and a tenth of its width on each side, kept a per cent
// inside the port guide's single-mode range, in steps that put both band edges on the grid.
core::Band written_sweep(const DesignFrame& frame);

// The machining bounds a written design sits on: dimensions at the minimum feature, walls
// 2 (t - b) at it, sections at the tallest height that keeps one mode in the band (tallest_guide).
std::vector<std::string> binding_constraints(const core::Geometry& g, double min_feature, double tallest_guide);

// Every dimension rounded to the 0.1 um grid (the port section's length to 10 um), then moved by whole grid steps where rounding broke a
// bound: widths, lengths and heights at least min_feature, 2 (t - b_i) at least min_feature.
core::Geometry rounded_design(const core::Geometry& g, double min_feature);

}  // namespace velmor::design
