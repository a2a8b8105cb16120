/*
 * Runs a coupler geometry through the 32-bit legacy network and returns its scattering values over
 * a list of frequencies. A geometry is first cut down to its quarter in float form, from which the
 * mode counts follow. hold_settings_for stores those counts and sweep reuses them, so it has to
 * come first; check derives its own from the geometry it is given. Both then go through
 * legacy_sweep, which handles the band around the singular frequency and leaves the threaded
 * computation to computed_sweep.
 */
#include "coupler/design/legacy_design_engine.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <thread>

#include "coupler/legacy/coupler_description.hpp"
#include "coupler/legacy/network_assembly.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor::design {
namespace {

// The quarter of a symmetric line in the legacy engine's 32-bit, 1-based form.
CouplerDescription legacy_quarter(const core::LineGeometry& line) {
  CouplerDescription d;
  d.branch_count = line.branch_count();
  d.a = static_cast<float>(line.a);
  d.t = static_cast<float>(line.t);
  for (int k = 0; k < d.section_count(); ++k) {
    d.b[k] = static_cast<float>(line.b[k]);
    d.l[k] = static_cast<float>(line.l[k]);
    // Lengths take the even slots and branch widths the odd ones: l[0], h[0], l[1], h[1] and so
    // on.
    d.lengths_and_widths[2 * k] = d.l[k];
  }
  for (int j = 0; j < d.width_count(); ++j) {
    d.h[j] = static_cast<float>(line.h[j]);
    d.lengths_and_widths[2 * j + 1] = d.h[j];
  }
  return d;
}

// Adds a half and truncates, so it rounds correctly for non-negative values only: 4.44 gives 4,
// but -1.2 gives 0.
int nint(double v) { return static_cast<int>(v + 0.5); }

// The legacy rule, kept inside the stores' limits (every count 1 ... 15, the two sides of a cell
// 15 together).
ModeCounts legacy_counts(const CouplerDescription& d) {
  ModeCounts c;
  const int s = d.section_count();
  // With b = 0.4 and a = 0.9 this is nint(4.44) = 4 modes, a density of 10 per unit height, so a
  // section 0.6 high gets 6.
  c.section_modes[0] = std::max(1, nint(double(d.b[0]) / d.a * 10.0));
  const double density = c.section_modes[0] / double(d.b[0]);
  for (int k = 1; k < s; ++k) c.section_modes[k] = std::clamp(nint(d.b[k] * density), 1, MAX_MODES);
  c.branch_modes = std::clamp(nint(density * d.t), 1, MAX_MODES);
  for (int k = 0; k + 1 < s; ++k)
    while (c.section_modes[k] + c.section_modes[k + 1] > MAX_MODES) {
      // The larger side gives up a mode, the second on a tie: 10 and 9 become 9 and 9, 9 and 8, 8
      // and 8, then 8 and 7. Counts only fall, so pairs already settled stay within the limit.
      int& larger = c.section_modes[k] > c.section_modes[k + 1] ? c.section_modes[k] : c.section_modes[k + 1];
      --larger;
    }
  // With an odd number of branches the middle one has this section on both sides by symmetry, so
  // twice its count must fit: 7 + 7 of 15.
  if (d.branch_count % 2 == 1) c.section_modes[s - 1] = std::min(c.section_modes[s - 1], MAX_MODES / 2);
  if (d.branch_count == 1) c.section_modes[0] = std::min(c.section_modes[0], MAX_MODES / 2);
  return c;
}

std::complex<double> value(const Complex& c) { return {c.re, c.im}; }

bool finite(std::complex<double> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Worker t takes points t, t + n, t + 2n and so on. The result vector has its full size beforehand
// and no index is shared, so the workers write without a lock.
std::vector<core::PointResult> computed_sweep(const core::LineGeometry& line, const ModeCounts& counts,
                                              std::span<const double> f_hz, int threads) {
  std::vector<core::PointResult> points(f_hz.size());
  const CouplerDescription d = legacy_quarter(line);
  const FieldModel fm = make_field_model(d.a);
  auto work = [&](std::size_t first, std::size_t stride) {
    auto stores = std::make_unique<AssemblyStores>();
    CouplerNetwork network(fm, d, counts, *stores);
    for (std::size_t i = first; i < f_hz.size(); i += stride) {
      NetworkResult r;
      core::PointResult& p = points[i];
      p.f_hz = f_hz[i];
      if (network.compute(static_cast<float>(f_hz[i]), r) != NetworkStatus::ok) {
        p.s1 = {1.0, 1.0, 0.0, 0.0};  // a singular network: no result, a total mismatch
        p.s3 = {p.s1[0], p.s1[1]};
        continue;
      }
      const auto e11 = value(r.e11), e12 = value(r.e12), m11 = value(r.m11), m12 = value(r.m12);
      // Half-sums and half-differences of the two symmetry solutions give S11, S12, S13, S14 in
      // that order: e12 = 0.9 and m12 = 0.5 give S13 = 0.7 and S14 = 0.2.
      p.s1 = {(e11 + m11) / 2.0, (e11 - m11) / 2.0, (e12 + m12) / 2.0, (e12 - m12) / 2.0};
      p.s3 = {p.s1[0], p.s1[1]};
      p.port_wavelengths = r.port_wavelengths;
      // A point at a cut-off the legacy network cannot resolve counts as a total mismatch.
      if (!std::all_of(p.s1.begin(), p.s1.end(), finite)) p.s1 = {1.0, 1.0, 0.0, 0.0};
    }
  };
  // No more workers than frequencies, and at least one, since n is also the stride; the calling
  // thread is worker 0.
  const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(threads, f_hz.size()));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work, t, n);
  work(0, n);
  for (std::thread& t : pool) t.join();
  return points;
}

// The legacy network is not computed within half a per cent of the cut-off of the lowest
// magnetic-wall mode of the branch regions (the singular frequency); as in a bare run, points
// there are interpolated between the edges of that band.
constexpr double avoided_fraction = 0.005;

std::vector<core::PointResult> legacy_sweep(const core::LineGeometry& line, const ModeCounts& counts,
                                            std::span<const double> f_hz, int threads) {
  constexpr double c = 2.99795616e8;
  // Half a wave across a and a quarter wave across t, in metres: a = 0.02 and t = 0.01 give about
  // 10.6 GHz, and a band of about 53 MHz to either side.
  const double fs = c * std::sqrt(1.0 / (4.0 * line.a * line.a) + 1.0 / (16.0 * line.t * line.t));
  const double lo = fs * (1.0 - avoided_fraction), hi = fs * (1.0 + avoided_fraction);
  std::vector<double> asked(f_hz.begin(), f_hz.end());
  bool avoided = false;
  for (const double f : f_hz) avoided = avoided || (f > lo && f < hi);
  if (avoided) {
    // Appended at the end, the edges leave the indices of the requested frequencies unchanged and
    // are found again as the last two points.
    asked.push_back(lo);
    asked.push_back(hi);
  }
  std::vector<core::PointResult> points = computed_sweep(line, counts, asked, threads);
  if (!avoided) return points;
  // Copied before the resize below drops them from the result.
  const core::PointResult edge_lo = points[points.size() - 2], edge_hi = points.back();
  points.resize(f_hz.size());
  for (std::size_t i = 0; i < f_hz.size(); ++i) {
    if (!(f_hz[i] > lo && f_hz[i] < hi)) continue;
    // The weight runs from 0 at the lower edge to 1 at the upper. The complex values are blended,
    // not their levels in dB; f_hz and port_wavelengths stay as computed_sweep left them.
    const double w = (f_hz[i] - lo) / (hi - lo);
    core::PointResult& p = points[i];
    for (int k = 0; k < 4; ++k) p.s1[k] = (1.0 - w) * edge_lo.s1[k] + w * edge_hi.s1[k];
    p.s3 = {p.s1[0], p.s1[1]};
    p.computed = false;
  }
  return points;
}

class LegacyDesignEngine final : public DesignEngine {
 public:
  explicit LegacyDesignEngine(int threads) : threads_(threads) {}

  // Fixed counts keep sweeps of neighbouring geometries comparable: derived anew, a count could
  // jump by one as a height crosses a rounding step, and the response with it.
  void hold_settings_for(const core::LineGeometry& start, Stage, std::span<const double>) override {
    counts_ = legacy_counts(legacy_quarter(start));
  }

  std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz) override {
    return legacy_sweep(line, counts_, f_hz, threads_);
  }

  CheckedSweep check(const core::LineGeometry& line, std::span<const double> f_hz) override {
    const ModeCounts counts = legacy_counts(legacy_quarter(line));
    char method[160];
    std::snprintf(method, sizeof method, "legacy 32-bit mode matching, %d modes in the port guide, %d in the branch regions",
                  counts.section_modes[0], counts.branch_modes);
    return {legacy_sweep(line, counts, f_hz, threads_), 0.0, false, method};
  }

 private:
  int threads_ = 1;
  ModeCounts counts_{};
};

}  // namespace

std::unique_ptr<DesignEngine> make_legacy_design_engine(int threads) {
  // A negative count would become a huge unsigned one in computed_sweep and start a thread for
  // every frequency.
  return std::make_unique<LegacyDesignEngine>(std::max(1, threads));
}

}  // namespace velmor::design
