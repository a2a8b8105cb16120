#include "coupler/driver/run_analysis.hpp"



#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "coupler/core/file_names.hpp"
#include "coupler/driver/description_input.hpp"
#include "coupler/driver/description_notes.hpp"
#include "coupler/driver/point_report.hpp"
#include "coupler/driver/record_formats.hpp"
#include "coupler/driver/run_stores.hpp"
#include "coupler/driver/run_units.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/legacy/analysis.hpp"
#include "coupler/physics/conductor.hpp"
#include "coupler/legacy/description_checks.hpp"
#include "coupler/records/records.hpp"

namespace velmor {
namespace {

using records::write_formatted;

// The mode counts to the console and to "vlms_db.dat" ("vlms.dat" receives neither).
core::Status write_mode_counts(const RunUnits& units, const ModeCounts& counts) {
  for (records::RecordUnit* unit : {&units.console(), units.db_results}) {
    if (core::Status s = write_formatted(*unit, formats::BRANCH_MODES, {counts.branch_modes}); !s) return s;
  }
  for (records::RecordUnit* unit : {&units.console(), units.db_results}) {
    if (core::Status s = write_formatted(*unit, formats::PORT_MODES, {counts.section_modes[0]}); !s) return s;
  }
  return {};
}

// "in progress" and the column headers, before the first point.
core::Status write_sweep_start(const RunUnits& units) {
  if (core::Status s = write_formatted(units.console(), formats::IN_PROGRESS); !s) return s;
  if (core::Status s = write_formatted(*units.db_results, formats::DB_HEADER); !s) return s;
  if (core::Status s = write_formatted(units.console(), formats::DB_HEADER); !s) return s;
  return write_formatted(*units.linear_results, formats::LINEAR_HEADER);
}

// The closing message, both result files closed and the orderly stop with `status`.
core::Status write_end_of_run(const RunUnits& units, int status = 0, core::Error why = {}) {
  if (core::Status s = write_formatted(units.console(), formats::CLOSING_MESSAGE); !s) return s;
  if (core::Status s = units.engine->close_unit(DB_RESULTS_UNIT); !s) return s;
  if (core::Status s = units.engine->close_unit(LINEAR_RESULTS_UNIT); !s) return s;
  return units.engine->stop_run(status, std::move(why));
}

// The early end of a run the program itself stops: a warning line on the error stream, then
// the orderly stop with status 1.
core::Status stop_early(records::RecordEngine& engine, core::ErrorCode code, const std::string& warning) {
  engine.warning_line(warning);
  return engine.stop_run(1, core::Error{code, warning, "", 0});
}

// The start of a run: its three files open, the notes on the description's records at hand
// for the reports, the banner and the figure written everywhere. The notes live as long as
// this; the engine is not to ask for them after it (they are held apart from the start, on the
// heap, so that nothing of a frame outlives it in the engine).
struct RunStart {
  explicit RunStart(records::RecordEngine& engine)
      : engine(engine),
        units(open_run_units(engine)),
        notes(std::make_unique<const DescriptionNotes>(engine.streams.directory_fd, core::file_names::legacy_description)) {
    units.notes = notes.get();
    engine.read_notes = notes.get();
    if (engine.ended()) return;  // a file could not be opened
    if (write_everywhere(units, formats::BANNER)) static_cast<void>(write_everywhere(units, formats::FIGURE));
  }
  // The run after the start: an error when it ended there.
  core::Status status() const { return engine.status(); }
  ~RunStart() { engine.read_notes = nullptr; }
  RunStart(const RunStart&) = delete;
  RunStart& operator=(const RunStart&) = delete;

  records::RecordEngine& engine;
  RunUnits units;
  const std::unique_ptr<const DescriptionNotes> notes;
};

// Reads the description and checks it as the run does, writing the echo and the refusals.
struct CheckedDescription {
  CouplerDescription d;
  ModeCounts counts;
};
// The first refusal of the checks that come before the mode counts are written; an error when
// the run ended on the way (a failed read, a floating-point fault).
core::Expected<std::optional<Refusal>> read_and_check(const RunUnits& units, CheckedDescription& c) {
  CouplerDescription& d = c.d;
  const core::Expected<std::optional<Refusal>> read = read_description(units, d);
  if (!read || *read) return read;
  if (auto refusal = check_geometry(d)) return refusal;
  const FieldModel fm = make_field_model(d.a);
  const BandCheck band = check_band(fm, d);
  if (band.fault != core::FloatingPointFault::none) return units.engine->fail_floating_point(band.fault);
  if (band.refusal) return band.refusal;
  if (auto refusal = check_point_count(d)) return refusal;
  c.counts = derive_mode_counts(d);
  core::settle(c);
  if (core::Status s = units.engine->check_floating_point(); !s) return s.error();
  return std::optional<Refusal>();
}

// The description read and checked, a refusal written as the run writes it: an error when the
// run ended there.
core::Status read_checked(const RunUnits& units, CheckedDescription& c) {
  const core::Expected<std::optional<Refusal>> checked = read_and_check(units, c);
  if (!checked) return checked.error();
  if (*checked) return refuse(units, **checked);
  return {};
}

// The report of the sweep: every point of the analysis prepared by the workers and written in
// plan order; the observer told of the start.
class RunReport final : public PointRecords {
 public:
  RunReport(const ReportState& state, const CheckedDescription& description, PointObserver* observer,
            const core::Cancellation* cancel)
      : PointRecords(state), state_(state), description_(description), observer_(observer), cancel_(cancel) {}

  void on_sweep_start(const CouplerTables&, const SweepPlan& plan) override {
    if (observer_ != nullptr) observer_->on_sweep_start(description_.d, description_.counts, plan);
  }
  // Written in plan order, one point at a time: an interrupted run ends here as one that stops
  // early, with the records so far whole.
  void on_point(const LegacyPoint& point, std::size_t slot) override {
    records::RecordEngine& engine = *state_.units->engine;
    if (cancel_ != nullptr && cancel_->requested() && !engine.ended()) {
      static_cast<void>(engine.stop_run(1, core::Error{core::ErrorCode::cancelled, "interrupted", "", 0}));
    }
    PointRecords::on_point(point, slot);
  }

 private:
  const ReportState& state_;
  const CheckedDescription& description_;
  PointObserver* observer_;
  const core::Cancellation* cancel_;
};

}  // namespace

core::Status analyse_coupler(records::RecordEngine& engine, const RunStores& options) {
  const RunStart start(engine);
  if (core::Status s = start.status(); !s) return s;
  const RunUnits& units = start.units;
  CheckedDescription checked;
  if (core::Status s = read_checked(units, checked); !s) return s;
  if (core::Status s = write_mode_counts(units, checked.counts); !s) return s;
  if (const auto refusal = check_mode_counts(checked.d, checked.counts)) return refuse(units, *refusal);
  if (core::Status s = write_sweep_start(units); !s) return s;

  ReportState report;
  report.units = &units;
  report.pi = make_field_model(checked.d.a).pi;
  report.observer = options.observer;
  report.description = &checked.d;
  report.counts = &checked.counts;
  report.c = make_field_model(checked.d.a).c;
  RunReport sink(report, checked, options.observer, options.cancel);
  AnalysisOptions analysis;
  analysis.max_points = options.max_points;
  analysis.sink = &sink;
  analysis.network = options.network;
  analysis.threads = options.threads;
  const Analysis result = analyse(geometry_of(checked.d), band_of(checked.d), analysis);

  switch (result.end) {
    case AnalysisEnd::complete:
      break;
    case AnalysisEnd::stopped:  // the records ended the run: a failed write, a fault or an interrupt
      return engine.status();
    case AnalysisEnd::refused:  // checked above: not reached
      return refuse(units, *result.refusal);
    case AnalysisEnd::singular_matrix:
      if (core::Status s = write_console_and_errors(units, formats::SINGULAR_MATRIX); !s) return s;
      return engine.stop_run(1, core::Error{core::ErrorCode::analysis_failed, "matrix is singular", "", 0});
    case AnalysisEnd::floating_point_fault:
      if (result.in_network) {
        return engine.fail_floating_point(result.fault, "while computing the network at f =", to_ghz(result.stop_f_hz),
                                          " GHz");
      }
      return engine.fail_floating_point(result.fault);
  }
  return write_end_of_run(units);
}

int run_analysis() { return run_analysis(records::RunStreams{}, nullptr); }

core::Geometry written_geometry(const CouplerDescription& d) {
  core::Geometry g;
  g.branch_count = d.branch_count;
  g.a = d.written.a;
  g.t = d.written.t;
  for (int i = 0; i < d.section_count(); ++i) {
    g.b.push_back(d.written.b[i]);
    g.l.push_back(d.written.l[i]);
  }
  for (int i = 0; i < d.width_count(); ++i) g.h.push_back(d.written.h[i]);
  return g;
}

core::Band written_band(const CouplerDescription& d) {
  return {d.written.f1 * core::hz_per_ghz, d.written.f2 * core::hz_per_ghz, d.written.deltaf * core::hz_per_ghz};
}

std::string loss_summary(const core::WallLoss& walls, const std::vector<core::PointResult>& points) {
  double least = std::numeric_limits<double>::infinity(), most = -least, lost = 0.0;
  for (const core::PointResult& junctions : points) {
    if (!junctions.computed) continue;
    // Between the ports: the port sections' loss included.
    const core::PointResult p = core::at_port_ends(junctions);
    const double through = std::norm(p.s1[2]) + std::norm(p.s1[3]);
    const double db = -10.0 * std::log10(through);
    least = std::min(least, db);
    most = std::max(most, db);
    lost = std::max(lost, core::dissipated_power(p));
  }
  char text[200];
  std::snprintf(text, sizeof text,
                ": insertion loss (|S13|^2 + |S14|^2) %.4f to %.4f dB, dissipated power at most %.4g %% of the "
                "incident; the S-matrix is passive, not lossless",
                least, most, 100.0 * lost);
  return "lossy walls, " + physics::wall_loss_text(walls) + text;
}

std::string estimate_text(double estimate) {
  if (!(estimate > 0.0) || !std::isfinite(estimate)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", estimate);
    return text;
  }
  int exponent = static_cast<int>(std::floor(std::log10(estimate)));
  double tenths = std::ceil(estimate / std::pow(10.0, exponent - 1) * (1.0 - 1e-12));
  if (tenths >= 100.0) {
    tenths = 10.0;
    ++exponent;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1fe%c%02d", tenths / 10.0, exponent < 0 ? '-' : '+', std::abs(exponent));
  return text;
}

namespace {

std::string shortest(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}

std::string counts_text(const core::Sweep& s) {
  std::string text = "modes per section";
  for (int m : s.section_modes) {
    text += ' ';
    text += std::to_string(m);
  }
  text += ", branch regions ";
  text += std::to_string(s.branch_modes);
  return text;
}

core::Status write_converged_records(const RunUnits& units, const CouplerDescription& d, const core::Sweep& s) {
  ReportState report;
  report.units = &units;
  report.pi = make_field_model(d.a).pi;
  for (const core::PointResult& given : s.points) {
    // Lossy port sections attenuate as well as turn: such a point is reported at the ports whole.
    const core::PointResult p = core::has_lossy_ports(given) ? core::at_port_ends(given) : given;
    LegacyPoint point;
    point.f = static_cast<float>(p.f_hz);
    point.kind = PointKind::computed;
    for (std::size_t k = 0; k < 4; ++k) {
      point.values[2 * k] = static_cast<float>(p.s1[k].real());
      point.values[2 * k + 1] = static_cast<float>(p.s1[k].imag());
    }
    point.port_wavelengths = static_cast<float>(p.port_wavelengths);
    if (core::Status written = report_point(report, point); !written) return written;
  }
  return {};
}

}  // namespace

namespace {

// The converged run's body: as the legacy run up to the checks, then the engine's sweep and its
// records. Error: the run ended before its end (refused, stopped, a failed write).
core::Status converged_run(records::RecordEngine& engine, const ConvergedRequest& request, ConvergedOutcome& outcome) {
  const RunStart start(engine);
  if (core::Status s = start.status(); !s) return s;
  const RunUnits& units = start.units;
  CheckedDescription checked;
  if (core::Status s = read_checked(units, checked); !s) return s;
  outcome.description = checked.d;
  outcome.geometry = written_geometry(checked.d);
  outcome.band = written_band(checked.d);
  const core::LineGeometry line = core::unfold(outcome.geometry);
  std::unique_ptr<core::Engine> converged_engine;
  const core::Engine* sweeping = request.engine;
  if (sweeping == nullptr) {
    core::EngineConfig config;
    config.max_density = request.max_density;
    config.wall_loss = request.wall_loss;
    converged_engine = engines::make_converged_engine(config);
    sweeping = converged_engine.get();
  }
  if (const core::Status accepted = sweeping->check(line); !accepted) {
    return stop_early(engine, core::ErrorCode::refused,
                      "the " + std::string(sweeping->name()) + " engine cannot analyse the values as written: " +
                          accepted.error().message);
  }
  const std::vector<double> grid = core::band_grid(outcome.band);
  core::SweepSettings settings;
  settings.accuracy = request.tolerance;
  settings.threads = request.threads < 1 ? 1 : request.threads;
  settings.on_pass = request.on_rung;
  settings.on_point = request.on_point;
  settings.cancel = request.cancel;
  core::Expected<core::Sweep> swept = sweeping->sweep(line, grid, settings);
  // An interrupted sweep ends the run as one that stops early; the program says why.
  if (request.cancel != nullptr && request.cancel->requested()) {
    return engine.stop_run(1, core::Error{core::ErrorCode::cancelled, "interrupted", "", 0});
  }
  if (!swept) return stop_early(engine, swept.error().code, swept.error().message);
  outcome.sweep = std::move(swept).value();
  outcome.wall_loss = request.wall_loss;
  if (request.on_sweep_end) request.on_sweep_end();
  outcome.swept = true;
  const core::Sweep& sweep = outcome.sweep;

  ModeCounts shown;
  shown.branch_modes = sweep.branch_modes;
  shown.section_modes[0] = sweep.section_modes.empty() ? 0 : sweep.section_modes[0];
  if (core::Status s = write_mode_counts(units, shown); !s) return s;
  if (core::Status s = write_sweep_start(units); !s) return s;
  if (core::Status s = write_converged_records(units, checked.d, sweep); !s) return s;

  if (sweep.section_modes.empty()) {
    engine.warning_line(std::string(sweeping->name()) + " analysis: " + sweep.method);
  } else {
    engine.warning_line("converged analysis: mode density " + shortest(sweep.density) + " (" + counts_text(sweep) + ")");
  }
  engine.warning_line("estimated error of |S|: " + estimate_text(sweep.estimated_error) + " (tolerance " +
                      shortest(request.tolerance) + ")");
  if (request.wall_loss) engine.warning_line(loss_summary(*request.wall_loss, sweep.points));
  if (sweep.reached) return write_end_of_run(units);
  const std::string short_of = "the tolerance " + shortest(request.tolerance) +
                               " is not reached within the mode density cap " + shortest(request.max_density) +
                               ": the results are those of density " + shortest(sweep.density) +
                               ", with the estimate above; a higher --max-density (up to 64) goes further";
  engine.warning_line(short_of);
  return write_end_of_run(units, 1, core::Error{core::ErrorCode::not_reached, short_of, "", 0});
}

}  // namespace

int run_converged_analysis(const records::RunStreams& streams, const ConvergedRequest& request,
                           ConvergedOutcome& outcome) {
  return records::run_program(
      [&](records::RecordEngine& engine) { static_cast<void>(converged_run(engine, request, outcome)); }, streams);
}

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
  std::optional<Refusal> refusal;
  std::string refusal_notes;
  bool read = false;
  const DescriptionNotes notes(directory_fd, name.c_str());
  records::run_program(
      [&](records::RecordEngine& engine) {
        engine.read_notes = &notes;
        RunUnits units;
        units.engine = &engine;
        units.input = &engine.open_unit(INPUT_UNIT, name.c_str());
        if (engine.ended()) return;
        const core::Expected<std::optional<Refusal>> checks = read_and_check(units, checked);
        if (!checks) return;  // the failure report says why
        refusal = *checks;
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
    return DescriptionFailure{"ERROR: " + describe(*refusal) + (refusal_notes.empty() ? "" : "; " + refusal_notes)};
  }
  return ReadDescription{geometry_of(checked.d), band_of(checked.d), written_geometry(checked.d), written_band(checked.d)};
}

int run_analysis(const records::RunStreams& streams, PointObserver* observer, int threads,
                 const core::Cancellation* cancel) {
  RunStores options;
  options.observer = observer;
  options.threads = threads;
  options.cancel = cancel;
  return records::run_program(
      [&](records::RecordEngine& engine) { static_cast<void>(analyse_coupler(engine, options)); }, streams);
}

}  // namespace velmor
