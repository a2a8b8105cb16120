// The line analysis: the input check, the counts of the density rule, the coupling tables of a
// line and one frequency point from the two wall cases at S1.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "coupler/converged/engine_detail.hpp"
#include "coupler/converged/lossless.hpp"
#include "coupler/core/number_text.hpp"

namespace velmor::converged {

using detail::cd;
using detail::MatrixXd;
using detail::nint;

namespace {

// Turns a line's dimensions and options into tables that do not depend on frequency, then solves
// single frequencies from them. The input checks come first, because the table building indexes
// the vectors and divides by the dimensions without testing them again. Construction settles the
// mode counts and fills either the modal coupling matrices or the aperture tables. A frequency
// point then reads those tables, solves the electric and magnetic wall cases with scratch memory
// from the caller's workspace, and combines the two reflection and transmission sets into the
// coupler's S-parameters.
bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

using core::number_text;


}  // namespace

Workspace::Workspace() : impl_(std::make_unique<Impl>()) {}
// The destructor and moves are defined here because unique_ptr needs the complete Impl type to
// delete it, and the engine's detail header supplies that.
Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;

// Stops at the first broken rule and returns a bare status, with no text and no upper limit on the
// mode counts; check() gives the worded answer and applies that limit.
InputStatus check_input(const core::LineGeometry& line, const EngineOptions& options) {
  const std::size_t n = line.h.size();
  // n branches separate n + 1 sections, so 3 branches need 4 heights and 4 lengths. This must come
  // before the loop below, which indexes b and l up to n.
  if (n < 1 || line.b.size() != n + 1 || line.l.size() != n + 1) return InputStatus::bad_dimensions;
  if (!finite_positive(line.a) || !finite_positive(line.t)) return InputStatus::bad_dimensions;
  for (std::size_t k = 0; k <= n; ++k) {
    // A height equal to t is accepted, since it is a section with no step into the branch region.
    // The comparison relies on t having been found finite above.
    if (!finite_positive(line.b[k]) || line.b[k] > line.t) return InputStatus::bad_dimensions;
    if (!std::isfinite(line.l[k]) || line.l[k] < 0.0) return InputStatus::bad_dimensions;
  }
  for (double h : line.h) {
    if (!finite_positive(h)) return InputStatus::bad_dimensions;
  }
  // Fixed counts take the place of the density rule, so the density is not examined when they are
  // given.
  if (options.fixed_counts) {
    const ModeCounts& c = *options.fixed_counts;
    if (c.section_modes.size() != n + 1 || c.branch_modes < 1) return InputStatus::bad_counts;
    for (int m : c.section_modes) {
      if (m < 1) return InputStatus::bad_counts;
    }
  } else if (!finite_positive(options.density)) {
    return InputStatus::bad_density;
  }
  if (options.aperture_functions < 0 || options.aperture_functions > max_aperture_functions ||
      options.aperture_families < 1 || options.aperture_families > 3) {
    return InputStatus::bad_counts;
  }
  return InputStatus::ok;
}

// Tests the geometry before the options and reports the first failure. Later steps lean on earlier
// ones: the loops need the vector sizes settled, and the density estimate near the end divides by
// a width already known to be positive.
core::Status check(const core::LineGeometry& line, const EngineOptions& options) {
  auto invalid = [](std::string item, std::string message) {
    return core::Status(core::Error{core::ErrorCode::invalid_argument, std::move(message), std::move(item), 0});
  };
  // The words are the user's: millimetres, and the dimensions named as the description names them
  // (b1 the port section's height); the item keeps the line's own index for callers that map it.
  auto mm = [](double v) { return number_text(v * 1e3) + " mm"; };
  const std::size_t n = line.h.size();
  if (n < 1) return invalid("h", "the line has no branch: give at least one branch width h");
  if (line.b.size() != n + 1 || line.l.size() != n + 1) {
    return invalid("b", "a line of " + std::to_string(n) + " branches needs " + std::to_string(n + 1) +
                            " section heights b and lengths l, not " + std::to_string(line.b.size()) + " and " +
                            std::to_string(line.l.size()));
  }
  if (!finite_positive(line.a)) return invalid("a", "guide width a = " + mm(line.a) + " must be finite and positive");
  if (!finite_positive(line.t)) {
    return invalid("t", "branch-region height t = " + mm(line.t) + " must be finite and positive");
  }
  for (std::size_t k = 0; k <= n; ++k) {
    // The item keeps the zero-based index while the message counts from one, so a fault in
    // line.b[0] is reported under item "b[0]" with the text "height b1".
    const std::string b = "b[" + std::to_string(k) + "]", l = "l[" + std::to_string(k) + "]";
    const std::string number = std::to_string(k + 1);
    const std::string b_name = std::string("b").append(number), l_name = std::string("l").append(number);
    if (!finite_positive(line.b[k])) {
      return invalid(b, "height " + b_name + " = " + mm(line.b[k]) + " must be finite and positive");
    }
    if (line.b[k] > line.t) {
      return invalid(b, "height " + b_name + " = " + mm(line.b[k]) + " must not be greater than t = " + mm(line.t));
    }
    if (!std::isfinite(line.l[k]) || line.l[k] < 0.0) {
      return invalid(l, "length " + l_name + " = " + mm(line.l[k]) + " must be finite and not negative");
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    const std::string h = "h[" + std::to_string(j) + "]";
    if (!finite_positive(line.h[j])) {
      return invalid(h, "branch width h" + std::to_string(j + 1).append(" = ") + mm(line.h[j]) + " must be finite and positive");
    }
  }
  // One guide over the limit is enough; a count equal to max_modes_per_guide still passes.
  const auto too_many = [](const ModeCounts& c) {
    bool over = c.branch_modes > max_modes_per_guide;
    for (int m : c.section_modes) over = over || m > max_modes_per_guide;
    return over;
  };
  const core::Status limit(core::Error{core::ErrorCode::limit_exceeded,
                                       "more than " + std::to_string(max_modes_per_guide) +
                                           " modes in one guide: ask for a smaller mode density or fewer modes",
                                       options.fixed_counts ? "fixed_counts" : "density", 0});
  if (options.aperture_functions < 0 || options.aperture_functions > max_aperture_functions) {
    return invalid("aperture_functions", "aperture functions per family " + std::to_string(options.aperture_functions) +
                                             " must be from 0 to " + std::to_string(max_aperture_functions));
  }
  if (options.aperture_families < 1 || options.aperture_families > 3) {
    return invalid("aperture_families",
                   "aperture families " + std::to_string(options.aperture_families) + " must be 1, 2 or 3");
  }
  if (options.fixed_counts) {
    const ModeCounts& c = *options.fixed_counts;
    if (c.section_modes.size() != n + 1) {
      return invalid("fixed_counts", "fixed counts need one count per line section (" + std::to_string(n + 1) + "), not " +
                                         std::to_string(c.section_modes.size()));
    }
    bool positive = c.branch_modes >= 1;
    for (int m : c.section_modes) positive = positive && m >= 1;
    if (!positive) return invalid("fixed_counts", "every fixed mode count must be at least 1");
    if (too_many(c)) return limit;
  } else {
    if (!finite_positive(options.density)) {
      return invalid("density", "mode density " + number_text(options.density) + " must be finite and positive");
    }
    // The estimate is compared as a double first, and the short circuit keeps a huge density from
    // reaching the conversion to int in counts_for_density, where it could overflow.
    if (10.0 * options.density * line.t / line.a > max_modes_per_guide || too_many(counts_for_density(line, options.density))) {
      return limit;
    }
  }
  return {};
}

// Accepts frequencies where the end sections carry just the fundamental mode. The negated
// comparisons also turn away NaN. The bound c / a is the cut-off of the second mode across the
// width: for a = 20 mm it is about 15 GHz, while the fundamental starts near 7.5 GHz.
bool computable_frequency(const core::LineGeometry& line, double f_hz, const physics::Constants& kc) {
  if (!std::isfinite(f_hz) || !(f_hz > 0.0)) return false;
  if (!(physics::beta_squared(f_hz, line.a, line.b.front(), 0.0, kc) > 0.0)) return false;
  if (f_hz > kc.c / line.a) return false;
  // Just the two end heights are tested, as those sections are the ports; a higher mode that
  // propagates in an inner section does not reject the frequency.
  for (double b : {line.b.front(), line.b.back()}) {
    if (physics::beta_squared(f_hz, line.a, b, 1.0, kc) > 0.0) return false;
  }
  return true;
}

ModeCounts counts_for_density(const core::LineGeometry& line, double density) {
  // The branch regions, the tallest guides, set the scale: nint(10 density t / a) modes. Each
  // section then keeps at least as many modes per height as the region it opens into (its
  // highest transverse wavenumber at or above the region's): with fewer, the field at the step
  // edge is under-resolved on the section side and the results zig-zag as the rounding changes
  // from one density to the next; with this choice they converge steadily.
  ModeCounts c;
  // The floor of 1 keeps a very low density from rounding to no modes at all. With density 1, t =
  // 10 mm and a = 20 mm the count is 5.
  c.branch_modes = std::max(1, nint(10.0 * density * line.t / line.a));
  for (double b : line.b) {
    const double proportional = c.branch_modes * b / line.t;
    // The small subtraction stops rounding noise from adding a mode. With 5 branch modes and t =
    // 10 mm, b = 6 mm gives 3 even if the product lands just above 3.0, while b = 7 mm gives 3.5
    // and so 4. As b does not exceed t, a section gets no more modes than the branch region.
    c.section_modes.push_back(std::max(1, static_cast<int>(std::ceil(proportional - 1e-9))));
  }
  return c;
}

// Expects input that has passed the checks. The tables own copies of the line and options, so the
// caller's objects may go away afterwards. sums may be null; passing one lets the caller keep the
// aperture sums beyond this call.
std::unique_ptr<LineAnalysis::Tables> detail::make_tables(const core::LineGeometry& line, const EngineOptions& options,
                                                          ApertureSums* sums) {
  auto tables = std::make_unique<LineAnalysis::Tables>();
  LineAnalysis::Tables& tb = *tables;
  tb.line = line;
  tb.options = options;
  // Changes the tables' copy of the options, which is what the cell solver reads, so perfect faces
  // override a request for lossy ones.
  if (options.wall_loss && options.wall_loss->perfect_faces) tb.options.lossy_faces = false;
  tb.counts = options.fixed_counts ? *options.fixed_counts : counts_for_density(line, options.density);
  // Perfect conductors only: on lossy walls the modal expansion, whose modes carry the loss.
  const bool aperture = options.aperture_functions > 0 && !options.wall_loss && detail::aperture_expansion_applies(line);
  const int nb = tb.counts.branch_modes;
  // Index 0 is the electric wall and 1 the magnetic, the same numbering compute() passes to the
  // case solvers. Rows are section modes and columns branch modes. With the aperture expansion the
  // loop is skipped and coupling stays empty.
  for (int w = 0; w < 2 && !aperture; ++w) {
    const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
    for (std::size_t k = 0; k < line.b.size(); ++k) {
      const int m = tb.counts.section_modes[k];
      MatrixXd c(m, nb);
      for (int p = 0; p < m; ++p) {
        for (int q = 0; q < nb; ++q) c(p, q) = physics::step_overlap(line.b[k], line.t, wall, p, q);
      }
      tb.coupling[w].push_back(std::move(c));
    }
  }
  // Takes its argument by value, so the reversal works on a copy and the stored line keeps its
  // order.
  auto mirrored = [](auto v) {
    std::reverse(v.begin(), v.end());
    return v;
  };
  if (aperture) {
    detail::ApertureSums own;
    tb.aperture = detail::make_aperture_tables(line, options.aperture_functions, options.aperture_families,
                                               sums ? *sums : own);
  }
  // The comparisons are exact, so heights that differ in the last bit count as unsymmetric. Widths
  // 3, 4, 3 can qualify and 3, 4, 5 cannot. The counts are compared too, because fixed counts may
  // be uneven on an even line.
  tb.mirror_symmetric = line.branch_count() >= 2 && line.b == mirrored(line.b) && line.l == mirrored(line.l) &&
                        line.h == mirrored(line.h) && tb.counts.section_modes == mirrored(tb.counts.section_modes) &&
                        !options.wall_loss;
  return tables;
}

LineAnalysis::LineAnalysis(const core::LineGeometry& line, const EngineOptions& options)
    : tables_(detail::make_tables(line, options, nullptr)) {}

// Takes ownership of tables built beforehand; the pointer must not be null, since the accessors
// and compute() dereference it untested.
LineAnalysis::LineAnalysis(std::unique_ptr<Tables> tables) : tables_(std::move(tables)) {}

LineAnalysis::~LineAnalysis() = default;
LineAnalysis::LineAnalysis(LineAnalysis&&) noexcept = default;
LineAnalysis& LineAnalysis::operator=(LineAnalysis&&) noexcept = default;
const ModeCounts& LineAnalysis::counts() const { return tables_->counts; }
const core::LineGeometry& LineAnalysis::line() const { return tables_->line; }
const EngineOptions& LineAnalysis::options() const { return tables_->options; }

// The tables are read and the scratch goes into the workspace, so calls running at the same time
// need separate workspaces. A frequency outside the usable range comes back with computed false
// and no S-parameters filled in.
core::PointResult LineAnalysis::compute(double f_hz, Workspace& workspace) const {
  const Tables& tb = *tables_;
  const physics::Constants& kc = tb.options.constants;
  core::PointResult r;
  r.f_hz = f_hz;
  if (!computable_frequency(tb.line, f_hz, kc)) {
    r.computed = false;
    return r;
  }
  // The range check has just found this same quantity positive, so the square root is real and the
  // port admittance below is not zero.
  const double beta2_port = physics::beta_squared(f_hz, tb.line.a, tb.line.b[0], 0.0, kc);
  const double beta_port = std::sqrt(beta2_port);
  const double omega = 2.0 * kc.pi * f_hz;
  detail::PointContext pc{tb.line, tb.options, tb.counts, f_hz, std::sqrt(kc.eps0 / kc.mu0),
                          beta_port / (omega * kc.mu0), false, {}};
  if (tb.options.wall_loss) {
    pc.lossy = true;
    pc.surface_impedance = physics::surface_impedance(f_hz, *tb.options.wall_loss, kc);
  }
  Workspace::Impl& ws = workspace.impl();
  // Both arrays hold S11, S12 and S22 of a wall case's symmetric two-port, the order make_unitary
  // expects.
  std::array<cd, 3> e, m;
  if (tb.aperture) {
    // Prepares the aperture scratch for this frequency and must run before the two wall cases that
    // share it.
    detail::begin_aperture_point(pc, ws.aperture);
    e = detail::aperture_line_case(pc, tb, 0, ws.aperture);
    m = detail::aperture_line_case(pc, tb, 1, ws.aperture);
  } else {
    e = detail::line_case(pc, tb, 0, ws);
    m = detail::line_case(pc, tb, 1, ws);
  }
  if (!pc.lossy) {
    // Lossless walls: the nearest unitary matrix removes the cascade's rounding. On lossy walls
    // it would remove the loss as well, so the point is left as computed.
    lossless::make_unitary(e[0], e[1], e[2]);
    lossless::make_unitary(m[0], m[1], m[2]);
  }
  // The network is formed in the exp(-j omega t) convention of the legacy engine; the report
  // gives the conjugates, as the legacy report does.
  r.s1 = {std::conj(0.5 * (e[0] + m[0])), std::conj(0.5 * (e[0] - m[0])), std::conj(0.5 * (e[1] + m[1])),
          std::conj(0.5 * (e[1] - m[1]))};
  // Half the sum and half the difference undo the split into wall cases: e[2] = 1 with m[2] = -1
  // gives 0 for the first entry and 1 for the second.
  r.s3 = {std::conj(0.5 * (e[2] + m[2])), std::conj(0.5 * (e[2] - m[2]))};
  // The first section's length in guide wavelengths: 30 mm at a guide wavelength of 40 mm gives
  // 0.75.
  r.port_wavelengths = tb.line.l[0] * beta_port / (2.0 * kc.pi);
  r.computed = true;
  return r;
}

}  // namespace velmor::converged
