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
#include <cstdio>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "coupler/converged/converged.hpp"
#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/core/number_text.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/core/point_result.hpp"
#include "coupler/core/wall_loss.hpp"
#include "coupler/physics/conductor.hpp"
#include "coupler/physics/guide_modes.hpp"
#include "coupler/description/decimal_text.hpp"
#include "coupler/description/legacy_text.hpp"
#include "coupler/engines/standard_engines.hpp"
#include "coupler/design/coupler_design.hpp"
#include "coupler/design/requirements.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/tolerance/engine_evaluator.hpp"
#include "coupler/tolerance/tolerance_analysis.hpp"
#include "coupler/design/ideal_line.hpp"
#include "coupler/tolerance/yield_design.hpp"
#include "python/drawing_bindings.hpp"
#include "python/floating_point_environment.hpp"
#include "python/interruptible.hpp"
#include "python/legacy_bridge.hpp"

namespace py = pybind11;

namespace velmor::python {
namespace {

using ComplexArray = py::array_t<std::complex<double>>;

// The lists are moved in, not copied, and nothing is checked: any branch count and any list
// lengths pass through. Callers that index the lists have count_refusal() look at the result
// first.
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

// The band becomes one tuple in the order start, stop, step. The three lists are converted element
// by element through pybind11/stl.h, so the dict shares no memory with the description.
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

// Takes the result by value so that its content can be moved out. Only the message of a failure
// reaches Python; the other fields of the error are dropped here.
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
  // Unchecked access skips numpy's bounds tests, so the loops themselves must keep k below n and i
  // and j below 4, the extents given above.
  auto out = s.mutable_unchecked<3>();
  for (py::ssize_t k = 0; k < n; ++k) {
    const core::PointResult& p = points[static_cast<std::size_t>(k)];
    // Two cases: with lossy ports the move to the port ends changes magnitudes as well as phases,
    // so at_port_ends() does it for the whole point. With lossless ports one common phase factor
    // is enough.
    if (core::has_lossy_ports(p)) {
      // The port sections attenuate too, each side's guide by its own gamma.
      const auto m = core::full_matrix(core::at_port_ends(p));
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) out(k, i, j) = m[i][j];
      }
      // The lossy matrix already refers to the port ends; falling through would turn its phases a
      // second time.
      continue;
    }
    // A port section of 0.25 guide wavelengths gives an angle of -pi, so every entry changes sign;
    // one of 0.5 gives -2 pi and leaves the matrix as it was. The magnitude of the factor is 1, so
    // no power is gained or lost.
    const std::complex<double> turn = std::polar(1.0, -4.0 * M_PI * p.port_wavelengths);
    const auto m = core::full_matrix(p);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) out(k, i, j) = m[i][j] * turn;
    }
  }
  return s;
}

// One value per point, in the order of the sweep, so that index k here matches index k of the
// scattering array.
py::array_t<double> port_wavelengths_array(const std::vector<core::PointResult>& points) {
  py::array_t<double> x(static_cast<py::ssize_t>(points.size()));
  auto out = x.mutable_unchecked<1>();
  for (std::size_t k = 0; k < points.size(); ++k) out(static_cast<py::ssize_t>(k)) = points[k].port_wavelengths;
  return x;
}

// False marks a point whose values were interpolated and not computed, as the legacy sweep does
// inside its avoided band. The order is again that of the sweep.
py::array_t<bool> computed_array(const std::vector<core::PointResult>& points) {
  py::array_t<bool> computed(static_cast<py::ssize_t>(points.size()));
  auto out = computed.mutable_unchecked<1>();
  for (std::size_t k = 0; k < points.size(); ++k) out(static_cast<py::ssize_t>(k)) = points[k].computed;
  return computed;
}

using core::number_text;  // nan and inf as Python spells them

// Used for the limits quoted in messages, which are easier to read in GHz than in hertz.
std::string ghz_text(double hz) { return number_text(hz * core::ghz_per_hz) + " GHz"; }

// A hint for the most common slip with SI units: dimensions given in millimetres.
std::string with_unit_hint(std::string message, const core::Geometry& g) {
  // The hint is only added to a message that already refuses something, so a large guide is never
  // refused by this threshold. With a = 22.86 the text proposes 0.02286, the same figure read as
  // millimetres.
  if (g.a >= 0.5) {
    message += " (dimensions are in metres: a = " + number_text(g.a) + " m looks like millimetres; give a = " +
               number_text(g.a * 1e-3) + ")";
  }
  return message;
}

// Limits and domain of the numbers an option takes, as the command line checks them.
void check_real(const char* name, double v, double least, double most) {
  // This test must come before the range test: every comparison with NaN is false, so NaN would
  // pass the range test below as if it were inside.
  if (!std::isfinite(v)) throw py::value_error(std::string(name) + " = " + number_text(v) + " is not a finite number");
  // Both limits are allowed values themselves.
  if (v < least || v > most) {
    throw py::value_error(std::string(name) + " = " + number_text(v) + " is out of range: give a value from " +
                          number_text(least) + " to " + number_text(most));
  }
}

// The walls' metal from the keywords of a sweep (conductivity in S/m or a metal's name, rms
// roughness in metres, plating as (metal, thickness in metres)); none of them: perfect walls.
std::optional<core::WallLoss> wall_loss_from(std::optional<double> conductivity, std::optional<std::string> metal,
                                             double roughness, const std::string& roughness_model,
                                             std::optional<std::pair<std::string, double>> plating,
                                             bool perfect_faces = false) {
  // Without a conductor the walls are perfect, and extras that would then have no effect are
  // refused instead of being dropped silently. A NaN roughness is refused here too, since it
  // differs from 0. The roughness model is not looked at in this case, because it has a default
  // that callers pass along.
  if (!conductivity && !metal) {
    if (roughness != 0.0 || plating || perfect_faces) {
      throw py::value_error("roughness, plating and perfect_faces need the walls' conductivity or metal");
    }
    return std::nullopt;
  }
  // Two sources for one conductivity could contradict each other, so exactly one is accepted from
  // here on.
  if (conductivity && metal) throw py::value_error("give the walls' conductivity or their metal, not both");
  core::WallLoss loss;
  if (metal) {
    // A metal's name is looked up for its conductivity and both are kept. With a bare
    // conductivity, the other branch, the metal's name stays at its default.
    const auto sigma = physics::metal_conductivity(*metal, "metal");
    if (!sigma) throw py::value_error(sigma.error().message);
    loss.metal = *metal;
    loss.conductivity = *sigma;
  } else {
    // The negated comparison refuses zero, negative values and NaN together; the finiteness test
    // is there for infinity.
    if (!std::isfinite(*conductivity) || !(*conductivity > 0.0)) {
      throw py::value_error("conductivity = " + number_text(*conductivity) + " S/m must be finite and positive");
    }
    loss.conductivity = *conductivity;
  }
  // Zero is allowed and is the default of the sweeps: smooth walls.
  if (!std::isfinite(roughness) || roughness < 0.0) {
    throw py::value_error("roughness = " + number_text(roughness) + " m must be finite and not negative");
  }
  loss.roughness_m = roughness;
  // The model names are compared exactly, so a different spelling or capital letters end in the
  // refusal below, which quotes at most 40 characters of what was given.
  if (roughness_model == "groiss") {
    loss.roughness_model = core::RoughnessModel::groiss;
  } else if (roughness_model == "hammerstad") {
    loss.roughness_model = core::RoughnessModel::hammerstad;
  } else {
    throw py::value_error("roughness_model must be \"groiss\" or \"hammerstad\", not \"" + roughness_model.substr(0, 40) + "\"");
  }
  // The plating's metal can only be given by name, while the base may also be a bare conductivity.
  // The thickness must be above zero: no plating is expressed by leaving the keyword out.
  if (plating) {
    const auto sigma = physics::metal_conductivity(plating->first, "plating");
    if (!sigma) throw py::value_error(sigma.error().message);
    if (!std::isfinite(plating->second) || !(plating->second > 0.0)) {
      throw py::value_error("plating thickness = " + number_text(plating->second) + " m must be finite and positive");
    }
    loss.plating = core::Plating{plating->first, *sigma, plating->second};
  }
  loss.perfect_faces = perfect_faces;
  return loss;
}

// The wall keywords of a tolerance run as one value (conductivity, metal, roughness, model,
// plating, perfect faces), so that a run's arguments stay one tuple for the chunks of a cluster.
using WallKeywords = std::tuple<std::optional<double>, std::optional<std::string>, double, std::string,
                                std::optional<std::pair<std::string, double>>, bool>;

// Gives perfect walls in two cases: no tuple at all, or a tuple with neither conductivity nor
// metal, which the other overload answers. The elements are read by position, so the order in
// WallKeywords must match the order in which Python fills the tuple.
std::optional<core::WallLoss> wall_loss_from(const std::optional<WallKeywords>& k) {
  if (!k) return std::nullopt;
  return wall_loss_from(std::get<0>(*k), std::get<1>(*k), std::get<2>(*k), std::get<3>(*k), std::get<4>(*k), std::get<5>(*k));
}

// Attenuation (nepers per metre) of mode n (sin(pi x / a) cos(n pi y / b)) of a closed guide of
// width a and height b at each frequency, from the real part of the walls' surface impedance;
// NaN below the mode's cut-off.
std::vector<double> mode_attenuation(double a, double b, std::vector<double> f_hz, int mode,
                                     std::optional<double> conductivity, std::optional<std::string> metal,
                                     double roughness, const std::string& roughness_model,
                                     std::optional<std::pair<std::string, double>> plating) {
  const auto loss = wall_loss_from(conductivity, metal, roughness, roughness_model, plating);
  // For a sweep, no metal means perfect walls; here there would be nothing to compute, so it is an
  // error.
  if (!loss) throw py::value_error("give the walls' conductivity or metal");
  check_real("a", a, 1e-9, 1e3);
  check_real("b", b, 1e-9, 1e3);
  if (mode < 0) throw py::value_error("mode must not be negative");
  const physics::Constants k = physics::si();
  std::vector<double> out;
  for (double f : f_hz) {
    if (!std::isfinite(f) || !(f > 0.0)) throw py::value_error("every frequency must be finite and positive (Hz)");
    // The squared phase constant is zero at the cut-off and negative below it, so both give NaN.
    // The value is pushed, not skipped, so that the output keeps one entry for each frequency at
    // the same index.
    if (!(physics::beta_squared(f, a, b, mode, k) > 0.0)) {
      out.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    // Taken anew for each frequency, because the surface impedance depends on it; only the
    // resistive part causes attenuation.
    const double rs = physics::surface_impedance(f, *loss, k).real();
    out.push_back(physics::attenuation(f, a, b, mode, physics::TopWall::metal, rs, k));
  }
  return out;
}

// Both 1 and 1024 are accepted. The sweeps, the design and the tolerance runs that call this
// refuse a bad count before any worker is started.
void check_threads(int threads) {
  if (threads < 1 || threads > 1024) throw py::value_error("threads = " + std::to_string(threads) + ": give 1 to 1024");
}

// Frequencies any engine can be asked for: not too many, finite and above 0 (in Hz).
void check_frequencies(const std::vector<double>& f_hz) {
  // The length is judged before the elements, so an oversized list is refused without being walked
  // through.
  if (f_hz.size() > core::max_grid_points) {
    throw py::value_error("frequencies_hz holds " + std::to_string(f_hz.size()) + " points, beyond the limit of " +
                          std::to_string(core::max_grid_points) + "; sweep fewer points");
  }
  // The message names the index of the first bad value, counted from 0 as in Python. An empty list
  // passes.
  for (std::size_t k = 0; k < f_hz.size(); ++k) {
    const double f = f_hz[k];
    if (!std::isfinite(f) || !(f > 0.0)) {
      throw py::value_error("frequencies_hz[" + std::to_string(k) + "] = " + number_text(f) +
                            " Hz: every frequency must be a finite number of hertz above 0");
    }
  }
}

// Frequencies the converged engine answers: inside the single-mode range of the port guide,
// whose fundamental mode carries the S-parameters (above it a result would look converged and
// not be the coupler's).
void check_converged_frequencies(const core::Geometry& g, const std::vector<double>& f_hz,
                                 const converged::EngineOptions& options) {
  // Runs first so that a NaN or a negative frequency is reported with its index and not as lying
  // below the cut-off.
  check_frequencies(f_hz);
  // For a = 0.02286 m the cut-off is about 6.56 GHz and the upper limit c/a about 13.1 GHz, so 10
  // GHz is accepted while 6 GHz and 14 GHz are refused. The division relies on a having been
  // checked before, as check_line() does in both callers.
  const double cut_off = options.constants.c / (2.0 * g.a);
  for (std::size_t k = 0; k < f_hz.size(); ++k) {
    const double f = f_hz[k];
    // Both ends of the range are excluded: a frequency exactly at the cut-off is refused here, one
    // exactly at twice the cut-off by the next test.
    if (!(f > cut_off)) {
      throw py::value_error(with_unit_hint("frequency " + number_text(f) + " Hz is not above the cut-off c/(2a) = " +
                                               ghz_text(cut_off) + " of the port guide",
                                           g));
    }
    if (!(f < 2.0 * cut_off)) {
      throw py::value_error(with_unit_hint("frequency " + number_text(f) +
                                               " Hz is above the single-mode range of the port guide (up to c/a = " +
                                               ghz_text(2.0 * cut_off) + ")",
                                           g));
    }
  }
}

// A branch count outside 1 ... 11 (the legacy engine's message), or lists of b, l and h whose
// lengths do not fit it; nullopt when they do.
std::optional<std::string> count_refusal(const core::Geometry& g) {
  if (g.branch_count < 1 || g.branch_count > core::max_branches) {
    // The legacy bridge converts the geometry before it judges the count, so it is handed empty
    // lists and not lists whose lengths fit no allowed count. Only the branch count matters for
    // the message wanted here.
    core::Geometry bare = g;
    bare.b.clear();
    bare.l.clear();
    bare.h.clear();
    if (auto refusal = legacy_geometry_refusal(bare, false)) return refusal;
    // Reached when the bridge has no objection to offer, as in a build without the legacy engine,
    // where it returns nullopt for every geometry.
    return "branches = " + std::to_string(g.branch_count) + ": a coupler has 1 to 11 branch guides";
  }
  // The lengths follow from the symmetry of the quarter section, with integer division. Four
  // branches need 3 values of b and l (4/2 + 1) and 2 of h (5/2); five branches need 3 of each. A
  // list that is too long is refused just like one that is too short.
  const auto counted = [&g](const char* name, std::size_t given, int needed, const char* rule) -> std::optional<std::string> {
    if (given == static_cast<std::size_t>(needed)) return std::nullopt;
    return std::string(name) + " holds " + std::to_string(given) + " values; " + std::to_string(g.branch_count) +
           " branches need " + rule + " = " + std::to_string(needed);
  };
  if (auto e = counted("b", g.b.size(), g.section_count(), "section_count = N/2 + 1")) return e;
  if (auto e = counted("l", g.l.size(), g.section_count(), "section_count = N/2 + 1")) return e;
  return counted("h", g.h.size(), g.width_count(), "width_count = (N + 1)/2");
}

// The first dimension that is not a finite number, as a message; nullopt when all are.
std::optional<std::string> non_finite_dimension(const core::Geometry& g) {
  // Makes the message for one value; the caller below supplies the name, including the index for
  // an element of a list, such as h[1].
  const auto check = [](const std::string& name, double v) -> std::optional<std::string> {
    if (std::isfinite(v)) return std::nullopt;
    return name + " = " + number_text(v) + ": every dimension must be a finite length in metres";
  };
  if (auto e = check("a", g.a)) return e;
  if (auto e = check("t", g.t)) return e;
  // The pairs hold pointers so that the three vectors are walked in place and not copied.
  for (const auto& [name, values] : {std::pair{"b", &g.b}, std::pair{"l", &g.l}, std::pair{"h", &g.h}}) {
    for (std::size_t i = 0; i < values->size(); ++i) {
      if (auto e = check(std::string(name) + "[" + std::to_string(i) + "]", (*values)[i])) return e;
    }
  }
  return std::nullopt;
}

// The order of these checks matters. The counts come first, because everything after them relies
// on the list lengths; then finiteness, since comparisons with NaN tell nothing; then the legacy
// rules on the quarter. Only a quarter that passed all three is unfolded and shown to the
// converged engine.
void check_line(const core::Geometry& g, const converged::EngineOptions& options) {
  if (auto counts = count_refusal(g)) throw py::value_error(*counts);
  if (auto not_finite = non_finite_dimension(g)) throw py::value_error(*not_finite);
  // The mode-count limits are left out (false), because they belong to the legacy engine alone and
  // would refuse geometries that the converged engine can analyse.
  if (auto refusal = legacy_geometry_refusal(g, false)) throw py::value_error(with_unit_hint(*refusal, g));
  const core::LineGeometry line = core::unfold(g);
  if (const core::Status accepted = converged::check(line, options); !accepted) {
    throw py::value_error("the converged engine cannot analyse this geometry: " + accepted.error().message);
  }
}

// An engine's failure at the Python edge: a refusal or a bad argument is a ValueError with the
// engine's own message, any other failure an AnalysisError.
[[noreturn]] void throw_engine_failure(const core::Error& error) {
  if (error.code == core::ErrorCode::refused || error.code == core::ErrorCode::invalid_argument ||
      error.code == core::ErrorCode::limit_exceeded)
    throw py::value_error(error.message);
  // AnalysisError is defined in the Python package and looked up only when it is needed. At the
  // time this module is loaded, the package may still be in the middle of importing it.
  py::object error_type = py::module_::import("velmor").attr("AnalysisError");
  PyErr_SetString(error_type.ptr(), error.message.c_str());
  // Picks up the Python error set just above and carries it to pybind11. The GIL must be held for
  // these three steps, so this function may be called only after the sweep's block has ended.
  throw py::error_already_set();
}

// Checks everything that can be refused cheaply, makes the engine, sweeps on a worker that Ctrl-C
// can stop, and builds the arrays back on the calling thread with the GIL held. Nothing is
// returned from an interrupted or failed sweep.
py::dict sweep_converged(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                         std::vector<double> h, std::vector<double> f_hz, double tolerance, int threads,
                         double max_density, std::optional<double> conductivity, std::optional<std::string> metal,
                         double roughness, const std::string& roughness_model,
                         std::optional<std::pair<std::string, double>> plating, bool perfect_faces) {
  // Kept until the arrays are built: the checks and forming the arrays raise flags too.
  const FloatingPointEnvironmentKept kept;
  const core::Geometry g = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
  // The message calls this value accuracy, although the C++ parameter and the bound keyword are
  // named tolerance.
  check_real("accuracy", tolerance, 1e-9, 0.1);
  check_real("max_density", max_density, 1.0, 64.0);
  check_threads(threads);
  // Must come before the frequency check, which divides by the guide width a to find the cut-off.
  check_line(g, converged::EngineOptions{});
  check_converged_frequencies(g, f_hz, converged::EngineOptions{});
  // Through the registry like every other consumer, so that the sweep runs on the vector unit the
  // process chose and takes the same ladder, estimates and reached flag as the command line.
  core::EngineConfig config;
  config.max_density = max_density;
  config.wall_loss = wall_loss_from(conductivity, metal, roughness, roughness_model, plating, perfect_faces);
  // The registry may refuse the configuration, and its message then goes to the caller as a
  // ValueError.
  core::Expected<std::unique_ptr<core::Engine>> engine = engines::standard_engines().make("converged", config);
  if (!engine) throw py::value_error(engine.error().message);
  // An Expected has to hold something before the sweep assigns to it. Starting as an error means
  // that a sweep that never ran cannot pass for a result.
  core::Expected<core::Sweep> result = core::Error{};
  {
    // Declared before the settings and kept in this block, because the settings hold a pointer to
    // its cancellation and a callback that refers to it. Both must stay valid until run() has
    // returned.
    Interruptible interruptible;
    core::SweepSettings settings;
    settings.accuracy = tolerance;
    settings.threads = threads;
    // The engine can be stopped in two ways: it may look at this cancellation by itself, or the
    // callback on the next line throws between points. In either case run() raises the signal
    // handler's exception and the sweep's result is dropped.
    settings.cancel = &interruptible.cancellation();
    settings.on_point = [&interruptible] { interruptible.stop_if_requested(); };
    const core::LineGeometry line = core::unfold(g);
    // The worker writes to result through a reference. That is sound because run() returns only
    // after the work has ended, and no other thread reads result before then.
    interruptible.run([&] { result = (*engine)->sweep(line, f_hz, settings); });
  }
  if (!result) throw_engine_failure(result.error());
  std::vector<double> point_errors, dissipated;
  for (const core::PointResult& p : result->points) {
    point_errors.push_back(p.estimated_error);
    // Taken at the outer port ends, so the power lost in the port sections is included. A point
    // that was not computed gets 0, which keeps the list as long as the points.
    dissipated.push_back(p.computed ? core::dissipated_power(core::at_port_ends(p)) : 0.0);
  }
  py::dict out;
  out["s"] = scattering_array(result->points);
  out["computed"] = computed_array(result->points);
  out["port_wavelengths"] = port_wavelengths_array(result->points);
  out["estimated_error"] = result->estimated_error;
  out["reached"] = result->reached;
  out["density"] = result->density;
  out["point_errors"] = point_errors;
  out["section_modes"] = result->section_modes;
  out["branch_modes"] = result->branch_modes;
  out["dissipated_power"] = dissipated;
  out["method"] = result->method;
  return out;
}

// The legacy counterpart of sweep_converged(). It leaves the judgement of the geometry to the
// engine itself, whose refusal comes back as an error code, and it has neither accuracy nor walls
// to set.
py::dict sweep_legacy(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                      std::vector<double> h, std::vector<double> f_hz, int threads) {
  const FloatingPointEnvironmentKept kept;  // the checks below round and compare too
  check_threads(threads);
  const core::Geometry g = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
  check_frequencies(f_hz);
  for (std::size_t k = 0; k < f_hz.size(); ++k) {
    // A finite double can still be too large for a float: 1e39 becomes infinite, since the largest
    // float is about 3.4e38. So finiteness is tested again on the narrowed value, after
    // check_frequencies() has tested the double.
    if (!std::isfinite(static_cast<float>(f_hz[k]))) {
      throw py::value_error("frequencies_hz[" + std::to_string(k) + "] = " + number_text(f_hz[k]) +
                            " Hz is beyond the 32-bit range in which the legacy engine holds frequencies");
    }
  }
  core::Expected<core::Sweep> result = core::Error{};
  {
    Interruptible interruptible;
    // The stop is passed on only as the cancellation pointer, which the engine looks at itself.
    // After an interrupt run() throws, so the cancelled result is never examined below.
    interruptible.run([&] { result = legacy_sweep(g, f_hz, threads, &interruptible.cancellation()); });
  }
  if (!result) {
    // A refusal is the caller's to mend; a point the engine cannot finish is the analysis's.
    if (result.error().code != core::ErrorCode::analysis_failed)
      throw py::value_error(with_unit_hint(result.error().message, g));
    // Looked up in the package at the moment of failure, as in throw_engine_failure(). Here the
    // message is passed on without the unit hint, because a numerical failure is not a refusal of
    // the dimensions.
    py::object error_type = py::module_::import("velmor").attr("AnalysisError");
    PyErr_SetString(error_type.ptr(), result.error().message.c_str());
    throw py::error_already_set();
  }
  py::dict out;
  out["s"] = scattering_array(result->points);
  out["computed"] = computed_array(result->points);
  out["port_wavelengths"] = port_wavelengths_array(result->points);
  return out;
}

// Any registered engine by name; accuracy 0: its fast setting. A refusal or a bad argument is a
// ValueError with the engine's own message, any other failure an AnalysisError.
py::dict sweep_engine(const std::string& engine_name, int branches, double a, double t, std::vector<double> b,
                      std::vector<double> l, std::vector<double> h, std::vector<double> f_hz, double accuracy,
                      int threads, double max_density, std::optional<double> conductivity,
                      std::optional<std::string> metal, double roughness, const std::string& roughness_model,
                      std::optional<std::pair<std::string, double>> plating, bool perfect_faces) {
  const core::Geometry g = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
  // The negated comparison refuses NaN as well as negative values. Zero is allowed, unlike in
  // sweep_converged(), because it selects the engine's fast setting.
  if (!(accuracy >= 0.0) || !std::isfinite(accuracy)) throw py::value_error("accuracy must be a number, not negative");
  if (threads < 1) throw py::value_error("threads must be at least 1");
  core::EngineConfig config;
  config.max_density = max_density;
  // An engine without a conductor-loss model refuses lossy walls with its own message.
  config.wall_loss = wall_loss_from(conductivity, metal, roughness, roughness_model, plating, perfect_faces);
  // An unknown engine name and a configuration that the engine does not accept both end here, with
  // the registry's message.
  auto engine = engines::standard_engines().make(engine_name, config);
  if (!engine) throw py::value_error(engine.error().message);
  const FloatingPointEnvironmentKept kept;
  core::Expected<core::Sweep> result = core::Error{};
  {
    core::SweepSettings settings;
    settings.accuracy = accuracy;
    settings.threads = threads;
    const core::LineGeometry line = core::unfold(g);
    // While the GIL is released the sweep touches only C++ copies: the line, the frequencies and
    // the settings. The block ends before any dict or array is made, which needs the GIL again.
    const py::gil_scoped_release unlocked;
    result = (*engine)->sweep(line, f_hz, settings);
  }
  if (!result) throw_engine_failure(result.error());
  std::vector<double> point_errors, dissipated;
  for (const core::PointResult& p : result->points) {
    point_errors.push_back(p.estimated_error);
    dissipated.push_back(p.computed ? core::dissipated_power(core::at_port_ends(p)) : 0.0);
  }
  py::dict out;
  // The key is present only for lossy walls, so a caller must not expect it from every sweep.
  if (config.wall_loss) out["dissipated_power"] = dissipated;
  out["s"] = scattering_array(result->points);
  out["computed"] = computed_array(result->points);
  out["port_wavelengths"] = port_wavelengths_array(result->points);
  out["estimated_error"] = result->estimated_error;
  out["point_errors"] = point_errors;
  out["reached"] = result->reached;
  out["method"] = result->method;
  // The name reported by the engine that was made, copied into a string because name() returns
  // only a view.
  out["engine"] = std::string((*engine)->name());
  return out;
}

// The same keys as description_dict() but without the band. The design uses it for both its
// finished geometry and its starting one.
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

// An engine that ends the design at its next sweep once Ctrl-C was pressed (the optimiser passes
// the stop on; nothing of the design is returned). The engines it holds near a geometry stop too.
class StoppableEngine final : public core::Engine {
 public:
  // Borrows the engine: the caller keeps it alive. The second constructor takes ownership instead,
  // for the engines that held_near() creates.
  StoppableEngine(const core::Engine& inner, const Interruptible& interruptible)
      : inner_(inner), interruptible_(interruptible) {}
  // inner_ is bound to what owned_ points at, which works because owned_ is declared before inner_
  // and members are initialised in the order of their declaration. Swapping the two declarations
  // would read owned_ before it holds anything.
  StoppableEngine(std::unique_ptr<core::Engine> owned, const Interruptible& interruptible)
      : owned_(std::move(owned)), inner_(*owned_), interruptible_(interruptible) {}

  std::string_view name() const override { return inner_.name(); }
  core::Status check(const core::LineGeometry& line) const override { return inner_.check(line); }
  core::Expected<core::Sweep> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                    const core::SweepSettings& settings) const override {
    // Throws the private exception of Interruptible, which has to travel through the optimiser up
    // to run(). A sweep that has already begun is finished first, so the response to Ctrl-C can
    // take as long as one sweep.
    interruptible_.stop_if_requested();
    return inner_.sweep(line, f_hz, settings);
  }
  std::unique_ptr<core::Engine> held_near(const core::LineGeometry& near, std::span<const double> f_hz) const override {
    interruptible_.stop_if_requested();
    // The held engine is wrapped again; otherwise sweeps made through it would no longer notice a
    // stop request. The new wrapper owns the held engine but still refers to the same
    // Interruptible.
    return std::make_unique<StoppableEngine>(inner_.held_near(near, f_hz), interruptible_);
  }

 private:
  std::unique_ptr<core::Engine> owned_;
  // Both references must outlive the wrapper. In design_coupler() the engine and the Interruptible
  // are declared before it, so they are destroyed after it.
  const core::Engine& inner_;
  const Interruptible& interruptible_;
};

// Fills a design request from the arguments, checks it, runs either a plain design or one for a
// yield on a stoppable worker, and flattens the outcome into a dict. Whatever the path, the same
// keys are returned.
py::dict design_coupler(int branches, double a, double b1, double f1_hz, double f2_hz, double coupling_db,
                        double balance_db, double return_loss_db, double isolation_db, double min_feature,
                        int max_evaluations, int threads, const std::string& engine_name, double margin_db,
                        double yield_sigma, double target_yield, std::uint64_t yield_samples,
                        double insertion_loss_db, std::optional<double> conductivity, std::optional<std::string> metal,
                        double roughness, const std::string& roughness_model,
                        std::optional<std::pair<std::string, double>> plating, bool perfect_faces) {
  design::DesignRequest request;
  request.targets = {coupling_db, balance_db, return_loss_db, isolation_db};
  // The default is infinity, which passes this test and sets no limit on the insertion loss. Zero,
  // negative values and NaN are refused.
  if (!(insertion_loss_db > 0.0)) throw py::value_error("insertion_loss_db must be above 0 dB");
  request.targets.insertion_loss_db = insertion_loss_db;
  request.wall_loss = wall_loss_from(conductivity, metal, roughness, roughness_model, plating, perfect_faces);
  if (request.wall_loss && yield_sigma > 0.0) {
    throw py::value_error("a design for a yield takes perfect conductors: give no walls' metal with yield_sigma");
  }
  // Refused early and by name, before an engine is made, so that the caller learns which
  // combination is possible.
  if (request.wall_loss && engine_name != "converged") throw py::value_error("lossy walls need the converged engine");
  request.branch_count = branches;
  // A min_feature of 0 asks for the default derived from b1. A negative value or NaN also picks
  // the default at this point but does not get through: the range check further down runs for
  // everything that is not exactly 0.
  request.frame = {a, b1, f1_hz, f2_hz, min_feature > 0.0 ? min_feature : design::default_min_feature(b1)};
  request.max_evaluations = max_evaluations;
  request.margin_db = margin_db;
  const FloatingPointEnvironmentKept kept;
  // The ranges of the command line's options, in SI units.
  check_real("coupling_db", coupling_db, 0.01, 60.0);
  check_real("balance_db", balance_db, 0.001, 20.0);
  check_real("return_loss_db", return_loss_db, 0.1, 80.0);
  check_real("isolation_db", isolation_db, 0.1, 80.0);
  check_real("a", a, 1e-4, 10.0);
  check_real("b1", b1, 1e-5, 10.0);
  if (min_feature != 0.0) check_real("min_feature", min_feature, 1e-7, 0.1);
  check_real("band_hz[0]", f1_hz, 1.0, 1e15);
  check_real("band_hz[1]", f2_hz, 1.0, 1e15);
  check_real("margin_db", margin_db, 0.0, 20.0);
  // The single values are within their ranges by now; this judges the request as a whole, with the
  // library's own message.
  if (const core::Status ok = design::check_request(request); !ok) throw py::value_error(ok.error().message);
  // Any yield_sigma that is not above 0 means a plain design. target_yield, yield_samples and the
  // range of yield_sigma are then not checked, because none of them is used.
  const bool for_yield = yield_sigma > 0.0;
  if (for_yield) check_real("yield_sigma", yield_sigma, 1e-9, 0.01);
  // A fraction is expected, so 95 given for 95 % is refused while 0.95 and 1 are accepted.
  if (for_yield && !(target_yield > 0.0 && target_yield <= 1.0))
    throw py::value_error("target_yield must be a fraction above 0 and at most 1 (0.95 for 95 %)");
  if (for_yield && yield_samples < 10) throw py::value_error("yield_samples must be at least 10");
  check_threads(threads);
  // A design runs thousands of sweeps: the engines fast enough for that. "line" is the ideal
  // transmission-line model's name of old.
  if (engine_name != "converged" && engine_name != "line" && engine_name != "ideal-line")
    throw py::value_error("engine must be \"converged\" or \"line\" (the ideal transmission-line model)");
  // As the command line: the check of a finished design may climb to twice the default density
  // cap, and the parts of a yield estimate are swept at four times the legacy density.
  core::EngineConfig design_config;
  design_config.max_density = 32.0;
  design_config.wall_loss = request.wall_loss;
  // The short name is translated to the registered one. The check above has limited the names to
  // three, so every other name goes to the registry unchanged.
  auto engine = engines::standard_engines().make(engine_name == "line" ? "ideal-line" : engine_name, design_config);
  if (!engine) throw py::value_error(engine.error().message);
  design::DesignOutcome outcome;
  {
    Interruptible interruptible;
    // Wraps the engine by reference, so that each sweep the optimiser asks for first looks for a
    // stop request. The wrapper and the Interruptible live in this block, and only the outcome
    // leaves it.
    StoppableEngine stoppable(**engine, interruptible);
    interruptible.run([&] {
      if (for_yield) {
        // The seed is the library's default and cannot be chosen from Python, so a repeated call
        // works with the same seed.
        const tolerance::YieldRequest y{yield_sigma, target_yield, yield_samples, tolerance::default_seed, threads};
        // the parts are swept by the model the design was made with, its settings held for each
        core::EngineConfig parts_config;
        // The parts need their own engine because this density differs from the setting of the
        // design's engine, which was made before the run began.
        parts_config.fast_density = 4.0;
        const std::shared_ptr<const core::Engine> parts =
            engines::standard_engines().make(engine_name == "line" ? "ideal-line" : "converged", parts_config).value();
        tolerance::YieldDesign made =
            tolerance::design_for_yield(request, stoppable, y, [&parts](const core::Geometry& g) {
              return tolerance::engine_evaluator(parts, core::unfold(g), {}, std::nullopt);
            });
        // A design for a yield hands back the request it ended with. It replaces the original, so
        // the margin_db reported below is the one that was finally used and not necessarily the
        // one passed in.
        request = made.request;
        outcome = std::move(made.outcome);
      } else {
        outcome = design::design_coupler(request, stoppable, threads);
      }
    });
  }
  py::dict out = geometry_dict(outcome.geometry);
  out["band_hz"] = py::make_tuple(outcome.sweep.start_hz, outcome.sweep.stop_hz, outcome.sweep.step_hz);
  out["meets"] = outcome.meets();
  py::list shortfalls;
  // Each shortfall is given as its ready-made sentence.
  for (const auto& s : outcome.shortfalls) shortfalls.append(s.statement);
  out["shortfalls"] = shortfalls;
  const design::BandPerformance& p = outcome.performance;
  // Holds more than performance_dict() gives for a tolerance run: the through path, the phase
  // difference and the insertion loss are added here.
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
  performance["worst_insertion_loss_db"] = p.worst_insertion_loss_db;
  out["performance"] = performance;
  // The geometry the design started from, in the same form as the finished one, so the two can be
  // compared key by key.
  out["start"] = geometry_dict(outcome.start);
  out["evaluations"] = outcome.evaluations;
  // This and the next two entries describe the check of the finished design, not the sweeps made
  // during the search.
  out["estimated_error"] = outcome.checked.estimated_error;
  out["reached"] = outcome.checked.reached;
  out["method"] = outcome.checked.method;
  out["margin_db"] = request.margin_db;
  out["binding"] = outcome.binding;
  // Both keys exist in either case, with None after a plain design, so Python can read them
  // without testing for their presence.
  if (outcome.yield) {
    out["yield_estimate"] = outcome.yield->estimate;
    out["yield_line"] = outcome.yield->yield_line;
  } else {
    out["yield_estimate"] = py::none();
    out["yield_line"] = py::none();
  }
  return out;
}

// A tolerance run as the command line builds it: the quarter, its band, the requirements and
// the spread (shape "normal" or "uniform", size in metres). The engine is the converged one at
// the nominal design's frozen mode counts, or raised to `accuracy` on every sample.
// The ranges of the requirements, as the library takes them.
design::Requirements checked_requirements(double coupling_db, double balance_db, double return_loss_db,
                                          double isolation_db) {
  // Only these four values are set and checked here. The insertion loss keeps its default, and
  // tolerance_call() sets it afterwards with a test of its own.
  const design::Requirements required{coupling_db, balance_db, return_loss_db, isolation_db};
  if (const core::Status ok = design::check_requirements(required); !ok) throw py::value_error(ok.error().message);
  return required;
}

// The work a tolerance run takes at most, as the command line limits it.
constexpr std::uint64_t max_samples = 1000000;
// A limit on samples times band points, beside the one on samples alone. A million samples over 20
// points make exactly 2e7 and are accepted; over 21 points they are refused.
constexpr double max_sample_points = 2e7;

// The request and the evaluator that answers its sweeps, built together so that the engine label
// in the request belongs to the evaluator beside it.
struct ToleranceCall {
  tolerance::ToleranceRequest request;
  tolerance::SampleEvaluator engine;
};

// Builds and checks a run from plain arguments, for tolerance_chunk() and tolerance_analysis()
// alike. Because both go through here, chunks computed elsewhere and the final analysis start from
// the same request when they are given the same arguments.
ToleranceCall tolerance_call(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                             std::vector<double> h, double start_hz, double stop_hz, double step_hz,
                             double coupling_db, double balance_db, double return_loss_db, double isolation_db,
                             const std::string& shape, double size_m, std::uint64_t samples, std::uint64_t seed,
                             std::optional<double> accuracy, const std::optional<WallKeywords>& walls,
                             double insertion_loss_db, int threads, const std::string& description) {
  ToleranceCall call;
  tolerance::ToleranceRequest& r = call.request;
  r.quarter = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
  check_line(r.quarter, converged::EngineOptions{});
  r.band = {start_hz, stop_hz, step_hz};
  // The band must be accepted before band_grid() expands it into a list of frequencies on the next
  // line.
  if (const core::Status band = core::check_band(r.band, "band_hz"); !band) throw py::value_error(band.error().message);
  check_converged_frequencies(r.quarter, core::band_grid(r.band), converged::EngineOptions{});
  r.requirements = checked_requirements(coupling_db, balance_db, return_loss_db, isolation_db);
  if (!(insertion_loss_db > 0.0)) throw py::value_error("insertion_loss_db must be above 0 dB");
  r.requirements.insertion_loss_db = insertion_loss_db;
  const std::optional<core::WallLoss> wall_loss = wall_loss_from(walls);
  // Only the name in the message depends on the shape. An unknown shape is treated as sigma for
  // this test and refused just below. A size of 0 is allowed and the largest is 0.01 m.
  check_real(shape == "uniform" ? "uniform" : "sigma", size_m, 0.0, 0.01);
  if (shape == "normal") {
    r.spread = {tolerance::SpreadShape::normal, size_m};
  } else if (shape == "uniform") {
    r.spread = {tolerance::SpreadShape::uniform, size_m};
  } else {
    throw py::value_error("the spread's shape must be \"normal\" or \"uniform\"");
  }
  if (samples < 1 || samples > max_samples) {
    throw py::value_error("samples = " + std::to_string(samples) + ": give 1 to " + std::to_string(max_samples));
  }
  // Multiplied as doubles, so a large sample count times a long band cannot wrap around and slip
  // under the limit.
  const double work = static_cast<double>(samples) * core::band_point_count(r.band);
  if (work > max_sample_points) {
    throw py::value_error("samples x points of the band = " + number_text(work) + ", beyond the limit of " +
                          number_text(max_sample_points) + "; take fewer samples or a larger step");
  }
  r.samples = samples;
  r.seed = seed;
  check_threads(threads);
  r.threads = threads;
  // With no accuracy given there is nothing to check, and the evaluator receives the empty option,
  // which means the mode counts held from the nominal design.
  if (accuracy) check_real("accuracy", *accuracy, 1e-9, 0.1);
  r.description = description;
  // The command line's engine of the samples: converged, four times the legacy density when held.
  core::EngineConfig config;
  config.fast_density = 4.0;
  config.wall_loss = wall_loss;
  auto engine = engines::standard_engines().make("converged", config);
  if (!engine) throw py::value_error(engine.error().message);
  // The evaluator takes over the engine, so it can be used after this function has returned. It is
  // given the nominal line, the band's grid and the optional accuracy.
  core::Expected<tolerance::SampleEvaluator> chosen =
      tolerance::engine_evaluator(std::move(engine).value(), core::unfold(r.quarter), core::band_grid(r.band), accuracy);
  if (!chosen) throw py::value_error(chosen.error().message);
  call.engine = std::move(chosen).value();
  // The label is stored in the request and later returned as the run's engine. Lossy walls are
  // added to it, so that a lossy run can be told from one with perfect walls by its text.
  r.engine = call.engine.label;
  if (wall_loss) r.engine += "; lossy walls, " + physics::wall_loss_text(*wall_loss);
  return call;
}

// Raises AnalysisError with a given text, whatever the error code behind it. Needs the GIL, so it
// is called only after the run's block has ended.
[[noreturn]] void raise_analysis_error(const std::string& text) {
  py::object error_type = py::module_::import("velmor").attr("AnalysisError");
  PyErr_SetString(error_type.ptr(), text.c_str());
  throw py::error_already_set();
}

// The six quantities that the per-sample table also holds, under the same names, so the nominal
// design can be compared with the columns.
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

// The switch has no default branch, so a compiler can warn when a status is added and not handled.
// The return after it covers values outside the enumeration and makes every path return a text.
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
  // The number of columns comes from the table's list of dimensions; each row must hold at least
  // that many values, since the loop below reads them by index.
  const auto d = static_cast<py::ssize_t>(table.dimensions.size());
  py::array_t<std::uint64_t> sample(k);
  py::array_t<double> dimensions({k, d});
  py::array_t<bool> pass(k);
  // The names here and the values in the loop are matched by position only. A quantity that is
  // added or moved must be changed in both lists and in this count.
  constexpr int quantity_count = 6;
  const char* quantity_names[quantity_count] = {"worst_return_loss_db", "worst_isolation_db", "coupling_min_db",
                                                "coupling_max_db",      "max_imbalance_db",   "worst_margin_db"};
  std::vector<py::array_t<double>> quantities;
  // Each array is constructed separately. Filling the vector with copies of one array would make
  // all six columns share the same memory, because copying a py::array copies only the reference.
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
    // The performance of a sample that was not swept has no meaning, so NaN is written in its
    // place. The row itself stays, which keeps all columns the same length.
    const bool swept = row.status == tolerance::SampleStatus::swept;
    for (int q = 0; q < quantity_count; ++q)
      quantities[static_cast<std::size_t>(q)].mutable_at(i) =
          swept ? values[q] : std::numeric_limits<double>::quiet_NaN();
    // Status, failure and warning are appended once for every row, even when the text is empty, so
    // they line up with the arrays.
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

// Flattens a finished analysis into plain Python values: the counts and the yield, the ranking,
// the nominal design, the table, and the finished report, CSV and SVG texts. The engine label is
// passed in separately, since it comes from the request.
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
  // Two lists in step with each other and with the columns of dimensions_m in the table.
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
    // The effect stores only an index into the table's dimensions; the name is put in its place so
    // that Python does not have to look it up. The order of the ranking is kept.
    entry["dimension"] = a.table.dimensions[e.dimension].name;
    entry["r_squared"] = e.effect.r_squared;
    entry["linear_correlation"] = e.effect.linear_correlation;
    entry["yield_small_errors"] = e.yield_small_errors;
    entry["yield_large_errors"] = e.yield_large_errors;
    ranking.append(entry);
  }
  out["ranking"] = ranking;
  py::dict nominal;
  // The nominal design is reported with a status of its own, because its sweep can fail just like
  // a sample's; its performance should be read together with that status.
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
                            int threads, std::uint64_t first, std::uint64_t last, std::optional<WallKeywords> walls,
                            double insertion_loss_db) {
  const FloatingPointEnvironmentKept kept;
  // Built from the same arguments as the whole run, including the total number of samples and the
  // seed, although only a part is evaluated. The description is left empty, because it is given to
  // the call that puts the chunks together.
  const ToleranceCall call =
      tolerance_call(branches, a, t, std::move(b), std::move(l), std::move(h), start_hz, stop_hz, step_hz, coupling_db,
                     balance_db, return_loss_db, isolation_db, shape, size_m, samples, seed, accuracy, walls,
                     insertion_loss_db, threads, "");
  // The range is half open: a run of 1000 samples splits into 0 to 500 and 500 to 1000 without
  // overlap. first equal to last is allowed and makes an empty chunk. Negative values cannot
  // occur, since the type is unsigned.
  if (first > last || last > samples)
    throw py::value_error("a chunk is a range first <= last <= samples of the run's samples");
  // Ctrl-C during a chunk (on the interpreter's main thread: a chunked run here; on a cluster's
  // worker thread no signal is seen, and its client drops the chunk) answers every sample left
  // at once and returns nothing.
  Interruptible interruptible;
  // A named copy, because the wrapper below captures it by reference; it has to live until run()
  // has returned.
  const tolerance::SweepEvaluator inner = call.engine.evaluate;
  const tolerance::SweepEvaluator evaluate = [&inner, &interruptible](const core::LineGeometry& line,
                                                                    std::span<const double> f_hz)
      -> core::Expected<tolerance::SweepOutcome> {
    // Returns an error and does not throw, so that the loop over the samples ends in its normal
    // way on every worker.
    if (interruptible.cancellation().requested()) return core::Error{core::ErrorCode::cancelled, "interrupted", ""};
    return inner(line, f_hz);
  };
  std::string text;
  // If the run was interrupted, run() throws, and the text made from the cancelled samples is
  // never returned.
  interruptible.run([&] { text = tolerance::evaluate_chunk(call.request, evaluate, first, last); });
  return text;
}

// The whole run: evaluated here when `chunks` is None, else rebuilt from the chunks' texts (any
// order), which must hold samples 0 ... samples - 1 exactly once.
py::dict tolerance_analysis(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                            std::vector<double> h, double start_hz, double stop_hz, double step_hz,
                            double coupling_db, double balance_db, double return_loss_db, double isolation_db,
                            const std::string& shape, double size_m, std::uint64_t samples, std::uint64_t seed,
                            std::optional<double> accuracy, int threads, const std::string& description,
                            std::optional<std::vector<std::string>> chunks, std::optional<WallKeywords> walls,
                            double insertion_loss_db) {
  const FloatingPointEnvironmentKept kept;
  const ToleranceCall call =
      tolerance_call(branches, a, t, std::move(b), std::move(l), std::move(h), start_hz, stop_hz, step_hz, coupling_db,
                     balance_db, return_loss_db, isolation_db, shape, size_m, samples, seed, accuracy, walls,
                     insertion_loss_db, threads, description);
  // Starts empty and is filled on the worker. Once run() has returned without throwing, one of the
  // two branches has filled it, so it can be dereferenced without a test.
  std::optional<core::Expected<tolerance::ToleranceAnalysis>> result;
  {
    // Once interrupted, every sample left is answered at once (and the run dropped), so that the
    // workers of the tolerance run finish their loop instead of being torn out of it.
    Interruptible interruptible;
    const tolerance::SweepEvaluator inner = call.engine.evaluate;
    const tolerance::SweepEvaluator evaluate = [&inner, &interruptible](const core::LineGeometry& line,
                                                                      std::span<const double> f_hz) {
      // As in tolerance_chunk(), an interrupted sample is answered with an error; the analysis
      // made of such samples is thrown away when run() raises.
      if (interruptible.cancellation().requested())
        return core::Expected<tolerance::SweepOutcome>(core::Error{core::ErrorCode::cancelled, "interrupted", "", 0});
      return inner(line, f_hz);
    };
    interruptible.run([&] {
      // Only None asks for an evaluation here. An empty list counts as chunks and goes to
      // analyse_chunks().
      if (chunks) {
        result.emplace(tolerance::analyse_chunks(call.request, evaluate, *chunks));
      } else {
        result.emplace(tolerance::analyse_tolerance(call.request, evaluate));
      }
    });
  }
  // The outer level is the optional and the inner one the Expected, so this asks whether the
  // analysis failed. Every failure becomes an AnalysisError, since the arguments were already
  // checked in tolerance_call().
  if (!*result) raise_analysis_error(result->error().message);
  return analysis_dict(result->value(), call.request.engine);
}

}  // namespace
}  // namespace velmor::python

// The name _velmor must match the file name of the extension, or Python does not find its init
// function. Everything registered here has to be done with the GIL held, as it is during an
// import.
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
        // The outcome leaves the block without the GIL as plain C++ values. The exception and the
        // dict are made only afterwards, when the GIL is held again.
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
    // m is used only while binding, but the writer is copied into the inner lambda, because that
    // lambda lives as long as the module.
    m.def(
        name,
        [writer](int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                 std::vector<double> h, double start_hz, double stop_hz, double step_hz) {
          const FloatingPointEnvironmentKept kept;
          // The geometry goes to the writer without the checks used for a sweep; if the writer
          // refuses it, its message becomes the ValueError.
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
        const core::Geometry g = make_geometry(branches, a, t, std::move(b), std::move(l), std::move(h));
        // The order is that of check_line() and for the same reason: list lengths first, then
        // finite values, then the legacy rules. Here the message is returned and not raised,
        // without the unit hint, and the converged engine is not asked.
        if (auto counts = count_refusal(g)) return counts;
        if (auto not_finite = non_finite_dimension(g)) return not_finite;
        return legacy_geometry_refusal(g, with_mode_counts);
      },
      py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"), py::arg("l"), py::arg("h"),
      py::arg("with_mode_counts") = false,
      "The command line's message for a geometry it refuses, None for one it analyses.");

  // The band and the requirements as classes whose constructors hold the checks, so that Python
  // repeats none of them.
  py::class_<core::Band>(m, "Band", "A frequency sweep: start, stop and step in Hz, checked on construction.")
      .def(py::init([](double start_hz, double stop_hz, double step_hz) {
             const core::Band band{start_hz, stop_hz, step_hz};
             // Since the fields are bound as read-only, a Band that exists in Python has passed
             // this check and cannot be changed afterwards.
             if (const core::Status ok = core::check_band(band, "band_hz"); !ok) throw py::value_error(ok.error().message);
             return band;
           }),
           py::arg("start_hz"), py::arg("stop_hz"), py::arg("step_hz"))
      .def_readonly("start_hz", &core::Band::start_hz)
      .def_readonly("stop_hz", &core::Band::stop_hz)
      .def_readonly("step_hz", &core::Band::step_hz)
      .def("grid", [](const core::Band& band) { return core::band_grid(band); },
           "start + i step while at most stop (a stop on the grid included), Hz.")
      .def("__len__", [](const core::Band& band) { return static_cast<std::size_t>(core::band_point_count(band)); })
      .def("__repr__", [](const core::Band& band) {
        return "velmor.Band(start_hz=" + number_text(band.start_hz) + ", stop_hz=" + number_text(band.stop_hz) +
               ", step_hz=" + number_text(band.step_hz) + ")";
      });
  py::class_<design::Requirements>(m, "Requirements",
                                   "What a part must meet over its band, in dB, checked on construction.")
      .def(py::init([](double coupling_db, double balance_db, double return_loss_db, double isolation_db) {
             // Uses the same check as the tolerance runs, so requirements accepted here are not
             // refused there. The insertion loss is not among the fields shown to Python.
             return checked_requirements(coupling_db, balance_db, return_loss_db, isolation_db);
           }),
           py::kw_only(), py::arg("coupling_db") = 3.0, py::arg("balance_db") = 0.5, py::arg("return_loss_db") = 20.0,
           py::arg("isolation_db") = 20.0)
      .def_readonly("coupling_db", &design::Requirements::coupling_db)
      .def_readonly("balance_db", &design::Requirements::balance_db)
      .def_readonly("return_loss_db", &design::Requirements::return_loss_db)
      .def_readonly("isolation_db", &design::Requirements::isolation_db)
      .def("__repr__", [](const design::Requirements& r) {
        return "velmor.Requirements(coupling_db=" + number_text(r.coupling_db) + ", balance_db=" +
               number_text(r.balance_db) + ", return_loss_db=" + number_text(r.return_loss_db) +
               ", isolation_db=" + number_text(r.isolation_db) + ")";
      });

  m.def(
      "band_refusal",
      [](double start_hz, double stop_hz, double step_hz) -> std::optional<std::string> {
        // Works on a plain core::Band and not on the Python class, whose constructor would raise;
        // this way the reason comes back as a text.
        const core::Status band = core::check_band(core::Band{start_hz, stop_hz, step_hz}, "band_hz");
        if (band) return std::nullopt;
        return band.error().message;
      },
      py::arg("start_hz"), py::arg("stop_hz"), py::arg("step_hz"),
      "Why a band (start, stop, step in Hz) cannot be swept, None when it can.");

  m.def("sweep_converged", &sweep_converged, py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"),
        py::arg("l"), py::arg("h"), py::arg("frequencies_hz"), py::arg("tolerance"), py::arg("threads"),
        py::arg("max_density"), py::arg("conductivity") = py::none(), py::arg("metal") = py::none(),
        py::arg("roughness") = 0.0, py::arg("roughness_model") = "groiss", py::arg("plating") = py::none(),
        py::arg("perfect_faces") = false);
  m.def("mode_attenuation", &mode_attenuation, py::arg("a"), py::arg("b"), py::arg("frequencies_hz"),
        py::arg("mode") = 0, py::arg("conductivity") = py::none(), py::arg("metal") = py::none(),
        py::arg("roughness") = 0.0, py::arg("roughness_model") = "groiss", py::arg("plating") = py::none(),
        "Conductor attenuation (Np/m) of mode n of a closed guide a x b, NaN below its cut-off.");
  // The frequencies are called f_hz here, while the other sweeps name them frequencies_hz; callers
  // that use keywords depend on these spellings.
  m.def("sweep_engine", &sweep_engine, py::arg("engine"), py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"),
        py::arg("l"), py::arg("h"), py::arg("f_hz"), py::arg("accuracy"), py::arg("threads"), py::arg("max_density"),
        py::arg("conductivity") = py::none(), py::arg("metal") = py::none(), py::arg("roughness") = 0.0,
        py::arg("roughness_model") = "groiss", py::arg("plating") = py::none(), py::arg("perfect_faces") = false,
        "A sweep by any registered engine (legacy, converged, fem, ideal-line), on lossy walls where the "
        "engine has a conductor-loss model.");
  m.def("engine_names", [] { return engines::standard_engines().names(); }, "The names of the registered engines.");
  m.def("sweep_legacy", &sweep_legacy, py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"), py::arg("l"),
        py::arg("h"), py::arg("frequencies_hz"), py::arg("threads"));
  // The order of the arguments must follow the parameters of design_coupler(), because py::arg
  // names them by position only. The infinite default for the insertion loss stands for no limit.
  m.def("design", &design_coupler, py::arg("branches"), py::arg("a"), py::arg("b1"), py::arg("f1_hz"),
        py::arg("f2_hz"), py::arg("coupling_db"), py::arg("balance_db"), py::arg("return_loss_db"),
        py::arg("isolation_db"), py::arg("min_feature"), py::arg("max_evaluations"), py::arg("threads"),
        py::arg("engine"), py::arg("margin_db"), py::arg("yield_sigma"), py::arg("target_yield"),
        py::arg("yield_samples"), py::arg("insertion_loss_db") = std::numeric_limits<double>::infinity(),
        py::arg("conductivity") = py::none(), py::arg("metal") = py::none(), py::arg("roughness") = 0.0,
        py::arg("roughness_model") = "groiss", py::arg("plating") = py::none(), py::arg("perfect_faces") = false);
  // walls is one tuple in the order of WallKeywords, or None for perfect walls. accuracy has no
  // default, so None has to be passed explicitly to keep the mode counts held.
  m.def("tolerance_chunk", &tolerance_chunk, py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"),
        py::arg("l"), py::arg("h"), py::arg("start_hz"), py::arg("stop_hz"), py::arg("step_hz"),
        py::arg("coupling_db"), py::arg("balance_db"), py::arg("return_loss_db"), py::arg("isolation_db"),
        py::arg("shape"), py::arg("size_m"), py::arg("samples"), py::arg("seed"), py::arg("accuracy"),
        py::arg("threads"), py::arg("first"), py::arg("last"), py::arg("walls") = py::none(),
        py::arg("insertion_loss_db") = std::numeric_limits<double>::infinity(),
        "Samples [first, last) of a tolerance run as the lossless text of one chunk.");
  // description and chunks have no defaults either: a caller passes chunks=None to have the run
  // evaluated in this call.
  m.def("tolerance_analysis", &tolerance_analysis, py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"),
        py::arg("l"), py::arg("h"), py::arg("start_hz"), py::arg("stop_hz"), py::arg("step_hz"),
        py::arg("coupling_db"), py::arg("balance_db"), py::arg("return_loss_db"), py::arg("isolation_db"),
        py::arg("shape"), py::arg("size_m"), py::arg("samples"), py::arg("seed"), py::arg("accuracy"),
        py::arg("threads"), py::arg("description"), py::arg("chunks"), py::arg("walls") = py::none(),
        py::arg("insertion_loss_db") = std::numeric_limits<double>::infinity(),
        "A tolerance run evaluated here (chunks=None) or rebuilt from its chunks' texts.");
  m.def("default_thread_count", &core::default_thread_count,
        "Threads a sweep, a design or a tolerance run takes when not told: every core of the machine.");
  // Lets the Python layer see which of the two builds it has, with the legacy engine or without
  // it.
  m.attr("has_legacy_engine") = has_legacy_engine;
  bind_drawing(m);
  // The macro is defined by the build, so the module does not compile without it.
  m.attr("version") = VELMOR_PYTHON_VERSION;
}
