/*
 * Condenses a table of samples into a summary and renders it as a text report, a CSV table and a
 * page of histograms, which can then be written to a folder. The summary is computed first; the
 * report takes it together with the table it came from, because the ranking refers to dimensions
 * by their position in that table. The CSV and the histograms are made from the table directly.
 * One list of quantities drives both the percentiles and the histogram panels. Performance figures
 * are used only for rows that were swept, while the yield counts every row.
 */
#include "coupler/tolerance/tolerance_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>

#include "coupler/output/file_set.hpp"
#include "coupler/output/svg_canvas.hpp"

namespace velmor::tolerance {
namespace {

constexpr double mm_per_m = 1e3;
constexpr double percent = 100.0;

// The attribute lets the compiler check the arguments against the pattern. It stands on a
// declaration of its own because GCC does not accept it in this place on a definition.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  // The result holds at most 511 characters; vsnprintf cuts off the rest.
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// Has to be asked before a row's performance is used; the other states mark parts without a
// completed sweep.
bool swept(const SampleRecord& row) { return row.status == SampleStatus::swept; }

// The quantities of the percentile table and of the histograms, in the report's order.
struct Quantity {
  const char* name;
  // A plain function pointer is enough, since the lambdas below capture nothing, and it lets the
  // table be constexpr.
  double (*value)(const design::BandPerformance&);
};
// The position in this list also selects the limits in histogram_svg, so an entry added or moved
// here needs the same change there.
constexpr std::array<Quantity, 6> quantities{{
    {"worst return loss", [](const design::BandPerformance& p) { return p.worst_return_loss_db; }},
    {"worst isolation", [](const design::BandPerformance& p) { return p.worst_isolation_db; }},
    {"largest imbalance", [](const design::BandPerformance& p) { return p.max_imbalance_db; }},
    {"coupling minimum", [](const design::BandPerformance& p) { return p.coupling_min_db; }},
    {"coupling maximum", [](const design::BandPerformance& p) { return p.coupling_max_db; }},
    {"worst margin", [](const design::BandPerformance& p) { return p.worst_margin_db; }},
}};

// Ascending order is what percentile_of_sorted requires and what lets histogram_panel take the
// first and last value as the range. Infinite values stay in.
std::vector<double> sorted_values(const SampleTable& table, const Quantity& q) {
  std::vector<double> values;
  for (const SampleRecord& row : table.rows)
    if (swept(row)) values.push_back(q.value(row.performance));
  std::sort(values.begin(), values.end());
  return values;
}

std::string describe_spread(const Spread& s) {
  return s.shape == SpreadShape::normal ? format("normal, sigma %.4f mm", s.size_m * mm_per_m)
                                        : format("uniform, +/- %.4f mm", s.size_m * mm_per_m);
}

// A value in dB for a table column: infinite losses and missing values stay readable.
std::string db_cell(double v, int width) {
  // The percentile of an empty sample is NaN, so a run in which nothing was swept shows dashes.
  if (std::isnan(v)) return format("%*s", width, "-");
  if (std::isinf(v)) return format("%*s", width, v > 0 ? "inf" : "-inf");
  return format("%*.2f", width, v);
}

}  // namespace

// Yields and verdict counts run over all rows, while percentiles and fits use the swept rows only.
// An empty table gives yield 0 with the interval [0, 1].
ToleranceSummary summarize(const SampleTable& table) {
  ToleranceSummary s;
  s.samples = table.rows.size();
  for (const SampleRecord& row : table.rows) {
    if (row.pass) ++s.passes;
    if (row.status == SampleStatus::non_physical) ++s.non_physical;
    if (row.status == SampleStatus::sweep_failed) ++s.sweep_failures;
    if (!row.warning.empty()) ++s.warnings;
    if (swept(row)) {
      // A part may miss several requirements at once, so these three counts can add up to more
      // than the failing samples.
      if (row.performance.return_loss_margin_db < 0.0) ++s.return_loss_misses;
      if (row.performance.isolation_margin_db < 0.0) ++s.isolation_misses;
      if (row.performance.coupling_margin_db < 0.0) ++s.coupling_misses;
    }
  }
  s.yield_fraction = s.samples > 0 ? static_cast<double>(s.passes) / static_cast<double>(s.samples) : 0.0;
  s.yield_interval = wilson_interval(s.passes, s.samples);
  for (const Quantity& q : quantities) {
    QuantityPercentiles p{q.name, {}};
    const std::vector<double> values = sorted_values(table, q);
    // With 101 swept samples the 5 % value is the one at index 5; positions between two samples
    // are interpolated.
    for (std::size_t i = 0; i < percentile_fractions.size(); ++i)
      p.values_db[i] = percentile_of_sorted(values, percentile_fractions[i]);
    s.percentiles.push_back(p);
  }

  // Kept in row order and filtered by swept exactly as the errors further down are, because
  // quadratic_effect pairs the two series index by index.
  std::vector<double> margins;
  for (const SampleRecord& row : table.rows)
    if (swept(row)) margins.push_back(row.performance.worst_margin_db);
  // An infinite margin (a zero |S| everywhere) cannot enter a fit: clamp it to the finite range.
  double finite_max = -std::numeric_limits<double>::infinity(), finite_min = -finite_max;
  for (double m : margins)
    if (std::isfinite(m)) finite_max = std::max(finite_max, m), finite_min = std::min(finite_min, m);
  // Margins 1.2, -0.4 and +inf become 1.2, -0.4 and 1.2. One infinite value would otherwise turn
  // the sums of the fit into infinities or NaN.
  for (double& m : margins)
    if (!std::isfinite(m)) m = m > 0 ? finite_max : finite_min;

  for (std::size_t d = 0; d < table.dimensions.size(); ++d) {
    DimensionEffect e;
    e.dimension = d;
    const double nominal = table.dimensions[d].nominal_m;
    std::vector<double> errors;
    for (const SampleRecord& row : table.rows)
      if (swept(row)) errors.push_back(row.dimensions_m[d] - nominal);
    e.effect = quadratic_effect(errors, margins);
    // The yield of the better-machined half of the parts against the other half.
    std::vector<std::pair<double, bool>> by_error;
    // Parts that were not swept take part here too, so the two halves together make up the overall
    // yield.
    for (const SampleRecord& row : table.rows)
      by_error.emplace_back(std::fabs(row.dimensions_m[d] - nominal), row.pass);
    // A stable sort keeps equal errors in row order, so the split into halves does not depend on
    // the library's sort.
    std::stable_sort(by_error.begin(), by_error.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // With an odd count the larger half gets the extra part: 5 rows split into 2 and 3. A single
    // row leaves the first half empty, and yield_of reports 0 for it.
    const std::size_t half = by_error.size() / 2;
    auto yield_of = [&](std::size_t from, std::size_t to) {
      if (to <= from) return 0.0;
      std::size_t n = 0;
      for (std::size_t i = from; i < to; ++i) n += by_error[i].second ? 1 : 0;
      return static_cast<double>(n) / static_cast<double>(to - from);
    };
    e.yield_small_errors = yield_of(0, half);
    e.yield_large_errors = yield_of(half, by_error.size());
    s.ranking.push_back(e);
  }
  // Largest R^2 first; equal values keep the order of the table's dimensions.
  std::stable_sort(s.ranking.begin(), s.ranking.end(), [](const DimensionEffect& x, const DimensionEffect& y) {
    return x.effect.r_squared > y.effect.r_squared;
  });
  return s;
}

std::string yield_line(const ToleranceSummary& s) {
  // For 95 passes in 100 samples this reads "yield: 95.0 % (95 % Wilson interval 88.8 - 97.8 %,
  // 100 samples)". The casts are there because %llu needs exactly unsigned long long, which
  // uint64_t is not on every platform.
  return format("yield: %.1f %% (95 %% Wilson interval %.1f - %.1f %%, %llu samples)", s.yield_fraction * percent,
                s.yield_interval.low * percent, s.yield_interval.high * percent,
                static_cast<unsigned long long>(s.samples));
}

// The summary must come from this very table: DimensionEffect::dimension is used as an index into
// table.dimensions. Optional facts, such as the band or the engine, are left out when they are
// empty.
std::string tolerance_report(const RunDescription& run, const SampleTable& table, const ToleranceSummary& s) {
  std::string out = "velmor tolerance analysis\n\n";
  if (!run.description.empty()) out += "description:   " + run.description + "\n";
  if (!run.frequencies_hz.empty())
    out += format("band:          %.4f - %.4f GHz, %zu points\n", run.frequencies_hz.front() * 1e-9,
                  run.frequencies_hz.back() * 1e-9, run.frequencies_hz.size());
  const design::Requirements& required = run.requirements;
  out += format("requirements: coupling %.2f +/- %.2f dB, return loss >= %.2f dB, isolation >= %.2f dB\n",
                required.coupling_db, required.balance_db, required.return_loss_db, required.isolation_db);
  // A limit that is not finite counts as no requirement, and neither this line nor the count of
  // misses further down is printed.
  if (std::isfinite(required.insertion_loss_db)) {
    out += format("               insertion loss -10 log10(|S13|^2 + |S14|^2) <= %.3f dB\n", required.insertion_loss_db);
  }
  if (!run.requirements_source.empty()) out += "               (" + run.requirements_source + ")\n";
  out += "perturbation:  " + describe_spread(run.spread) +
         format(", independent, on %zu dimensions along the whole line\n", table.dimensions.size());
  out +=
      "               (t, every branch width, every inner section's height and length; the width a,\n"
      "               the port guides and the port-section lengths are left alone)\n";
  if (!run.engine.empty()) out += "engine:        " + run.engine + "\n";
  out += format("seed:          %llu\n\n", static_cast<unsigned long long>(run.seed));

  out += yield_line(s) + "\n";
  // The nominal design is reported apart from the samples and does not enter the yield.
  if (run.nominal) {
    const SampleRecord& n = *run.nominal;
    out += swept(n) ? format("nominal design: %s, worst margin %.2f dB\n", n.pass ? "pass" : "fail",
                             n.performance.worst_margin_db)
                    : format("nominal design: fail (%s)\n", n.failure.c_str());
  }
  out += format("failing samples: %llu, of which not swept: %llu non-physical, %llu sweep failures\n",
                static_cast<unsigned long long>(s.samples - s.passes), static_cast<unsigned long long>(s.non_physical),
                static_cast<unsigned long long>(s.sweep_failures));
  out +=
      format("swept parts missing the return loss: %llu, the isolation: %llu, the coupling: %llu\n",
             static_cast<unsigned long long>(s.return_loss_misses), static_cast<unsigned long long>(s.isolation_misses),
             static_cast<unsigned long long>(s.coupling_misses));
  // Counted from the rows here, since the summary's miss counts cover only return loss, isolation
  // and coupling. Each true condition adds 1.
  if (std::isfinite(required.insertion_loss_db)) {
    unsigned long long misses = 0;
    for (const SampleRecord& row : table.rows) misses += swept(row) && row.performance.insertion_loss_margin_db < 0.0;
    out += format("swept parts missing the insertion loss: %llu\n", misses);
  }
  if (s.warnings > 0) {
    // Only the first warning in row order is quoted; the others appear in the CSV, row by row.
    for (const SampleRecord& row : table.rows) {
      if (row.warning.empty()) continue;
      out += format("sweeps with a warning: %llu, the first: sample %llu, %s\n",
                    static_cast<unsigned long long>(s.warnings), static_cast<unsigned long long>(row.sample),
                    row.warning.c_str());
      break;
    }
  }
  out += "\n";

  out += "percentiles over the swept samples (dB)\n";
  // These column heads are fixed text and have to match percentile_fractions in number and order.
  out += format("  %-20s %9s %9s %9s %9s %9s\n", "", "min", "5 %", "50 %", "95 %", "max");
  for (const QuantityPercentiles& p : s.percentiles) {
    out += format("  %-20s", p.quantity.c_str());
    for (double v : p.values_db) out += format(" %s", db_cell(v, 9).c_str());
    out += "\n";
  }

  out +=
      "\ndimensions ranked by their effect on the yield\n"
      "method: R^2 of a least-squares quadratic fit of the worst margin to each dimension's error\n"
      "alone (the share of the margin's variance that the dimension explains); r is the linear\n"
      "correlation of error and margin (r < 0: the margin falls as the dimension grows); the\n"
      "yields are those of the half of the samples with the smaller |error| and of the other half.\n";
  // The few dimensions worth a closer tolerance, in words, before the table.
  std::string decisive;
  // The ranking is descending, so the first entry below 0.05 ends the search. R^2 values of 0.41,
  // 0.12 and 0.03 name two dimensions: the first with "(R^2 0.41)", then the second with "(R^2
  // 0.12)".
  for (std::size_t i = 0; i < s.ranking.size() && i < 3; ++i) {
    const DimensionEffect& e = s.ranking[i];
    if (e.effect.r_squared < 0.05) break;
    decisive += format("%s%s (R^2 %.2f)", i == 0 ? "" : ", then ", table.dimensions[e.dimension].name.c_str(),
                       e.effect.r_squared);
  }
  out +=
      decisive.empty() ? "no dimension alone explains 5 % of the margin's variance\n" : "decisive: " + decisive + "\n";
  out += format("  %4s  %-9s %12s %7s %7s %10s %10s\n", "rank", "dimension", "nominal mm", "R^2", "r", "yield small",
                "yield large");
  int rank = 1;
  for (const DimensionEffect& e : s.ranking) {
    const Dimension& d = table.dimensions[e.dimension];
    out += format("  %4d  %-9s %12.4f %7.3f %7.3f %9.1f %% %9.1f %%\n", rank++, d.name.c_str(), d.nominal_m * mm_per_m,
                  e.effect.r_squared, e.effect.linear_correlation, e.yield_small_errors * percent,
                  e.yield_large_errors * percent);
  }
  return out;
}

// Writes one line per sample, swept or not, with the same columns in each. The sizes are absolute
// dimensions in millimetres, not errors against the nominal.
std::string sample_csv(const SampleTable& table) {
  std::string out = "sample";
  for (const Dimension& d : table.dimensions) out += "," + d.name + "_mm";
  out +=
      ",worst_return_loss_dB,worst_isolation_dB,coupling_min_dB,coupling_max_dB,largest_imbalance_dB,"
      "worst_margin_dB,verdict,reason\n";
  for (const SampleRecord& row : table.rows) {
    out += std::to_string(row.sample);
    // Nine decimals of a millimetre: a nanometre, well below any machining error, and the
    // table's values read back to within 1e-12 m.
    for (double v : row.dimensions_m) out += format(",%.9f", v * mm_per_m);
    const design::BandPerformance& p = row.performance;
    for (double v : {p.worst_return_loss_db, p.worst_isolation_db, p.coupling_min_db, p.coupling_max_db,
                     p.max_imbalance_db, p.worst_margin_db}) {
      // The comma is written even for a part that was not swept, so its cells stay empty and the
      // verdict keeps its column.
      out += ",";
      if (swept(row)) out += std::isfinite(v) ? format("%.6f", v) : (v > 0 ? "inf" : "-inf");
    }
    // The second comma opens the reason cell, which stays empty for a passing part without a
    // warning.
    out += row.pass ? ",pass," : ",fail,";
    std::string reason = row.failure;
    if (swept(row) && !row.pass) {
      std::string missed;
      if (p.return_loss_margin_db < 0.0) missed += "return loss";
      if (p.isolation_margin_db < 0.0) missed += std::string(missed.empty() ? "" : ", ") + "isolation";
      if (p.coupling_margin_db < 0.0) missed += std::string(missed.empty() ? "" : ", ") + "coupling";
      reason = "misses " + missed;
    }
    // A warning is added whatever the verdict, so a passing part can have a reason too.
    if (!row.warning.empty()) {
      if (!reason.empty()) reason += "; ";
      reason += row.warning;
    }
    // The reason is free text: quote it, doubling quotes, so that commas in it stay in the cell.
    if (!reason.empty()) {
      // A reason such as bad "t" is written as "bad ""t""".
      std::string quoted = "\"";
      for (char c : reason) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += quoted + "\"";
    }
    out += "\n";
  }
  return out;
}

namespace {

// One histogram panel in `area` of the canvas; limits are drawn as dashed red lines.
void histogram_panel(output::SvgCanvas& canvas, std::size_t index, const std::vector<double>& sorted, const char* name,
                     const std::vector<double>& limits, const output::Rect& area) {
  canvas.text((area.left + area.right) / 2, area.top - 20, std::string(name) + " (dB)",
              "text-anchor=\"middle\" font-size=\"13\"");
  // Infinite values have no place on an axis. The filter keeps the order, so front and back are
  // still the smallest and the largest value.
  std::vector<double> finite;
  for (double v : sorted)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.empty()) {
    canvas.panel("histogram-" + std::to_string(index), area, output::Axis{0, 1, 1}, output::Axis{0, 1, 1}, "", "");
    canvas.text((area.left + area.right) / 2, (area.top + area.bottom) / 2, "no swept samples",
                "text-anchor=\"middle\" font-size=\"12\"");
    return;
  }
  double lo = finite.front(), hi = finite.back();
  // The floor keeps a narrow sample from having almost no reach: values from 19.8 to 20.0 get a
  // span of 1.0, 5 % of 20, instead of 0.2.
  const double data_span = std::max(hi - lo, 0.05 * std::max(1.0, std::fabs(hi)));
  // A limit far from every sample would squeeze the histogram into a bar or two: such a limit
  // is named in the panel instead of drawn.
  std::vector<double> drawn;
  std::string far_limits;
  for (double limit : limits) {
    if (!std::isfinite(limit)) continue;
    // With samples from 18 to 22 the span is 4, so a limit of 15 is drawn and widens the range,
    // while a limit of 10 is named in the text. The span stays that of the data, but lo and hi may
    // already include an earlier limit.
    if (limit >= lo - data_span && limit <= hi + data_span) {
      drawn.push_back(limit);
      lo = std::min(lo, limit);
      hi = std::max(hi, limit);
    } else {
      far_limits += format("%s%.2f", far_limits.empty() ? "" : ", ", limit);
    }
  }
  // When all values coincide the range would have no width and the bin formula below would divide
  // by zero; one dB around the value is shown instead.
  if (!(hi - lo > 1e-9 * std::max(1.0, std::fabs(hi)))) lo -= 0.5, hi += 0.5;
  const double pad = 0.04 * (hi - lo);
  lo -= pad;
  hi += pad;
  // The bin count is the square root of the sample count, rounded up and kept within 5 to 40: 9
  // samples give 5 bins, 1000 give 32 and 10000 give 40.
  const std::size_t bins =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(std::sqrt(finite.size()))), 5, 40);
  std::vector<std::size_t> counts(bins, 0);
  for (double v : finite) {
    // The clamp before the cast keeps the index within 0 to bins - 1, whatever rounding does at
    // the ends of the range.
    const auto b = static_cast<std::size_t>(
        std::clamp((v - lo) / (hi - lo) * static_cast<double>(bins), 0.0, static_cast<double>(bins - 1)));
    ++counts[b];
  }
  // At least one value has been counted by now, so the peak is 1 or more and the vertical axis has
  // a height.
  const double peak = static_cast<double>(*std::max_element(counts.begin(), counts.end()));
  const std::size_t panel = canvas.panel("histogram-" + std::to_string(index), area, output::exact_axis(lo, hi, 4),
                                         output::rounded_axis(0.0, peak, 4), "", "");
  // Uses the same widened lo and hi as the counting above, so each bar covers exactly the interval
  // its samples were counted in.
  const double bin_width = (hi - lo) / static_cast<double>(bins);
  for (std::size_t b = 0; b < bins; ++b) {
    if (counts[b] == 0) continue;
    const double from = lo + static_cast<double>(b) * bin_width;
    canvas.bar(panel, from, from + bin_width, static_cast<double>(counts[b]), "#4a7ebb");
  }
  for (double limit : drawn) canvas.vline(panel, limit, "#c0392b", "5,3");
  if (!far_limits.empty()) {
    canvas.text(area.right, area.top - 4, "limit " + far_limits + " off the axis",
                "text-anchor=\"end\" font-size=\"10\" fill=\"#c0392b\"");
  }
}

}  // namespace

std::string histogram_svg(const SampleTable& table, const design::Requirements& required, const std::string& title) {
  // Three columns and two rows hold the six panels on a page of 990 by 470.
  constexpr double panel_width = 330, panel_height = 200, heading = 50;
  constexpr int columns = 3;
  const double total_width = panel_width * columns, total_height = heading + 2 * panel_height + 20;
  output::SvgCanvas canvas(total_width, total_height, title);
  canvas.text(total_width / 2, 22, title, "text-anchor=\"middle\" font-size=\"15\"");
  canvas.text(total_width / 2, 40, "samples per bin; dashed: the requirements' limits",
              "text-anchor=\"middle\" font-size=\"11\" fill=\"#555\"");
  // One entry per quantity, in the order of that list; an empty one draws no line. Both coupling
  // panels show the two edges of the allowed band: 3 dB with a balance of 0.5 dB gives 2.5 and
  // 3.5. The worst margin is judged against 0.
  const std::array<std::vector<double>, 6> limits{
      {{required.return_loss_db},
       {required.isolation_db},
       {},
       {required.coupling_db - required.balance_db, required.coupling_db + required.balance_db},
       {required.coupling_db - required.balance_db, required.coupling_db + required.balance_db},
       {0.0}}};
  for (std::size_t i = 0; i < quantities.size(); ++i) {
    // Panels fill row by row: panel 4 lands in column 1 of row 1, at x = 330 and y = 250. The
    // insets below leave room for the heading and the axis labels.
    const double x = panel_width * static_cast<double>(i % columns);
    const double y = heading + panel_height * static_cast<double>(i / columns);
    const output::Rect area{x + 48, y + 40, x + panel_width - 24, y + panel_height - 30};
    histogram_panel(canvas, i, sorted_values(table, quantities[i]), quantities[i].name, limits[i], area);
  }
  return canvas.document();
}

core::Status write_tolerance_files(const std::filesystem::path& folder, const std::string& report,
                                   const std::string& csv, const std::string& svg) {
  // All three outputs go to write_files in one call, and its status is the result for the whole
  // set.
  const output::FileText files[] = {{"report", (folder / REPORT_FILE).string(), report},
                                    {"table", (folder / TABLE_FILE).string(), csv},
                                    {"histogram", (folder / HISTOGRAM_FILE).string(), svg}};
  return output::write_files(files);
}

}  // namespace velmor::tolerance
