#pragma once
// What a tolerance run tells the engineer: the yield with its confidence interval, the spread of
// the band's worst values, which dimensions decide the yield, and the per-sample table, as the
// report "tolerance.txt", the table "tolerance.csv" and the histograms "tolerance.svg".

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coupler/core/error.hpp"
#include "coupler/core/file_names.hpp"
#include "coupler/tolerance/statistics.hpp"
#include "coupler/tolerance/tolerance_run.hpp"

namespace velmor::tolerance {

inline constexpr const char* REPORT_FILE = core::file_names::tolerance_report;
inline constexpr const char* TABLE_FILE = core::file_names::tolerance_table;
inline constexpr const char* HISTOGRAM_FILE = core::file_names::tolerance_plot;

// The fractions at which the report gives each quantity's percentiles.
inline constexpr std::array<double, 5> percentile_fractions{0.0, 0.05, 0.5, 0.95, 1.0};

struct QuantityPercentiles {
  std::string quantity;               // e.g. "worst return loss"
  std::array<double, 5> values_db{};  // at percentile_fractions, over the swept samples
};

struct DimensionEffect {
  std::size_t dimension = 0;        // index into the table's dimensions
  ErrorEffect effect;               // of the dimension's error on the worst margin
  double yield_small_errors = 0.0;  // yield of the half of the samples with the smaller |error|
  double yield_large_errors = 0.0;  // and of the other half
};

struct ToleranceSummary {
  std::uint64_t samples = 0;
  std::uint64_t passes = 0;
  std::uint64_t non_physical = 0;    // failing rows refused before the sweep
  std::uint64_t sweep_failures = 0;  // failing rows whose sweep failed
  // Swept parts that miss each part of the requirements (a part may miss several).
  std::uint64_t return_loss_misses = 0;
  std::uint64_t isolation_misses = 0;
  std::uint64_t coupling_misses = 0;
  std::uint64_t warnings = 0;   // swept parts whose sweep carries a warning
  double yield_fraction = 0.0;  // passes / samples (0 without samples)
  Interval yield_interval;      // Wilson, 95 %
  std::vector<QuantityPercentiles> percentiles;
  std::vector<DimensionEffect> ranking;  // by R^2, largest first; ties in dimension order
};

// The statistics of a table (any rows; a sample that was not swept counts as failing and is left
// out of the percentiles and of the fits).
ToleranceSummary summarize(const SampleTable& table);

// "yield: 87.5 % (95 % Wilson interval 83.9 - 90.4 %, 400 samples)"
std::string yield_line(const ToleranceSummary& summary);

// What the report says about the run besides its statistics.
struct RunDescription {
  std::string description;  // where the coupler came from, e.g. the description's path
  std::vector<double> frequencies_hz;
  design::Requirements requirements;
  std::string requirements_source;      // where the requirements came from; empty: not said
  Spread spread;
  std::uint64_t seed = default_seed;
  std::string engine;                   // how the samples were swept
  std::optional<SampleRecord> nominal;  // the nominal design's verdict, when evaluated
};

// The report, lines ending in LF.
std::string tolerance_report(const RunDescription& run, const SampleTable& table, const ToleranceSummary& summary);

// The per-sample table: a header, then one row per sample with the sample number, each
// dimension in mm, the worst return loss and isolation, the coupling minimum and maximum, the
// largest imbalance and the worst margin (dB; empty for a sample that was not swept), "pass" or
// "fail", and the reason of a failure: what the part misses ("misses return loss, coupling") or
// why it was not swept, followed by the sweep's warning if there is one.
std::string sample_csv(const SampleTable& table);

// Histograms of the worst return loss, worst isolation, largest imbalance, coupling minimum and
// maximum and worst margin of the swept samples, each with the requirements' limits marked.
std::string histogram_svg(const SampleTable& table, const design::Requirements& required, const std::string& title);

// Writes the three files into the folder, all or none; fails with what could not be written and
// the system's cause.
core::Status write_tolerance_files(const std::filesystem::path& folder, const std::string& report,
                                   const std::string& csv, const std::string& svg);

}  // namespace velmor::tolerance
