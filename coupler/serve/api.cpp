/*
 * Answers the HTTP requests of a local design page: it serves the embedded page files and turns a
 * JSON coupler description into dimensions, S-parameter sweeps, drawings and saved files.
 * Api::handle checks host, origin and body size, then calls route inside a try block, and route
 * picks the handler by path and method. A handler parses the body, then the description, does its
 * work and returns at the first failure, which error_of turns into a JSON error. Handlers share
 * the settings and two engines, one at a fixed density for live sweeps and one that works to an
 * accuracy.
 */
#include "coupler/serve/api.hpp"

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>
#include <system_error>
#include <variant>

#include "coupler/core/band.hpp"
#include "coupler/core/file_names.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/description/legacy_text.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/drawing/drawings.hpp"
#include "coupler/drawing/line_dimensions.hpp"
#include "coupler/drawing/outline.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/output/file_set.hpp"
#include "coupler/output/sparameter_files.hpp"
#include "coupler/serve/description_json.hpp"
#include "coupler/serve/embedded_files.hpp"
#include "coupler/serve/jobs.hpp"

namespace velmor::serve {
namespace {

using nlohmann::json;

constexpr double mm_per_m = 1e3;
// Used by the touchstone and csv exports when the request gives no accuracy. A sweep without one
// goes to the live engine instead and does not use this value.
constexpr double default_export_accuracy = 1e-4;
constexpr double least_accuracy = 1e-7;  // below it the converged engine's ladder cannot reach
constexpr double most_accuracy = 0.1;

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since std::tolower is undefined for a negative char.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Response json_response(const json& body, int status = 200) {
  Response r;
  r.status = status;
  // Replacement characters for bytes that are no UTF-8 (a name from a file): never a throw.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

// Internal and file failures are the server's and give 500; every other code is taken as a fault
// of the request and gives 400. The item travels along so that the page can tell which input is
// meant.
Response error_of(const core::Error& e) {
  const int status = e.code == core::ErrorCode::internal ? 500 : e.code == core::ErrorCode::io_failure ? 500 : 400;
  return error_response(status, e.message, e.item);
}

// The body as JSON: an object, or the reason it is not.
core::Expected<json> body_object(const Request& request) {
  // With exceptions switched off, a text that does not parse comes back as a discarded value,
  // which must be tested before any other use of body.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) {
    return core::Error{core::ErrorCode::invalid_argument,
                       "the request's body is not JSON; send an object such as {\"description\": {...}}", ""};
  }
  if (!body.is_object()) {
    return core::Error{core::ErrorCode::invalid_argument, "the request's body must be a JSON object", ""};
  }
  return body;
}

core::Expected<description::Description> body_description(const json& body) {
  // Only the presence of the key is tested here; a null or a value of the wrong type is left for
  // description_from_json to judge.
  if (!body.contains("description")) {
    return core::Error{core::ErrorCode::invalid_argument, "the request has no description; send {\"description\": {...}}",
                       "description"};
  }
  return description_from_json(body["description"]);
}

// An optional number of the body within [least, most].
core::Expected<std::optional<double>> optional_number(const json& body, const char* key, double least, double most) {
  // A missing key and an explicit null both give an empty optional inside a successful result, so
  // callers test twice: first for an error, then for a value.
  if (!body.contains(key) || body[key].is_null()) return std::optional<double>{};
  const json& v = body[key];
  if (!v.is_number()) {
    return core::Error{core::ErrorCode::invalid_argument, std::string(key) + " must be a number, not " + json_value_text(v), key};
  }
  const double x = v.get<double>();
  // Both limits are allowed. The condition is written as a negation so that a NaN, for which every
  // comparison is false, is refused too.
  if (!(x >= least && x <= most)) {
    return core::Error{core::ErrorCode::invalid_argument,
                       std::string(key) + " = " + json_number_text(x) + " is outside " + json_number_text(least) + " ... " +
                           json_number_text(most),
                       key};
  }
  return std::optional<double>{x};
}

// Goes by the ending alone and is case-sensitive. The whole ending has to match: "data.json" does
// not end in ".js" and falls through to the general binary type.
const char* content_type_of(std::string_view name) {
  const auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

double db_of(std::complex<double> s) { return output::decibels(std::abs(s)); }

// A private folder for the drawings the libraries write only to files: made by mkdtemp, so no
// part of its name comes from a request, and removed with what is in it.
class ScratchFolder {
 public:
  // mkdtemp replaces the X's in the string it is given, so pattern holds the real name only after
  // the call. If no folder can be made, path_ stays empty, and the user of the class has to test
  // for that.
  ScratchFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "velmor-serve-XXXXXX").string();
    if (ec) pattern = "/tmp/velmor-serve-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The error_code form of remove_all keeps a failed removal from throwing out of the destructor.
  // An empty path_ means that there is nothing to remove.
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would name the same folder, and the first of the two to be destroyed would remove it
  // under the other.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

core::Expected<std::string> file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Also reached when the file did not open. The message gives the bare file name and leaves out
  // the scratch folder's path.
  if (!in) return core::Error{core::ErrorCode::io_failure, file.filename().string() + ": cannot be read back", ""};
  return text.str();
}

// Shared by the toml export and by save, so both write the same text. The requirements are
// optional and follow as a table of their own after a line feed.
core::Expected<std::string> toml_text(const description::Description& d) {
  auto text = description::named_description_text(d.geometry, d.band);
  if (!text) return text.error();
  std::string all = *text;
  if (d.requirements) {
    auto table = description::requirements_table_text(*d.requirements);
    if (!table) return table.error();
    all += "\n" + *table;
  }
  return all;
}

// The description of a folder: design.toml, else vlmdat.dat, else nothing.
core::Expected<std::optional<std::pair<description::Description, std::string>>> folder_description(
    const std::filesystem::path& folder) {
  using Found = std::optional<std::pair<description::Description, std::string>>;
  std::error_code ec;
  const std::filesystem::path toml = folder / core::file_names::design_description;
  // With an error_code, a path that is missing or cannot be examined counts as no file, and the
  // search goes on to the legacy name.
  if (std::filesystem::is_regular_file(toml, ec)) {
    auto read = description::read_named_description(toml);
    // A design.toml that exists but cannot be read ends the search with its error. Falling back to
    // the legacy file here would show another design without a word.
    if (!read) return read.error();
    return Found{{*read, core::file_names::design_description}};
  }
  const std::filesystem::path legacy = folder / core::file_names::legacy_description;
  if (std::filesystem::is_regular_file(legacy, ec)) {
    const auto read = read_description_file(legacy.string());
    if (const auto* failure = std::get_if<DescriptionFailure>(&read)) {
      return core::Error{core::ErrorCode::invalid_argument, std::string(core::file_names::legacy_description) + ": " + failure->text,
                         ""};
    }
    const auto& d = std::get<ReadDescription>(read);
    // Only geometry and band are taken over from the legacy file; the requirements keep their
    // default.
    description::Description found;
    found.geometry = d.written_geometry;
    found.band = d.written_band;
    return Found{{found, core::file_names::legacy_description}};
  }
  return Found{};
}

}  // namespace

// Returns the first match. A missing header and an empty one both give an empty string, so where
// the difference counts, as for Origin, has_header is asked first.
std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_text_ignoring_case(key, name)) return value;
  return {};
}

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_text_ignoring_case(h.first, name); });
}

Response error_response(int status, const std::string& message, const std::string& item) {
  // The JSON library makes an object of a braced list whose elements are all pairs starting with a
  // string. The nesting therefore decides the shape, here {"error": {"message": ..., "item":
  // ...}}, which all error answers of this file share.
  return json_response({{"error", {{"message", message}, {"item", item}}}}, status);
}

namespace {
core::EngineConfig live_config() {
  core::EngineConfig config;
  // sweep() passes the same live_density to check_mode_counts, so the two must stay equal for that
  // check to apply to what the live engine computes.
  config.fast_density = live_density;
  return config;
}
}  // namespace

// The entries are complete Host values, port included, since handle compares them whole: port 8080
// gives "localhost:8080" among others. The loopback names are in the list whatever the bind
// address is.
std::vector<std::string> allowed_hosts(const std::string& bind, int port) {
  const std::string p = ":" + std::to_string(port);
  std::vector<std::string> hosts{"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
  const bool loopback = bind == "127.0.0.1" || bind == "localhost" || bind == "::1";
  // A colon in the bind address marks IPv6, which a Host header writes in brackets before the
  // port. A loopback bind is in the list already and is not added twice.
  if (!loopback && !bind.empty()) hosts.push_back((bind.find(':') != std::string::npos ? "[" + bind + "]" : bind) + p);
  return hosts;
}

// The initialisers read settings_, not the parameter, which has been moved from; settings_ must
// therefore be declared before the members that use it. The job threads are the configured number
// if positive, else the pool's size, else 1: job_threads 0 with a pool of 8 gives 8.
Api::Api(ServeSettings settings)
    : settings_(std::move(settings)), converged_(engines::make_converged_engine()),
      live_(engines::make_converged_engine(live_config())),
      jobs_(std::make_unique<JobQueue>(settings_.job_threads > 0 ? settings_.job_threads
                                       : settings_.pool != nullptr ? settings_.pool->size()
                                                                   : 1,
                                       settings_.job_runners)) {}

// If the owner has called shut_down() before, the queue's shut_down runs a second time here.
Api::~Api() { shut_down(); }

void Api::shut_down() { jobs_->shut_down(); }

Response Api::handle(const Request& request) {
  // DNS rebinding: a page of another site whose name resolves to this machine sends its own
  // name as Host; a page of another origin sends its Origin.
  const std::string host = request.header("Host");
  // The comparison is exact, so a missing Host, another port or other letter case is refused. At
  // most 80 characters of the name are repeated in the answer.
  if (std::find(settings_.hosts.begin(), settings_.hosts.end(), host) == settings_.hosts.end()) {
    return error_response(403, "velmor serve answers requests for " + (settings_.hosts.empty() ? std::string("-") : settings_.hosts[0]) +
                                   " only, not for the host '" + host.substr(0, 80) + "'",
                          "Host");
  }
  // A request without Origin passes. One that has it must name http and the very host just
  // accepted, so an empty Origin or "null" is refused.
  if (request.has_header("Origin") && request.header("Origin") != "http://" + host) {
    return error_response(403, "velmor serve takes requests from its own page only, not from '" +
                                   request.header("Origin").substr(0, 80) + "'",
                          "Origin");
  }
  // Tested before routing, so no handler parses a body above the limit.
  if (request.body.size() > max_body_bytes) {
    return error_response(413, "the request's body is " + std::to_string(request.body.size()) + " bytes, above the " +
                                   std::to_string(max_body_bytes) + " this server takes");
  }
  try {
    return route(request);
  } catch (const std::bad_alloc&) {
    return error_response(500, "out of memory: ask for fewer points");
  } catch (const std::exception& e) {
    return error_response(500, std::string("internal error: ") + e.what());
  }
}

Response Api::route(const Request& request) {
  const std::string& path = request.path;
  const std::string& method = request.method;
  // Gives nothing when the method fits, else the finished 405 answer, so each branch below can
  // return early with one test.
  const auto only = [&](const char* allowed) -> std::optional<Response> {
    if (method == allowed) return std::nullopt;
    return error_response(405, path + " takes " + allowed + ", not " + method.substr(0, 20));
  };
  // Everything outside /api/ is looked up by exact name in the embedded table, not on disk: "/"
  // becomes "index.html" and "/app.js" becomes "app.js".
  if (path.rfind("/api/", 0) != 0) {
    if (auto wrong = only("GET")) return *wrong;
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    // The example description lies in the same table but is no page; it answers 404 here and
    // reaches the client through /api/coupler.
    const EmbeddedFile* file = name == example_description_name ? nullptr : find_embedded_file(name);
    if (file == nullptr) return error_response(404, "no page " + path.substr(0, 80) + " here; the design page is at /");
    Response r;
    r.content_type = content_type_of(name);
    r.body = std::string(file->bytes);
    return r;
  }
  if (path == "/api/coupler") {
    if (auto wrong = only("GET")) return *wrong;
    return coupler();
  }
  if (path == "/api/geometry") {
    if (auto wrong = only("POST")) return *wrong;
    return geometry(request);
  }
  if (path == "/api/sweep") {
    if (auto wrong = only("POST")) return *wrong;
    return sweep(request);
  }
  if (path == "/api/save") {
    if (auto wrong = only("POST")) return *wrong;
    return save(request);
  }
  if (path.rfind("/api/export/", 0) == 0) {
    if (auto wrong = only("POST")) return *wrong;
    return export_file(request, std::string_view(path).substr(std::string_view("/api/export/").size()));
  }
  // Jobs are passed on with any method; the queue's own handler decides what it takes.
  if (path == "/api/jobs" || path.rfind("/api/jobs/", 0) == 0) return jobs_->handle(request);
  return error_response(404, "no call " + path.substr(0, 80) + " in this API");
}

Response Api::coupler() {
  // The result has three states: an error, a description with the name of its file, or an empty
  // optional. Only the last leads to the bundled example, so a damaged file in the folder is
  // reported and not hidden behind it.
  auto found = folder_description(settings_.folder);
  if (!found) return error_of(found.error());
  if (*found) return json_response({{"description", description_to_json((*found)->first)}, {"source", (*found)->second}});
  const EmbeddedFile* example = find_embedded_file(example_description_name);
  if (example == nullptr) return error_response(500, "the bundled example is missing from this build");
  auto read = description::parse_named_description(example->bytes, "example");
  if (!read) return error_of(read.error());
  return json_response({{"description", description_to_json(*read)}, {"source", "example"}});
}

Response Api::geometry(const Request& request) {
  auto body = body_object(request);
  if (!body) return error_of(body.error());
  auto d = body_description(*body);
  if (!d) return error_of(d.error());
  const core::Geometry& quarter = d->geometry;
  // Tested before the dimensions and the outline are worked out, so a shape that cannot be drawn
  // gets this error.
  if (auto ok = drawing::drawable(quarter); !ok) return error_of(ok.error());
  json dimensions = json::array();
  for (const drawing::LineDimension& x : drawing::line_dimensions(quarter)) {
    dimensions.push_back({{"name", x.name},
                          {"value", length_mm(x.value_m)},
                          {"unit", "mm"},
                          {"quarter", x.source},
                          {"meaning", x.role}});
  }
  auto outline = drawing::outline(core::unfold(quarter));
  if (!outline) return error_of(outline.error());
  json polylines = json::array();
  const auto polyline = [](const std::vector<drawing::Point>& points) {
    json p = json::array();
    // Each point becomes a two-element array in millimetres: x = 0.0225 m and y = 0.01 m give
    // [22.5, 10].
    for (const drawing::Point& q : points) p.push_back({q.x * mm_per_m, q.y * mm_per_m});
    return p;
  };
  // The outer contour is the first polyline and the islands follow.
  polylines.push_back(polyline(outline->outer));
  for (const auto& island : outline->islands) polylines.push_back(polyline(island));
  return json_response({{"dimensions", dimensions},
                        {"outline", {{"polylines", polylines}, {"width", outline->length * mm_per_m}, {"height", outline->height * mm_per_m}}}});
}

Response Api::sweep(const Request& request) {
  const auto started = std::chrono::steady_clock::now();
  auto body = body_object(request);
  if (!body) return error_of(body.error());
  auto d = body_description(*body);
  if (!d) return error_of(d.error());
  auto accuracy = optional_number(*body, "accuracy", least_accuracy, most_accuracy);
  if (!accuracy) return error_of(accuracy.error());
  std::vector<double> f_hz;
  if (body->contains("points") && !(*body)["points"].is_null()) {
    const json& p = (*body)["points"];
    // The type is tested first because get would cut 2.5 to 2. The library reads 11.0 as a
    // floating-point number, so that is refused too.
    if (!p.is_number_integer() || p.get<long long>() < 1 || p.get<long long>() > static_cast<long long>(max_sweep_points)) {
      return error_response(400, "points must be a whole number from 1 to " + std::to_string(max_sweep_points) + ", not " +
                                     json_value_text(p),
                            "points");
    }
    const std::size_t n = p.get<std::size_t>();
    const core::Band& band = d->band;
    for (std::size_t i = 0; i < n; ++i) {
      // Both band ends are included: 5 points from 10 to 12 GHz give 10, 10.5, 11, 11.5 and 12. A
      // single point takes the start, as the formula would divide zero by zero. The band's own
      // step plays no part here.
      f_hz.push_back(n == 1 ? band.start_hz
                            : band.start_hz + (band.stop_hz - band.start_hz) * static_cast<double>(i) / static_cast<double>(n - 1));
    }
  } else {
    // The band has to pass the check against max_sweep_points before band_grid builds the list
    // from its step.
    if (auto grid = core::check_band(d->band, "band.step", max_sweep_points); !grid) return error_of(grid.error());
    f_hz = core::band_grid(d->band);
  }
  const core::LineGeometry line = core::unfold(d->geometry);
  core::SweepSettings settings;
  settings.pool = settings_.pool;
  settings.accuracy = accuracy->value_or(0.0);
  // Without an accuracy the live engine computes at its fixed density, so the mode counts of this
  // line are checked first. With one, the converged engine is used and this check is skipped.
  if (!*accuracy) {
    if (auto counts = check_mode_counts(line, live_density); !counts) return error_of(counts.error());
  }
  const core::Expected<core::Sweep> s = (*accuracy ? converged_ : live_)->sweep(line, f_hz, settings);
  if (!s) return error_of(s.error());
  json f = json::array(), s11 = json::array(), s12 = json::array(), s13 = json::array(), s14 = json::array();
  json imbalance = json::array(), phase = json::array(), estimate = json::array();
  for (const core::PointResult& p : s->points) {
    f.push_back(p.f_hz * core::ghz_per_hz);
    if (!p.computed) {
      // The frequency is already in its column, so the others get a null to keep one index per
      // point in all arrays. A new result column has to be added to this list as well.
      for (json* column : {&s11, &s12, &s13, &s14, &imbalance, &phase, &estimate}) column->push_back(nullptr);
      continue;
    }
    s11.push_back(db_of(p.s1[0]));
    s12.push_back(db_of(p.s1[1]));
    s13.push_back(db_of(p.s1[2]));
    s14.push_back(db_of(p.s1[3]));
    imbalance.push_back(db_of(p.s1[2]) - db_of(p.s1[3]));
    // Multiplying by the conjugate subtracts the angles within one turn: -170 and 170 degrees give
    // 20, where a plain difference would give -340.
    phase.push_back(output::degrees(p.s1[2] * std::conj(p.s1[3])));
    // JSON has no infinity or NaN, so an estimate that is not finite is sent as null.
    estimate.push_back(std::isfinite(p.estimated_error) ? json(p.estimated_error) : json(nullptr));
  }
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return json_response({{"frequency", f},
                        {"s11", s11},
                        {"s12", s12},
                        {"s13", s13},
                        {"s14", s14},
                        {"imbalance", imbalance},
                        {"phase_difference", phase},
                        {"estimated_error", estimate},
                        {"reached", s->reached},
                        {"estimate", s->estimated_error},
                        {"elapsed_ms", elapsed}});
}

Response Api::export_file(const Request& request, std::string_view kind) {
  struct Kind {
    std::string_view name, file, type;
  };
  // name is the last part of the URL, file the name offered for the download and, for dxf and
  // step, also the name in the scratch folder.
  static constexpr Kind kinds[] = {
      {"vlmdat", "vlmdat.dat", "text/plain; charset=utf-8"},     {"toml", "design.toml", "application/toml"},
      {"touchstone", "coupler.s4p", "text/plain; charset=utf-8"}, {"csv", "coupler.csv", "text/csv; charset=utf-8"},
      {"dxf", "coupler.dxf", "application/dxf"},                 {"svg", "coupler.svg", "image/svg+xml"},
      {"step", "coupler.step", "application/step"}};
  const Kind* k = nullptr;
  for (const Kind& x : kinds)
    if (x.name == kind) k = &x;
  if (k == nullptr) {
    return error_response(404, "no export '" + std::string(kind.substr(0, 40)) +
                                   "'; the kinds are vlmdat, toml, touchstone, csv, dxf, svg and step");
  }
  auto body = body_object(request);
  if (!body) return error_of(body.error());
  auto d = body_description(*body);
  if (!d) return error_of(d.error());
  // Read for every kind, so a value out of range is refused even for a drawing, which makes no use
  // of it.
  auto accuracy = optional_number(*body, "accuracy", least_accuracy, most_accuracy);
  if (!accuracy) return error_of(accuracy.error());
  const core::LineGeometry line = core::unfold(d->geometry);
  Response r;
  r.content_type = std::string(k->type);
  r.attachment = std::string(k->file);
  if (k->name == "vlmdat") {
    auto text = description::legacy_description_text(d->geometry, d->band);
    if (!text) return error_of(text.error());
    r.body = *text;
  } else if (k->name == "toml") {
    auto text = toml_text(*d);
    if (!text) return error_of(text.error());
    r.body = *text;
  } else if (k->name == "touchstone" || k->name == "csv") {
    // The curves follow the band's own step; a "points" entry in the body has no effect on an
    // export.
    if (auto grid = core::check_band(d->band, "band.step", max_sweep_points); !grid) return error_of(grid.error());
    const std::vector<double> f_hz = core::band_grid(d->band);
    core::SweepSettings settings;
    settings.accuracy = accuracy->value_or(default_export_accuracy);
    settings.pool = settings_.pool;
    // Exports go to the converged engine even when no accuracy is asked, so their numbers can
    // differ slightly from those of a live sweep of the same design.
    auto s = converged_->sweep(line, f_hz, settings);
    if (!s) return error_of(s.error());
    output::SParameterLayout layout;
    layout.guide.a_m = d->geometry.a;
    std::ostringstream out;
    if (k->name == "touchstone") {
      output::TouchstoneWriter writer(out, layout);
      const std::vector<std::string> comments{
          "velmor serve: " + s->method,
          "estimated error of |S| at most " + json_number_text(s->estimated_error) + (s->reached ? "" : " (accuracy asked not reached)")};
      writer.header(comments);
      // Points that were not computed are passed on too, with a mark, so the file covers the whole
      // frequency grid.
      for (const core::PointResult& p : s->points) writer.point(p, p.computed ? "" : "not computed:");
    } else {
      output::CsvWriter writer(out, layout);
      writer.header();
      for (const core::PointResult& p : s->points) writer.point(p, p.computed ? "computed" : "not computed");
    }
    r.body = out.str();
  } else if (k->name == "svg") {
    auto outline = drawing::outline(line);
    if (!outline) return error_of(outline.error());
    r.body = drawing::svg_drawing_text(*outline);
  } else {
    // Takes dxf and step, whose writers need a path. A kind added to the table without a branch of
    // its own would end up here and be written as STEP.
    ScratchFolder scratch;
    if (scratch.path().empty()) return error_response(500, "no temporary folder could be made for the drawing");
    const std::filesystem::path file = scratch.path() / k->file;
    const core::Status written = k->name == "dxf" ? drawing::write_dxf(line, file) : drawing::write_air_step(line, file);
    if (!written) return error_of(written.error());
    // The bytes have to be read into memory inside this block, since the folder and the file in it
    // go when scratch is destroyed at its end.
    auto bytes = file_bytes(file);
    if (!bytes) return error_of(bytes.error());
    r.body = std::move(*bytes);
  }
  return r;
}

Response Api::save(const Request& request) {
  auto body = body_object(request);
  if (!body) return error_of(body.error());
  auto d = body_description(*body);
  if (!d) return error_of(d.error());
  // Both texts are formed before any file is opened, so a description that one of the formats
  // cannot express leaves the folder as it was.
  auto toml = toml_text(*d);
  if (!toml) return error_of(toml.error());
  auto legacy = description::legacy_description_text(d->geometry, d->band);
  if (!legacy) return error_of(legacy.error());
  // Both are complete before either name is replaced.
  output::PendingFile named("description", (settings_.folder / core::file_names::design_description).string());
  output::PendingFile old("legacy description", (settings_.folder / core::file_names::legacy_description).string());
  for (auto* pending : {&named, &old}) {
    if (auto opened = pending->open(); !opened) return error_of(opened.error());
  }
  named.stream() << *toml;
  old.stream() << *legacy;
  // Both files are flushed before the first commit: a failed write, such as on a full disk, shows
  // up here while both old files are still under their names.
  for (auto* pending : {&named, &old}) {
    if (auto flushed = pending->flush(); !flushed) return error_of(flushed.error());
  }
  for (auto* pending : {&named, &old}) {
    if (auto done = pending->commit(); !done) return error_of(done.error());
  }
  return json_response({{"written", {core::file_names::design_description, core::file_names::legacy_description}}});
}

// The match is exact and case-sensitive. Callers must test for a null pointer, which means that no
// embedded file has the name.
const EmbeddedFile* find_embedded_file(std::string_view name) {
  for (const EmbeddedFile& f : embedded_files())
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace velmor::serve
