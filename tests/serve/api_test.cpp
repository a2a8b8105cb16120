// The API of velmor serve called as the server calls it, without a socket.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "coupler/core/band.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/drawing/outline.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/serve/api.hpp"
#include "coupler/serve/description_json.hpp"
#include "tests/support/scratch_dir.hpp"

namespace velmor::serve {
namespace {

using nlohmann::json;

// Sends requests to the API object directly and checks status, content type and JSON, without a
// socket or a real client. Each test gets its own Api over a small worker pool, and the call and
// post helpers build the requests. The results are held against independent sources: the page's
// files on disk, areas worked out in closed form, the engine called directly, and the parsers that
// read the exports back. The port is part of the accepted Host values, so it must agree with the
// number written out in the test headers.
constexpr int port = 8765;

// The bundled 4-branch 3 dB design, as the page holds it.
json x_band_coupler() {
  // Lengths are in mm and describe a quarter of a symmetric coupler. Four branches make five
  // sections along the line, of which three differ, so b and l hold three values and h holds two.
  // The values are compared with the served design, so they must match it exactly.
  return json::parse(R"({"branches": 4, "a": 22.86, "t": 13.6012, "b": [10.16, 9.8511, 9.2802],
    "l": [40.27, 6.3687, 4.8525], "h": [3.865, 4.0948], "band": {"start": 8.3, "stop": 11.7, "step": 0.05},
    "requirements": {"coupling": 3, "balance": 0.5, "return_loss": 20, "isolation": 20, "band": [8.6, 11.4]}})");
}

std::string slurp(const std::filesystem::path& file) {
  // Binary mode keeps line ends as they are, which a byte-for-byte comparison needs. A file that
  // cannot be opened gives an empty string, not an error.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds one Api and the pool it works on. The API is built before a test body runs, so a
// ScratchDir made inside a test comes later; the folder "." then stands for that new working
// directory.
class ApiTest : public ::testing::Test {
 protected:
  ApiTest() : pool_(2), api_(settings()) {}

  ServeSettings settings() {
    ServeSettings s;
    s.folder = ".";
    s.hosts = allowed_hosts("127.0.0.1", port);
    // The API gets a pointer to the fixture's pool. pool_ is therefore declared before api_: it
    // exists when settings() takes its address, and it is destroyed after the API that uses it.
    s.pool = &pool_;
    return s;
  }

  // Passing headers replaces the default list, Host included, so a test that gives its own must
  // name the host again or expect a refusal.
  Response call(const std::string& method, const std::string& path, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:8765"}}) {
    Request r;
    r.method = method;
    r.path = path;
    r.headers = std::move(headers);
    r.body = body;
    return api_.handle(r);
  }
  // Sends the default Host and no Origin header, which the API accepts.
  Response post(const std::string& path, const json& body) { return call("POST", path, body.dump()); }

  core::WorkerPool pool_;
  Api api_;
};

struct BadRequest {
  // Shown in the failure trace, to tell which row of the table went wrong.
  const char* what;
  std::string method, path;
  std::string body;  // "@" + a JSON patch of the description: the coupler with that change
  // The complete header list of the request; an empty list means that not even a Host is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string message_part;  // a part of the message that says what to fix
  // The input the error must point at, such as b[2] or band.step; empty if no single input is to
  // blame.
  std::string item;
};

// The description with one key set (a path such as "b/2" or "band/step"); a null value removes it.
json changed(const std::string& pointer, const json& value) {
  json d = x_band_coupler();
  if (value.is_null()) {
    // Here the text is a plain key and not a path, so only top-level entries such as l can be
    // removed.
    d.erase(pointer);
  } else {
    // Numbers in a path count from 0, so b/2 is the third height, b3. Setting a key that does not
    // exist adds it, which is how the misspelt key gets into the description.
    d[json::json_pointer("/" + pointer)] = value;
  }
  return d;
}

TEST_F(ApiTest, EveryBadRequestIsRefusedWithItsStatusAndWhatToFix) {
  const auto host = std::vector<std::pair<std::string, std::string>>{{"Host", "127.0.0.1:8765"}};
  // Builds a request body from a changed description plus further fields. Cases that test only
  // those further fields set a to 22.86, the value it already has, so the description stays valid
  // and the refusal must come from the extra field.
  const auto with = [](const char* key, const json& value, json extra = json::object()) {
    extra["description"] = changed(key, value);
    return extra.dump();
  };
  const std::string good = json{{"description", x_band_coupler()}}.dump();
  // Well-formed JSON with 200000 nested lists where a number belongs. The request must be answered
  // with an ordinary message about the type, so neither reading nor describing the value may run
  // out of stack on its depth.
  const std::string deep = "{\"description\": {\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}}";
  // Messages count dimensions from 1 while items count from 0: b[2] = 13.7 is reported as b3, and
  // fails because t is 13.6012. A step of 0.001 from 8.3 to 11.7 GHz would need 3401 points, above
  // the limit of 2001. The points cases use 0 and 2002, the nearest whole numbers outside the
  // range. A guide 22.86 mm wide cuts off near 6.56 GHz, so a design band that starts at 5 GHz
  // cannot work.
  const std::vector<BadRequest> cases = {
      {"foreign host (DNS rebinding)", "GET", "/api/coupler", "", {{"Host", "attacker.example:8765"}}, 403, "attacker.example", "Host"},
      {"no host", "GET", "/api/coupler", "", {}, 403, "not for the host", "Host"},
      {"loopback on another port", "GET", "/", "", {{"Host", "127.0.0.1:8766"}}, 403, "127.0.0.1:8766", "Host"},
      {"foreign origin", "POST", "/api/sweep", good, {{"Host", "localhost:8765"}, {"Origin", "http://attacker.example"}}, 403,
       "attacker.example", "Origin"},
      {"origin of another port", "POST", "/api/sweep", good, {{"Host", "localhost:8765"}, {"Origin", "http://localhost:9999"}}, 403,
       "localhost:9999", "Origin"},
      {"body over the cap", "POST", "/api/sweep", std::string(max_body_bytes + 1, ' '), host, 413, "bytes", ""},
      {"not JSON", "POST", "/api/sweep", "{\"description\": ", host, 400, "not JSON", ""},
      {"not an object", "POST", "/api/geometry", "[1, 2]", host, 400, "object", ""},
      {"no description", "POST", "/api/sweep", "{}", host, 400, "no description", "description"},
      {"height not below t", "POST", "/api/sweep", with("b/2", 13.7), host, 400, "b3 = 13.7 mm must be less than t", "b[2]"},
      {"a text for a length", "POST", "/api/geometry", with("a", "wide"), host, 400, "must be a number (mm)", "a"},
      {"a length nested deep", "POST", "/api/sweep", deep, host, 400, "must be a number (mm), not a list", "a"},
      {"t a kilometre", "POST", "/api/sweep", with("t", 1e6), host, 400, "modes in one guide", "t"},
      {"a guide a micrometre wide", "POST", "/api/sweep", with("a", 1e-3), host, 400, "modes in one guide", "t"},
      {"a tolerance run of a kilometre's t", "POST", "/api/jobs",
       with("t", 1e6, {{"kind", "tolerance"}, {"options", {{"sigma", 0.01}}}}), host, 400, "modes in one guide", "t"},
      {"a negative width", "POST", "/api/sweep", with("h/0", -1), host, 400, "h1 = -1 mm must be finite and greater than 0", "h[0]"},
      {"a missing length", "POST", "/api/sweep", with("l", nullptr), host, 400, "missing key l", "l"},
      {"a height too few", "POST", "/api/sweep", with("b", json::array({10.16, 9.85})), host, 400, "b holds 2 values", "b"},
      {"branches beyond eleven", "POST", "/api/sweep", with("branches", 12), host, 400, "branches", "branches"},
      {"a misspelt key", "POST", "/api/sweep", with("hieght", 1.0), host, 400, "unknown key hieght", "hieght"},
      {"a zero step", "POST", "/api/sweep", with("band/step", 0), host, 400, "band.step", "band.step"},
      {"a band backwards", "POST", "/api/sweep", with("band/start", 12), host, 400, "band.start", "band.start"},
      {"a grid too fine", "POST", "/api/sweep", with("band/step", 1e-3), host, 400, "2001", "band.step"},
      {"no points", "POST", "/api/sweep", with("a", 22.86, {{"points", 0}}), host, 400, "from 1 to 2001", "points"},
      {"too many points", "POST", "/api/sweep", with("a", 22.86, {{"points", 2002}}), host, 400, "from 1 to 2001", "points"},
      {"points not whole", "POST", "/api/sweep", with("a", 22.86, {{"points", 10.5}}), host, 400, "whole number", "points"},
      {"accuracy negative", "POST", "/api/sweep", with("a", 22.86, {{"accuracy", -1e-3}}), host, 400, "outside", "accuracy"},
      {"accuracy a text", "POST", "/api/sweep", with("a", 22.86, {{"accuracy", "fast"}}), host, 400, "must be a number", "accuracy"},
      {"a method the call does not take", "GET", "/api/sweep", "", host, 405, "takes POST", ""},
      {"no such call", "GET", "/api/nothing", "", host, 404, "no call", ""},
      {"a file of the machine", "GET", "/etc/passwd", "", host, 404, "no page", ""},
      {"a path out of the page", "GET", "/../CMakeLists.txt", "", host, 404, "no page", ""},
      {"the example is not served", "GET", "/example.toml", "", host, 404, "no page", ""},
      {"no such export", "POST", "/api/export/pdf", good, host, 404, "the kinds are", ""},
      {"a job of no kind", "POST", "/api/jobs", with("a", 22.86, {{"kind", "build"}}), host, 400, "the kinds are", "kind"},
      {"a spread out of range", "POST", "/api/jobs", with("a", 22.86, {{"kind", "tolerance"}, {"options", {{"sigma", 20}}}}), host, 400,
       "sigma: 20 is out of range: give a value from 0 to 10 mm", "sigma"},
      {"no spread", "POST", "/api/jobs", with("a", 22.86, {{"kind", "tolerance"}, {"options", json::object()}}), host, 400,
       "sigma (mm) or uniform (mm)", "sigma"},
      {"an option of no job", "POST", "/api/jobs", with("a", 22.86, {{"kind", "design"}, {"options", {{"coupl", 3}}}}), host, 400,
       "no such option", "coupl"},
      {"a design band out of the guide", "POST", "/api/jobs",
       with("a", 22.86, {{"kind", "design"}, {"options", {{"band", {5.0, 11.0}}}}}), host, 400, "GHz", "band"},
      {"a yield without its target", "POST", "/api/jobs", with("a", 22.86, {{"kind", "design"}, {"options", {{"yield_sigma", 0.01}}}}),
       host, 400, "target_yield", "target_yield"},
      {"verify at too many points", "POST", "/api/jobs", with("a", 22.86, {{"kind", "verify"}, {"options", {{"points", 5000}}}}), host,
       400, "points", "points"},
      {"no such job", "GET", "/api/jobs/j999", "", host, 404, "no job", ""},
  };
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.what);
    const Response r = call(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, "application/json");
    // Parsing without exceptions: a reply that is not JSON becomes a discarded value and fails the
    // next check, which prints the body.
    const json body = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r.body;
    ASSERT_TRUE(body.contains("error")) << r.body;
    EXPECT_NE(body["error"]["message"].get<std::string>().find(c.message_part), std::string::npos) << r.body;
    // For rows with an empty item the reply must still carry the field as an empty text; a missing
    // one would compare as null.
    EXPECT_EQ(body["error"]["item"], c.item) << r.body;
  }
}

TEST_F(ApiTest, HostsOfTheLoopbackAndOfTheBindAddressAreAnswered) {
  for (const char* host : {"127.0.0.1:8765", "localhost:8765", "[::1]:8765"}) {
    SCOPED_TRACE(host);
    // The Origin is built from the same host, since a page served by this server sends exactly
    // that pair.
    EXPECT_EQ(call("GET", "/api/coupler", "", {{"Host", host}, {"Origin", std::string("http://") + host}}).status, 200);
  }
  // The bind address comes after the loopback names, so back() picks it out. An IPv6 address gets
  // brackets to keep its colons apart from the port.
  EXPECT_EQ(allowed_hosts("192.168.1.5", 80).back(), "192.168.1.5:80");
  EXPECT_EQ(allowed_hosts("fe80::1", 80).back(), "[fe80::1]:80");
  // The IPv6 loopback is already one of the three standard names, so binding to it must not add a
  // fourth.
  EXPECT_EQ(allowed_hosts("::1", 80).size(), 3u);
}

TEST_F(ApiTest, ThePageIsServedAsItsFilesHoldIt) {
  const Response index = call("GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(index.body, slurp(std::filesystem::path(VELMOR_SOURCE_DIR) / "web" / "index.html"));
  for (const char* name : {"/app.js", "/style.css", "/uPlot.iife.min.js", "/uPlot.min.css"}) {
    SCOPED_TRACE(name);
    const Response r = call("GET", name);
    EXPECT_EQ(r.status, 200);
    EXPECT_GT(r.body.size(), 10u);
  }
  EXPECT_NE(call("GET", "/uPlot.iife.min.js").body.find("uPlot"), std::string::npos);
}

TEST_F(ApiTest, AFolderWithoutADescriptionStartsFromTheBundledDesign) {
  // An empty working directory, so that no description left in the folder can be picked up in
  // place of the bundled one.
  testing::ScratchDir scratch;
  const json answer = json::parse(call("GET", "/api/coupler").body);
  EXPECT_EQ(answer["source"], "example");
  EXPECT_EQ(answer["description"], x_band_coupler());
}

TEST_F(ApiTest, AFolderDescriptionIsTheStartAndASaveReplacesItWhole) {
  testing::ScratchDir scratch;
  json d = x_band_coupler();
  // Both values differ from the bundled design, so an answer that fell back to it could not pass.
  // A t of 13.7 still exceeds the largest height, 10.16.
  d["t"] = 13.7;
  d["requirements"]["coupling"] = 3.5;
  const Response saved = post("/api/save", {{"description", d}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  // One save writes the same coupler in two forms, the named description and the legacy one.
  EXPECT_EQ(json::parse(saved.body)["written"], json::array({"design.toml", "vlmdat.dat"}));
  // Nothing else is left in the folder: no temporary file.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 2);
  const json answer = json::parse(call("GET", "/api/coupler").body);
  EXPECT_EQ(answer["source"], "design.toml");
  EXPECT_EQ(answer["description"], d);
  // The legacy description holds the same coupler, as the legacy reader sees it.
  const auto legacy = read_description_file("vlmdat.dat");
  ASSERT_TRUE(std::holds_alternative<ReadDescription>(legacy));
  // The legacy file holds metres in single precision, so 13.7 mm comes back as 0.0137 and is
  // compared as a float.
  EXPECT_FLOAT_EQ(static_cast<float>(std::get<ReadDescription>(legacy).geometry.t), 13.7e-3f);
  // With both files present design.toml is preferred. Once it is gone the API must fall back to
  // the legacy file, and not yet to the bundled design.
  std::filesystem::remove("design.toml");
  EXPECT_EQ(json::parse(call("GET", "/api/coupler").body)["source"], "vlmdat.dat");
}

TEST_F(ApiTest, TheOutlineEnclosesTheAirOfTheDescribedCoupler) {
  const json d = x_band_coupler();
  const Response r = post("/api/geometry", {{"description", d}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json g = json::parse(r.body);
  // Air of the whole E-plane section in closed form: two main guides, each a row of sections
  // b_k l_k of the whole line, and every branch across both guides and the plane between, 2t h_j.
  const std::vector<double> b = d["b"], l = d["l"], h = d["h"];
  const double t = d["t"];
  // The outer sections occur twice along the line, the centre once: 2 (409.14 + 62.74) + 45.03 is
  // about 988.8 square mm for one guide.
  const double sections = 2.0 * (b[0] * l[0] + b[1] * l[1]) + b[2] * l[2];  // the centre section once
  // Two guides give 1977.6. The four branches, each 2t = 27.2024 high, add 433.05, for a total
  // near 2410.6 square mm.
  const double area = 2.0 * sections + 2.0 * t * 2.0 * (h[0] + h[1]);
  // The signed areas are summed, so closed curves that run the other way round, such as holes, are
  // subtracted. The outline must keep the outer and inner directions opposite for the total to
  // match.
  double shoelace = 0.0;
  for (const json& polyline : g["outline"]["polylines"]) {
    for (std::size_t i = 0; i < polyline.size(); ++i) {
      const json& p = polyline[i];
      // The remainder joins the last point to the first. If a polyline already repeats its first
      // point, this extra edge has no length and adds nothing.
      const json& q = polyline[(i + 1) % polyline.size()];
      shoelace += 0.5 * (p[0].get<double>() * q[1].get<double>() - q[0].get<double>() * p[1].get<double>());
    }
  }
  EXPECT_NEAR(shoelace, area, 1e-4 * area);
  // Along the line all five sections and all four branch widths add up: 93.2774 + 4.8525 + 15.9196
  // = 114.0495 mm.
  const double length = 2.0 * (l[0] + l[1]) + l[2] + 2.0 * (h[0] + h[1]);
  EXPECT_NEAR(g["outline"]["width"].get<double>(), length, 1e-5);
  EXPECT_NEAR(g["outline"]["height"].get<double>(), 2.0 * t, 1e-5);
  // Every dimension of the whole line is named once, in mm; b4 comes from the quarter's b2.
  std::map<std::string, json> by_name;
  for (const json& x : g["dimensions"]) by_name[x["name"]] = x;
  // Checked before the lookups below, because operator[] on a map would insert an empty entry for
  // a missing name.
  ASSERT_TRUE(by_name.count("b4"));
  EXPECT_EQ(by_name["b4"]["value"], 9.8511);
  EXPECT_EQ(by_name["b4"]["unit"], "mm");
  // The line is symmetric over five sections, so section 4 mirrors section 2 and must name it as
  // its source.
  EXPECT_EQ(by_name["b4"]["quarter"], "b2");
}

TEST_F(ApiTest, ASweepIsTheConvergedEngineAtTheSamePoints) {
  const json d = x_band_coupler();
  // Eleven points over 8.3 to 11.7 GHz lie 0.34 GHz apart, both ends included.
  const Response r = post("/api/sweep", {{"description", d}, {"accuracy", 1e-3}, {"points", 11}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json s = json::parse(r.body);
  ASSERT_EQ(s["frequency"].size(), 11u);
  // The same coupler and frequencies straight to the engine, on one thread.
  const auto read = description_from_json(d);
  ASSERT_TRUE(read);
  std::vector<double> f_hz;
  // Must place the points as the API does. A different spacing would compare results at different
  // frequencies and fail for the wrong reason.
  for (int i = 0; i <= 10; ++i) f_hz.push_back(read->band.start_hz + (read->band.stop_hz - read->band.start_hz) * i / 10.0);
  core::SweepSettings settings;
  settings.accuracy = 1e-3;
  // The description holds only a quarter, and the engine works on the whole line, hence the
  // unfolding first.
  const auto direct = engines::make_converged_engine()->sweep(core::unfold(read->geometry), f_hz, settings);
  ASSERT_TRUE(direct);
  for (std::size_t i = 0; i < f_hz.size(); ++i) {
    SCOPED_TRACE(i);
    const core::PointResult& p = direct->points[i];
    EXPECT_DOUBLE_EQ(s["frequency"][i].get<double>(), f_hz[i] * 1e-9);
    // The waves from port 1 to ports 1 to 4, in the order of the keys below.
    const double mag[4] = {std::abs(p.s1[0]), std::abs(p.s1[1]), std::abs(p.s1[2]), std::abs(p.s1[3])};
    const char* keys[4] = {"s11", "s12", "s13", "s14"};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(s[keys[k]][i].get<double>(), 20.0 * std::log10(mag[k]), 1e-9);
    EXPECT_NEAR(s["imbalance"][i].get<double>(), 20.0 * std::log10(mag[2] / mag[3]), 1e-9);
    // Taking the angle of the ratio keeps the difference between -180 and 180 degrees; subtracting
    // two angles could be off by a full turn.
    EXPECT_NEAR(s["phase_difference"][i].get<double>(), std::arg(p.s1[2] / p.s1[3]) * 180.0 / M_PI, 1e-9);
    // A lossless coupler: the power of the four waves out is the power in, within the estimate.
    double power = 0.0;
    // Dividing by 10 and not by 20 turns the dB value straight into power: -3 dB gives about
    // 0.501.
    for (const char* key : keys) power += std::pow(10.0, s[key][i].get<double>() / 10.0);
    const double e = s["estimated_error"][i].get<double>();
    EXPECT_LE(e, 1e-3);
    // If each of the four magnitudes is off by at most e, its square moves by about 2e at most,
    // which makes 8e for the sum. The 1e-9 covers rounding.
    EXPECT_NEAR(power, 1.0, 8.0 * e + 1e-9);
    // A 3 dB branch-guide coupler in its band: through and coupled within a dB of -3 dB, in quadrature.
    if (i >= 2 && i <= 8) {
      // Points 2 to 8 run from 8.98 to 11.02 GHz, well inside the required band of 8.6 to 11.4
      // GHz.
      EXPECT_NEAR(s["s13"][i].get<double>(), -3.0, 1.0);
      EXPECT_NEAR(s["s14"][i].get<double>(), -3.0, 1.0);
      // Either output may lead, so only the size of the angle is checked.
      EXPECT_NEAR(std::abs(s["phase_difference"][i].get<double>()), 90.0, 2.0);
    }
  }
  EXPECT_TRUE(s["reached"].get<bool>());
  EXPECT_LE(s["estimate"].get<double>(), 1e-3);
  // Without points: the band's own grid from 8.3 GHz in 50 MHz steps, as far as 11.7 GHz goes.
  const json whole = json::parse(post("/api/sweep", {{"description", d}}).body);
  const std::vector<double> grid = whole["frequency"];
  // 3.4 GHz in steps of 0.05 is 68 steps and so 69 points, but rounding may drop the one at 11.7.
  // The test accepts 68, and the checks below make sure that the grid stops no more than a step
  // short of the end and does not pass it.
  ASSERT_GE(grid.size(), 68u);
  EXPECT_NEAR(grid.front(), 8.3, 1e-6);
  for (std::size_t i = 1; i < grid.size(); ++i) EXPECT_NEAR(grid[i] - grid[i - 1], 0.05, 1e-6);
  EXPECT_LE(grid.back(), 11.7 + 1e-6);
  EXPECT_GT(grid.back() + 0.05, 11.7 - 1e-6);
  // The live sweep (no accuracy asked) is lossless within its own per-point estimates too.
  for (std::size_t i = 0; i < grid.size(); ++i) {
    double power = 0.0;
    for (const char* key : {"s11", "s12", "s13", "s14"}) power += std::pow(10.0, whole[key][i].get<double>() / 10.0);
    const double e = whole["estimated_error"][i].get<double>();
    // An estimate is due even when no accuracy was asked for, and it must not be zero, since the
    // power check below takes its tolerance from it.
    EXPECT_GT(e, 0.0);
    EXPECT_NEAR(power, 1.0, 8.0 * e + 1e-9) << i;
  }
}

TEST_F(ApiTest, ExportsReadBackAsTheCouplerTheyWereMadeOf) {
  const json d = x_band_coupler();
  // Shows that the description itself can be read, so a failure further down points to an export.
  const auto original = description_from_json(d);
  ASSERT_TRUE(original);

  const Response toml = post("/api/export/toml", {{"description", d}});
  ASSERT_EQ(toml.status, 200) << toml.body;
  EXPECT_EQ(toml.attachment, "design.toml");
  const auto back = description::parse_named_description(toml.body, "design.toml");
  ASSERT_TRUE(back) << back.error().message;
  // The text form must lose nothing: every value has to come back equal to the one the page sent,
  // the requirements included.
  EXPECT_EQ(description_to_json(*back), d);

  const Response legacy = post("/api/export/vlmdat", {{"description", d}});
  ASSERT_EQ(legacy.status, 200);
  EXPECT_EQ(legacy.attachment, "vlmdat.dat");
  // Line 3 holds t in metres, as the legacy engine's float.
  std::istringstream records(legacy.body);
  std::string n_line, a_line, t_line;
  std::getline(records, n_line);
  std::getline(records, a_line);
  std::getline(records, t_line);
  EXPECT_EQ(std::stoi(n_line), 4);
  // An exact comparison: the file must print enough digits for the text to give back the very same
  // float.
  EXPECT_EQ(std::strtof(t_line.c_str(), nullptr), 13.6012e-3f) << legacy.body;

  const Response touchstone = post("/api/export/touchstone", {{"description", d}, {"accuracy", 1e-3}});
  ASSERT_EQ(touchstone.status, 200) << touchstone.body;
  EXPECT_EQ(touchstone.attachment, "coupler.s4p");
  // The option line declares GHz, S-parameters as magnitude and angle, and a 50 ohm reference.
  EXPECT_NE(touchstone.body.find("# GHZ S MA R 50"), std::string::npos);
  // Four rows of the 4 x 4 matrix at each frequency of the band's grid.
  const std::size_t frequencies = json::parse(post("/api/sweep", {{"description", d}}).body)["frequency"].size();
  int rows = 0;
  std::istringstream lines(touchstone.body);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '!' && line[0] != '#') ++rows;
  // Comment lines starting with ! and the # option line are left out of the count, so 69
  // frequencies would make 276 rows.
  EXPECT_EQ(static_cast<std::size_t>(rows), 4 * frequencies);

  const Response csv = post("/api/export/csv", {{"description", d}, {"accuracy", 1e-3}});
  ASSERT_EQ(csv.status, 200);
  // The header must be the very first text of the file, with no preamble before the column names.
  EXPECT_EQ(csv.body.rfind("frequency_GHz,", 0), 0u);

  const Response svg = post("/api/export/svg", {{"description", d}});
  ASSERT_EQ(svg.status, 200);
  EXPECT_NE(svg.body.find("<svg"), std::string::npos);
  const Response dxf = post("/api/export/dxf", {{"description", d}});
  ASSERT_EQ(dxf.status, 200);
  EXPECT_NE(dxf.body.find("CHANNEL"), std::string::npos);
}

}  // namespace
}  // namespace velmor::serve
