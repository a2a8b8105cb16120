// The compiled part of the Python module velmor: descriptions, the geometry checks, the
// sweeps of both engines, the design and the tolerance runs (here, or chunk by chunk for a
// cluster). The Python layer (velmor/__init__.py) builds the public classes on it.
//
// Conventions of every function here: SI units (metres, hertz); lengths of the quarter section
// as core::Geometry holds them; failures of the user's input raise ValueError with the
// message of the layer that found them; every call into the library keeps the caller's
// floating-point environment (FloatingPointEnvironmentKept) and releases the GIL while it
// computes.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/description/decimal_text.hpp"
#include "coupler/description/legacy_text.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/tolerance/engine_evaluator.hpp"
#include "coupler/tolerance/tolerance_analysis.hpp"
#include "python/floating_point_environment.hpp"
#include "python/legacy_bridge.hpp"

namespace py = pybind11;

namespace velmor::python {
namespace {

using ComplexArray = py::array_t<std::complex<double>>;

core::Geometry make_geometry(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                             std::vector<double> h) {
  core::Geometry g;
  g.branch_count = branches;
  g.a = a;
  g.t = t;
  g.b = std::move(b);
  g.l = std::move(l);
  g.h = std::move(h);
  return g;
}

py::dict description_dict(const description::Description& d) {
  py::dict out;
  out["branches"] = d.geometry.branch_count;
  out["a"] = d.geometry.a;
  out["t"] = d.geometry.t;
  out["b"] = d.geometry.b;
  out["l"] = d.geometry.l;
  out["h"] = d.geometry.h;
  out["band_hz"] = py::make_tuple(d.band.start_hz, d.band.stop_hz, d.band.step_hz);
  return out;
}

template <class T>
T value_or_raise(description::Expected<T> result) {
  if (!result) throw py::value_error(result.error().message);
  return std::move(result).value();
}

// The full matrices of the points, (n, 4, 4), with every phase referred to the outer ends of the
// port sections as the report and the exports refer them: each S-parameter passes one port
// section in and one out, port_wavelengths guide wavelengths each, so it turns by
// exp(-j 4 pi port_wavelengths) (the report's 720 degrees per wavelength).
ComplexArray scattering_array(const std::vector<core::PointResult>& points) {
  const auto n = static_cast<py::ssize_t>(points.size());
  ComplexArray s({n, py::ssize_t{4}, py::ssize_t{4}});
  auto out = s.mutable_unchecked<3>();
  for (py::ssize_t k = 0; k < n; ++k) {
    const core::PointResult& p = points[static_cast<std::size_t>(k)];
    const std::complex<double> turn = std::polar(1.0, -4.0 * M_PI * p.port_wavelengths);
    const auto m = core::full_matrix(p);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) out(k, i, j) = m[i][j] * turn;
    }
  }
  return s;
}

py::array_t<double> port_wavelengths_array(const std::vector<core::PointResult>& points) {
  py::array_t<double> x(static_cast<py::ssize_t>(points.size()));
  auto out = x.mutable_unchecked<1>();
  for (std::size_t k = 0; k < points.size(); ++k) out(static_cast<py::ssize_t>(k)) = points[k].port_wavelengths;
  return x;
}

py::array_t<bool> computed_array(const std::vector<core::PointResult>& points) {
  py::array_t<bool> computed(static_cast<py::ssize_t>(points.size()));
  auto out = computed.mutable_unchecked<1>();
  for (std::size_t k = 0; k < points.size(); ++k) out(static_cast<py::ssize_t>(k)) = points[k].computed;
  return computed;
}

// Frequencies the converged engine can compute: finite, and above the cut-off of the port
// guide's fundamental mode, which carries the S-parameters.
void check_converged_frequencies(const core::Geometry& g, const std::vector<double>& f_hz,
                                 const converged::EngineOptions& options) {
  const double cut_off = options.constants.c / (2.0 * g.a);
  for (double f : f_hz) {
    if (!std::isfinite(f) || !(f > cut_off)) {
      const auto text = [](double v) { return description::compact_text(description::shortest_decimal(v)); };
      throw py::value_error("frequency " + text(f) + " Hz is not above the cut-off c/(2a) = " + text(cut_off) +
                            " Hz of the port guide");
    }
  }
}

void check_line(const core::Geometry& g, const converged::EngineOptions& options) {
  if (auto refusal = legacy_geometry_refusal(g, false)) throw py::value_error(*refusal);
  const core::LineGeometry line = core::unfold(g);
  if (converged::check_input(line, options) != converged::InputStatus::ok) {
    throw py::value_error("the converged engine cannot analyse this geometry: a, t and every b, l and h must be "
                          "finite, positive and below the range of a double (l may be zero)");
  }
}

py::dict sweep_converged(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                         std::vector<double> h, std::vector<double> f_hz, double tolerance, int threads,
                         double max_density) {
  const core::Geometry g = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) throw py::value_error("accuracy must be a positive number");
  if (threads < 1) throw py::value_error("threads must be at least 1");
  if (!(max_density > 0.0)) throw py::value_error("max_density must be positive");
  // Kept until the arrays are built: forming them raises flags too.
  const FloatingPointEnvironmentKept kept;
  converged::ConvergedSweep result;
  {
    check_line(g, converged::EngineOptions{});
    check_converged_frequencies(g, f_hz, converged::EngineOptions{});
    converged::AccuracyOptions options;
    options.tolerance = tolerance;
    options.threads = threads;
    options.max_density = max_density;
    const core::LineGeometry line = core::unfold(g);
    const py::gil_scoped_release unlocked;
    result = converged::sweep_to_accuracy(line, f_hz, options);
  }
  py::dict out;
  out["s"] = scattering_array(result.points);
  out["computed"] = computed_array(result.points);
  out["port_wavelengths"] = port_wavelengths_array(result.points);
  out["estimated_error"] = result.estimated_error;
  out["reached"] = result.reached;
  out["density"] = result.density;
  out["point_errors"] = result.point_errors;
  out["section_modes"] = result.counts.section_modes;
  out["branch_modes"] = result.counts.branch_modes;
  return out;
}

py::dict sweep_legacy(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                      std::vector<double> h, std::vector<double> f_hz, int threads) {
  if (threads < 1) throw py::value_error("threads must be at least 1");
  const core::Geometry g = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
  const FloatingPointEnvironmentKept kept;
  LegacySweep result;
  {
    const py::gil_scoped_release unlocked;
    result = legacy_sweep(g, f_hz, threads);
  }
  if (result.refusal) throw py::value_error(*result.refusal);
  if (result.failure) {
    py::object error_type = py::module_::import("velmor").attr("AnalysisError");
    PyErr_SetString(error_type.ptr(), result.failure->c_str());
    throw py::error_already_set();
  }
  py::dict out;
  out["s"] = scattering_array(result.points);
  out["computed"] = computed_array(result.points);
  out["port_wavelengths"] = port_wavelengths_array(result.points);
  return out;
}

// Any registered engine by name; accuracy 0: its fast setting. A refusal or a bad argument is a
// ValueError with the engine's own message, any other failure an AnalysisError.
py::dict sweep_engine(const std::string& engine_name, int branches, double a, double t, std::vector<double> b,
                      std::vector<double> l, std::vector<double> h, std::vector<double> f_hz, double accuracy,
                      int threads, double max_density) {
  const core::Geometry g = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
  if (!(accuracy >= 0.0) || !std::isfinite(accuracy)) throw py::value_error("accuracy must be a number, not negative");
  if (threads < 1) throw py::value_error("threads must be at least 1");
  core::EngineConfig config;
  config.max_density = max_density;
  auto engine = engines::standard_engines().make(engine_name, config);
  if (!engine) throw py::value_error(engine.error().message);
  const FloatingPointEnvironmentKept kept;
  core::Expected<core::Sweep> result = core::Error{};
  {
    core::SweepSettings settings;
    settings.accuracy = accuracy;
    settings.threads = threads;
    const core::LineGeometry line = core::unfold(g);
    const py::gil_scoped_release unlocked;
    result = (*engine)->sweep(line, f_hz, settings);
  }
  if (!result) {
    const core::ErrorCode code = result.error().code;
    if (code == core::ErrorCode::refused || code == core::ErrorCode::invalid_argument ||
        code == core::ErrorCode::limit_exceeded)
      throw py::value_error(result.error().message);
    py::object error_type = py::module_::import("velmor").attr("AnalysisError");
    PyErr_SetString(error_type.ptr(), result.error().message.c_str());
    throw py::error_already_set();
  }
  std::vector<double> point_errors;
  for (const core::PointResult& p : result->points) point_errors.push_back(p.estimated_error);
  py::dict out;
  out["s"] = scattering_array(result->points);
  out["computed"] = computed_array(result->points);
  out["port_wavelengths"] = port_wavelengths_array(result->points);
  out["estimated_error"] = result->estimated_error;
  out["point_errors"] = point_errors;
  out["reached"] = result->reached;
  out["method"] = result->method;
  out["engine"] = std::string((*engine)->name());
  return out;
}

py::dict geometry_dict(const core::Geometry& g) {
  py::dict out;
  out["branches"] = g.branch_count;
  out["a"] = g.a;
  out["t"] = g.t;
  out["b"] = g.b;
  out["l"] = g.l;
  out["h"] = g.h;
  return out;
}

py::dict design_coupler(int branches, double a, double b1, double f1_hz, double f2_hz, double coupling_db,
                        double balance_db, double return_loss_db, double isolation_db, double min_feature,
                        int max_evaluations, int threads, const std::string& engine_name) {
  design::DesignRequest request;
  request.targets = {coupling_db, balance_db, return_loss_db, isolation_db};
  request.branch_count = branches;
  request.frame = {a, b1, f1_hz, f2_hz, min_feature};
  request.max_evaluations = max_evaluations;
  const FloatingPointEnvironmentKept kept;
  if (const auto error = design::request_error(request)) throw py::value_error(*error);
  if (threads < 1) throw py::value_error("threads must be at least 1");
  // A design runs thousands of sweeps: the engines fast enough for that. "line" is the ideal
  // transmission-line model's name of old.
  if (engine_name != "converged" && engine_name != "line" && engine_name != "ideal-line")
    throw py::value_error("engine must be \"converged\" or \"line\" (the ideal transmission-line model)");
  auto engine = engines::standard_engines().make(engine_name == "line" ? "ideal-line" : engine_name);
  if (!engine) throw py::value_error(engine.error().message);
  design::DesignOutcome outcome;
  {
    const py::gil_scoped_release unlocked;
    outcome = design::design_coupler(request, **engine, threads);
  }
  py::dict out = geometry_dict(outcome.geometry);
  out["band_hz"] = py::make_tuple(outcome.sweep.start_hz, outcome.sweep.stop_hz, outcome.sweep.step_hz);
  out["meets"] = outcome.meets();
  py::list shortfalls;
  for (const auto& s : outcome.shortfalls) shortfalls.append(s.statement);
  out["shortfalls"] = shortfalls;
  const design::BandPerformance& p = outcome.performance;
  py::dict performance;
  performance["worst_return_loss_db"] = p.worst_return_loss_db;
  performance["worst_isolation_db"] = p.worst_isolation_db;
  performance["coupling_min_db"] = p.coupling_min_db;
  performance["coupling_max_db"] = p.coupling_max_db;
  performance["through_min_db"] = p.through_min_db;
  performance["through_max_db"] = p.through_max_db;
  performance["max_imbalance_db"] = p.max_imbalance_db;
  performance["phase_difference_min_deg"] = p.phase_difference_min_deg;
  performance["phase_difference_max_deg"] = p.phase_difference_max_deg;
  performance["worst_margin_db"] = p.worst_margin_db;
  out["performance"] = performance;
  out["start"] = geometry_dict(outcome.start);
  out["evaluations"] = outcome.evaluations;
  out["estimated_error"] = outcome.checked.estimated_error;
  out["reached"] = outcome.checked.reached;
  out["method"] = outcome.checked.method;
  return out;
}

// A tolerance run as the command line builds it: the quarter, its band, the requirements and
// the spread (shape "normal" or "uniform", size in metres). The engine is the converged one at
// the nominal design's frozen mode counts, or raised to `accuracy` on every sample.
struct ToleranceCall {
  tolerance::ToleranceRequest request;
  tolerance::SampleEvaluator engine;
};

ToleranceCall tolerance_call(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                             std::vector<double> h, double start_hz, double stop_hz, double step_hz,
                             double coupling_db, double balance_db, double return_loss_db, double isolation_db,
                             const std::string& shape, double size_m, std::uint64_t samples, std::uint64_t seed,
                             std::optional<double> accuracy, int threads, const std::string& description) {
  ToleranceCall call;
  tolerance::ToleranceRequest& r = call.request;
  r.quarter = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
  check_line(r.quarter, converged::EngineOptions{});
  if (!std::isfinite(start_hz) || !std::isfinite(stop_hz) || !std::isfinite(step_hz) || !(step_hz > 0.0) ||
      stop_hz < start_hz)
    throw py::value_error("the band must be finite, with stop >= start and a positive step");
  r.band = {start_hz, stop_hz, step_hz};
  check_converged_frequencies(r.quarter, core::band_grid(r.band), converged::EngineOptions{});
  for (const double v : {coupling_db, balance_db, return_loss_db, isolation_db}) {
    if (!std::isfinite(v) || v < 0.0) throw py::value_error("the required levels must be finite and not negative");
  }
  if (!(coupling_db > 0.0)) throw py::value_error("coupling must be above 0 dB");
  r.requirements = {coupling_db, balance_db, return_loss_db, isolation_db};
  if (!std::isfinite(size_m) || size_m < 0.0) throw py::value_error("the spread must be a finite length, not negative");
  if (shape == "normal") {
    r.spread = {tolerance::SpreadShape::normal, size_m};
  } else if (shape == "uniform") {
    r.spread = {tolerance::SpreadShape::uniform, size_m};
  } else {
    throw py::value_error("the spread's shape must be \"normal\" or \"uniform\"");
  }
  if (samples < 1) throw py::value_error("samples must be at least 1");
  r.samples = samples;
  r.seed = seed;
  if (threads < 1) throw py::value_error("threads must be at least 1");
  r.threads = threads;
  if (accuracy && (!std::isfinite(*accuracy) || !(*accuracy > 0.0)))
    throw py::value_error("accuracy must be a positive number");
  r.description = description;
  // The command line's engine of the samples: converged, four times the legacy density when held.
  core::EngineConfig config;
  config.fast_density = 4.0;
  auto engine = engines::standard_engines().make("converged", config);
  if (!engine) throw py::value_error(engine.error().message);
  call.engine = tolerance::engine_evaluator(std::move(engine).value(), core::unfold(r.quarter), core::band_grid(r.band),
                                            accuracy);
  if (!call.engine.failure.empty()) throw py::value_error(call.engine.failure);
  r.engine = call.engine.label;
  return call;
}

[[noreturn]] void raise_analysis_error(const std::string& text) {
  py::object error_type = py::module_::import("velmor").attr("AnalysisError");
  PyErr_SetString(error_type.ptr(), text.c_str());
  throw py::error_already_set();
}

py::dict performance_dict(const design::BandPerformance& p) {
  py::dict out;
  out["worst_return_loss_db"] = p.worst_return_loss_db;
  out["worst_isolation_db"] = p.worst_isolation_db;
  out["coupling_min_db"] = p.coupling_min_db;
  out["coupling_max_db"] = p.coupling_max_db;
  out["max_imbalance_db"] = p.max_imbalance_db;
  out["worst_margin_db"] = p.worst_margin_db;
  return out;
}

const char* status_name(tolerance::SampleStatus status) {
  switch (status) {
    case tolerance::SampleStatus::swept:
      return "swept";
    case tolerance::SampleStatus::non_physical:
      return "non_physical";
    case tolerance::SampleStatus::sweep_failed:
      return "sweep_failed";
  }
  return "sweep_failed";
}

// The per-sample table as columns: sample (k,) uint64; dimensions_m (k, d) in the order of
// `dimension_names`; the band's worst values in dB, NaN for a sample that was not swept; pass
// (k,) bool; status and reason, one text per sample.
py::dict table_columns(const tolerance::SampleTable& table) {
  const auto k = static_cast<py::ssize_t>(table.rows.size());
  const auto d = static_cast<py::ssize_t>(table.dimensions.size());
  py::array_t<std::uint64_t> sample(k);
  py::array_t<double> dimensions({k, d});
  py::array_t<bool> pass(k);
  constexpr int quantity_count = 6;
  const char* quantity_names[quantity_count] = {"worst_return_loss_db", "worst_isolation_db", "coupling_min_db",
                                                "coupling_max_db",      "max_imbalance_db",   "worst_margin_db"};
  std::vector<py::array_t<double>> quantities;
  for (int q = 0; q < quantity_count; ++q) quantities.emplace_back(k);
  py::list status, failure, warning;
  auto sample_out = sample.mutable_unchecked<1>();
  auto dimensions_out = dimensions.mutable_unchecked<2>();
  auto pass_out = pass.mutable_unchecked<1>();
  for (py::ssize_t i = 0; i < k; ++i) {
    const tolerance::SampleRecord& row = table.rows[static_cast<std::size_t>(i)];
    sample_out(i) = row.sample;
    for (py::ssize_t j = 0; j < d; ++j) dimensions_out(i, j) = row.dimensions_m[static_cast<std::size_t>(j)];
    pass_out(i) = row.pass;
    const design::BandPerformance& p = row.performance;
    const double values[quantity_count] = {p.worst_return_loss_db, p.worst_isolation_db, p.coupling_min_db,
                                           p.coupling_max_db,      p.max_imbalance_db,   p.worst_margin_db};
    const bool swept = row.status == tolerance::SampleStatus::swept;
    for (int q = 0; q < quantity_count; ++q)
      quantities[static_cast<std::size_t>(q)].mutable_at(i) =
          swept ? values[q] : std::numeric_limits<double>::quiet_NaN();
    status.append(status_name(row.status));
    failure.append(row.failure);
    warning.append(row.warning);
  }
  py::dict out;
  out["sample"] = sample;
  out["dimensions_m"] = dimensions;
  for (int q = 0; q < quantity_count; ++q) out[quantity_names[q]] = quantities[static_cast<std::size_t>(q)];
  out["pass"] = pass;
  out["status"] = status;
  out["failure"] = failure;
  out["warning"] = warning;
  return out;
}

py::dict analysis_dict(const tolerance::ToleranceAnalysis& a, const std::string& engine) {
  py::dict out;
  const tolerance::ToleranceSummary& s = a.summary;
  out["samples"] = s.samples;
  out["passes"] = s.passes;
  out["non_physical"] = s.non_physical;
  out["sweep_failures"] = s.sweep_failures;
  out["warnings"] = s.warnings;
  out["yield_fraction"] = s.yield_fraction;
  out["yield_interval"] = py::make_tuple(s.yield_interval.low, s.yield_interval.high);
  out["yield_line"] = tolerance::yield_line(s);
  py::list names, nominal_m;
  for (const tolerance::Dimension& d : a.table.dimensions) {
    names.append(d.name);
    nominal_m.append(d.nominal_m);
  }
  out["dimension_names"] = names;
  out["dimension_nominal_m"] = nominal_m;
  py::list ranking;
  for (const tolerance::DimensionEffect& e : s.ranking) {
    py::dict entry;
    entry["dimension"] = a.table.dimensions[e.dimension].name;
    entry["r_squared"] = e.effect.r_squared;
    entry["linear_correlation"] = e.effect.linear_correlation;
    entry["yield_small_errors"] = e.yield_small_errors;
    entry["yield_large_errors"] = e.yield_large_errors;
    ranking.append(entry);
  }
  out["ranking"] = ranking;
  py::dict nominal;
  nominal["status"] = status_name(a.nominal.status);
  nominal["pass"] = a.nominal.pass;
  nominal["failure"] = a.nominal.failure;
  nominal["performance"] = performance_dict(a.nominal.performance);
  out["nominal"] = nominal;
  out["table"] = table_columns(a.table);
  out["frequencies_hz"] = a.problem.frequencies_hz;
  out["engine"] = engine;
  out["report"] = a.report;
  out["csv"] = a.csv;
  out["svg"] = a.svg;
  return out;
}

// Samples [first, last) of a run, as the lossless text of one chunk.
std::string tolerance_chunk(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                            std::vector<double> h, double start_hz, double stop_hz, double step_hz, double coupling_db,
                            double balance_db, double return_loss_db, double isolation_db, const std::string& shape,
                            double size_m, std::uint64_t samples, std::uint64_t seed, std::optional<double> accuracy,
                            int threads, std::uint64_t first, std::uint64_t last) {
  const FloatingPointEnvironmentKept kept;
  const ToleranceCall call =
      tolerance_call(branches, a, t, std::move(b), std::move(l), std::move(h), start_hz, stop_hz, step_hz, coupling_db,
                     balance_db, return_loss_db, isolation_db, shape, size_m, samples, seed, accuracy, threads, "");
  if (first > last || last > samples)
    throw py::value_error("a chunk is a range first <= last <= samples of the run's samples");
  const py::gil_scoped_release unlocked;
  return tolerance::evaluate_chunk(call.request, call.engine.evaluate, first, last);
}

// The whole run: evaluated here when `chunks` is None, else rebuilt from the chunks' texts (any
// order), which must hold samples 0 ... samples - 1 exactly once.
py::dict tolerance_analysis(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                            std::vector<double> h, double start_hz, double stop_hz, double step_hz,
                            double coupling_db, double balance_db, double return_loss_db, double isolation_db,
                            const std::string& shape, double size_m, std::uint64_t samples, std::uint64_t seed,
                            std::optional<double> accuracy, int threads, const std::string& description,
                            std::optional<std::vector<std::string>> chunks) {
  const FloatingPointEnvironmentKept kept;
  const ToleranceCall call =
      tolerance_call(branches, a, t, std::move(b), std::move(l), std::move(h), start_hz, stop_hz, step_hz, coupling_db,
                     balance_db, return_loss_db, isolation_db, shape, size_m, samples, seed, accuracy, threads,
                     description);
  tolerance::ChunkedAnalysis result;
  {
    const py::gil_scoped_release unlocked;
    if (chunks) {
      result = tolerance::analyse_chunks(call.request, call.engine.evaluate, *chunks);
    } else {
      result.analysis = tolerance::analyse_tolerance(call.request, call.engine.evaluate);
    }
  }
  if (!result.failure.empty()) raise_analysis_error(result.failure);
  return analysis_dict(result.analysis, call.request.engine);
}

}  // namespace
}  // namespace velmor::python

PYBIND11_MODULE(_velmor, m) {
  using namespace velmor;
  using namespace velmor::python;
  m.doc() = "Compiled part of velmor: descriptions, geometry checks, the sweeps of both engines, design and tolerance.";

  m.def(
      "parse_named_description",
      [](const std::string& text, const std::string& source) {
        return description_dict(value_or_raise(description::parse_named_description(text, source)));
      },
      py::arg("text"), py::arg("source"),
      "The dict of a named (TOML) description's text; ValueError naming the key and the line.");

  m.def(
      "read_legacy_description",
      [](const std::string& path) {
        std::optional<description::Description> d;
        std::string failure;
        {
          const FloatingPointEnvironmentKept kept;
          const py::gil_scoped_release unlocked;
          const auto read = read_legacy_file(path);
          if (read) {
            d = *read;
          } else {
            failure = read.error().message;
          }
        }
        if (!d) throw py::value_error(failure);
        return description_dict(*d);
      },
      py::arg("path"), "The dict of a legacy description file, as the legacy reader reads it.");

  // The text of a description of either kind, from the writer of that kind.
  const auto def_description_text = [&m](const char* name, auto writer) {
    m.def(
        name,
        [writer](int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                 std::vector<double> h, double start_hz, double stop_hz, double step_hz) {
          const FloatingPointEnvironmentKept kept;
          return value_or_raise(writer(make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h)),
                                       core::Band{start_hz, stop_hz, step_hz}));
        },
        py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"), py::arg("l"), py::arg("h"),
        py::arg("start_hz"), py::arg("stop_hz"), py::arg("step_hz"));
  };
  def_description_text("named_description_text", &description::named_description_text);
  def_description_text("legacy_description_text", &description::legacy_description_text);

  m.def(
      "geometry_refusal",
      [](int branches, double a, double t, std::vector<double> b, std::vector<double> l, std::vector<double> h,
         bool with_mode_counts) {
        const FloatingPointEnvironmentKept kept;
        return legacy_geometry_refusal(make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h)),
                                       with_mode_counts);
      },
      py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"), py::arg("l"), py::arg("h"),
      py::arg("with_mode_counts") = false,
      "The command line's message for a geometry it refuses, None for one it analyses.");

  m.def("sweep_converged", &sweep_converged, py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"),
        py::arg("l"), py::arg("h"), py::arg("frequencies_hz"), py::arg("tolerance"), py::arg("threads"),
        py::arg("max_density"));
  m.def("sweep_engine", &sweep_engine, py::arg("engine"), py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"),
        py::arg("l"), py::arg("h"), py::arg("f_hz"), py::arg("accuracy"), py::arg("threads"), py::arg("max_density"),
        "A sweep by any registered engine (legacy, converged, fem, ideal-line).");
  m.def("engine_names", [] { return engines::standard_engines().names(); }, "The names of the registered engines.");
  m.def("sweep_legacy", &sweep_legacy, py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"), py::arg("l"),
        py::arg("h"), py::arg("frequencies_hz"), py::arg("threads"));
  m.def("design", &design_coupler, py::arg("branches"), py::arg("a"), py::arg("b1"), py::arg("f1_hz"),
        py::arg("f2_hz"), py::arg("coupling_db"), py::arg("balance_db"), py::arg("return_loss_db"),
        py::arg("isolation_db"), py::arg("min_feature"), py::arg("max_evaluations"), py::arg("threads"),
        py::arg("engine"));
  m.def("tolerance_chunk", &tolerance_chunk, py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"),
        py::arg("l"), py::arg("h"), py::arg("start_hz"), py::arg("stop_hz"), py::arg("step_hz"),
        py::arg("coupling_db"), py::arg("balance_db"), py::arg("return_loss_db"), py::arg("isolation_db"),
        py::arg("shape"), py::arg("size_m"), py::arg("samples"), py::arg("seed"), py::arg("accuracy"),
        py::arg("threads"), py::arg("first"), py::arg("last"),
        "Samples [first, last) of a tolerance run as the lossless text of one chunk.");
  m.def("tolerance_analysis", &tolerance_analysis, py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"),
        py::arg("l"), py::arg("h"), py::arg("start_hz"), py::arg("stop_hz"), py::arg("step_hz"),
        py::arg("coupling_db"), py::arg("balance_db"), py::arg("return_loss_db"), py::arg("isolation_db"),
        py::arg("shape"), py::arg("size_m"), py::arg("samples"), py::arg("seed"), py::arg("accuracy"),
        py::arg("threads"), py::arg("description"), py::arg("chunks"),
        "A tolerance run evaluated here (chunks=None) or rebuilt from its chunks' texts.");
  m.attr("has_legacy_engine") = has_legacy_engine;
}
