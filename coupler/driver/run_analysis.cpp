#include "coupler/driver/run_analysis.hpp"



#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "coupler/driver/description_input.hpp"
#include "coupler/driver/description_notes.hpp"
#include "coupler/driver/point_report.hpp"
#include "coupler/driver/record_formats.hpp"
#include "coupler/driver/run_stores.hpp"
#include "coupler/driver/run_units.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/legacy/description_checks.hpp"
#include "coupler/records/records.hpp"

namespace velmor {
namespace {

using records::write_formatted;

// The mode counts to the console and to "vlms_db.dat" ("vlms.dat" receives neither).
void write_mode_counts(const RunUnits& units, const ModeCounts& counts) {
  for (records::RecordUnit* unit : {&units.console(), units.db_results}) {
    write_formatted(*unit, formats::BRANCH_MODES, {counts.branch_modes});
  }
  for (records::RecordUnit* unit : {&units.console(), units.db_results}) {
    write_formatted(*unit, formats::PORT_MODES, {counts.section_modes[0]});
  }
}

void write_column_headers(const RunUnits& units) {
  write_formatted(*units.db_results, formats::DB_HEADER);
  write_formatted(units.console(), formats::DB_HEADER);
  write_formatted(*units.linear_results, formats::LINEAR_HEADER);
}

void write_end_of_run(const RunUnits& units) {
  write_formatted(units.console(), formats::CLOSING_MESSAGE);
  units.engine->close_unit(DB_RESULTS_UNIT);
  units.engine->close_unit(LINEAR_RESULTS_UNIT);
  units.engine->stop_run();
}

// Reads the description and checks it as the run does, writing the echo and the refusals.
struct CheckedDescription {
  CouplerDescription d;
  ModeCounts counts;
};
// The first refusal of the checks that come before the mode counts are written.
std::optional<core::Refusal> read_and_check(const RunUnits& units, CheckedDescription& c) {
  CouplerDescription& d = c.d;
  if (auto refusal = read_description(units, d)) return refusal;
  if (auto refusal = check_geometry(d)) return refusal;
  const FieldModel fm = make_field_model(d.a);
  const BandCheck band = check_band(fm, d);
  if (band.fault != core::FloatingPointFault::none) units.engine->fail_floating_point(band.fault);
  if (band.refusal) return band.refusal;
  if (auto refusal = check_point_count(d)) return refusal;
  c.counts = derive_mode_counts(d);
  core::settle(c);
  units.engine->check_floating_point();
  return std::nullopt;
}

// The report of the sweep: every point of the analysis written as it comes.
class RunReport : public PointSink {
 public:
  RunReport(const ReportState& state, const CheckedDescription& description, PointObserver* observer)
      : state_(state), description_(description), observer_(observer) {}

  void on_sweep_start(const CouplerTables&, const SweepPlan& plan) override {
    if (observer_ != nullptr) observer_->on_sweep_start(description_.d, description_.counts, plan);
  }
  void on_point(const LegacyPoint& point) override { report_point(state_, point); }

 private:
  const ReportState& state_;
  const CheckedDescription& description_;
  PointObserver* observer_;
};

}  // namespace

void analyse_coupler(records::RecordEngine& engine, const RunStores& options) {
  RunUnits units = open_run_units(engine);
  const DescriptionNotes notes(engine.streams.directory_fd, "vlmdat.dat");
  units.notes = &notes;
  engine.read_notes = &notes;
  // The notes live in this frame: the engine is not to ask for them after it.
  struct Forget {
    records::RecordEngine& engine;
    ~Forget() { engine.read_notes = nullptr; }
  } forget{engine};
  write_everywhere(units, formats::BANNER);
  write_everywhere(units, formats::FIGURE);

  CheckedDescription checked;
  if (const auto refusal = read_and_check(units, checked)) refuse(units, *refusal);
  write_mode_counts(units, checked.counts);
  if (const auto refusal = check_mode_counts(checked.d, checked.counts)) refuse(units, *refusal);
  write_formatted(units.console(), formats::IN_PROGRESS);
  write_column_headers(units);

  ReportState report;
  report.units = &units;
  report.pi = make_field_model(checked.d.a).pi;
  report.observer = options.observer;
  report.description = &checked.d;
  report.counts = &checked.counts;
  report.c = make_field_model(checked.d.a).c;
  RunReport sink(report, checked, options.observer);
  AnalysisOptions analysis;
  analysis.max_points = options.max_points;
  analysis.sink = &sink;
  analysis.network = options.network;
  const Analysis result = analyse(geometry_of(checked.d), band_of(checked.d), analysis);

  switch (result.end) {
    case AnalysisEnd::complete:
      break;
    case AnalysisEnd::refused:  // checked above: not reached
      refuse(units, *result.refusal);
    case AnalysisEnd::singular_matrix:
      write_console_and_errors(units, formats::SINGULAR_MATRIX);
      engine.stop_run(1);
    case AnalysisEnd::floating_point_fault:
      if (result.in_network) {
        engine.fail_floating_point(result.fault, "while computing the network at f =", to_ghz(result.stop_f_hz), " GHz");
      }
      engine.fail_floating_point(result.fault);
  }
  write_end_of_run(units);
}

int run_analysis() { return run_analysis(records::RunStreams{}, nullptr); }

std::variant<ReadDescription, DescriptionFailure> read_description_file(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int directory_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return DescriptionFailure{"cannot open the folder of " + path};
  const int console_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::FILE* errors = std::tmpfile();
  if (console_fd < 0 || errors == nullptr) {
    if (console_fd >= 0) ::close(console_fd);
    if (errors != nullptr) std::fclose(errors);
    ::close(directory_fd);
    return DescriptionFailure{"cannot set up the reading of " + path};
  }
  records::RunStreams streams;
  streams.console_fd = console_fd;
  streams.error_fd = ::fileno(errors);
  streams.directory_fd = directory_fd;

  CheckedDescription checked;
  std::optional<core::Refusal> refusal;
  std::string refusal_notes;
  bool read = false;
  const DescriptionNotes notes(directory_fd, name.c_str());
  records::run_program(
      [&](records::RecordEngine& engine) {
        engine.read_notes = &notes;
        RunUnits units;
        units.engine = &engine;
        units.input = &engine.open_unit(INPUT_UNIT, name.c_str());
        refusal = read_and_check(units, checked);
        if (!refusal) refusal = check_mode_counts(checked.d, checked.counts);
        if (refusal) refusal_notes = notes.notes(*units.input, last_record_read(*units.input));
        read = true;
      },
      streams);
  ::close(console_fd);
  ::close(directory_fd);

  // The failure report, its lines joined: "run-time error F6501: READ(vlmdat.dat) - ...".
  std::string report;
  std::rewind(errors);
  for (int c = std::fgetc(errors); c != EOF; c = std::fgetc(errors)) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!report.empty() && report.back() != ' ') report += ' ';
      continue;
    }
    report += static_cast<char>(c);
  }
  std::fclose(errors);
  while (!report.empty() && report.back() == ' ') report.pop_back();

  if (!read) return DescriptionFailure{report.empty() ? "the description could not be read" : report};
  if (refusal) {
    return DescriptionFailure{"ERROR: " + core::describe(*refusal) + (refusal_notes.empty() ? "" : "; " + refusal_notes)};
  }
  return ReadDescription{geometry_of(checked.d), band_of(checked.d)};
}

int run_analysis(const records::RunStreams& streams, PointObserver* observer) {
  RunStores options;
  options.observer = observer;
  return records::run_program([&](records::RecordEngine& engine) { analyse_coupler(engine, options); }, streams);
}

}  // namespace velmor
