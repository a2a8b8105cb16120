/*
 * Turns a JSON description into the text of a named description, has parse_named_description read
 * that text, and turns a parsed description back into JSON. On the way in, the code here tests
 * JSON types and key names itself; missing keys and the values of well-typed numbers are left to
 * the reader, and the geometry it returns must then pass core::check_line once unfolded. On the
 * way out, numbers pass through decimal text and back to double. The mode count check stands
 * apart: neither conversion calls it.
 */
#include "coupler/serve/description_json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "coupler/converged/converged.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/description/decimal_text.hpp"
#include "coupler/description/legacy_text.hpp"
#include "coupler/description/quantity.hpp"

namespace velmor::serve {
namespace {

using nlohmann::json;

core::Error bad(std::string item, std::string what) {
  return core::Error{core::ErrorCode::invalid_argument, "description: " + what, std::move(item), 0};
}

std::string type_name(const json& v) {
  if (v.is_string()) return std::string("the text ").append(json_value_text(v));
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "null";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "a number";
}

// The keys of an object, each known, or the first that is not.
core::Status only_keys(const json& object, std::initializer_list<const char*> known, const std::string& prefix) {
  // A missing key passes here. The default json object keeps its keys sorted, so of several
  // unknown keys the alphabetically first is reported.
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    std::string list;
    for (const char* k : known) {
      found = found || key == k;
      list += (list.empty() ? "" : ", ") + std::string(k);
    }
    if (!found) {
      const std::string shown = key.size() > 40 ? key.substr(0, 40) + "..." : key;
      // A nested prefix ends in a dot, which is dropped where the object is named: stp with the
      // prefix "band." gives "unknown key band.stp; the keys of band are start, stop, step".
      return bad(prefix + shown, "unknown key " + prefix + shown + "; the keys " +
                                     (prefix.empty() ? std::string("of a description") : std::string("of ").append(prefix, 0, prefix.size() - 1)) +
                                     " are " + list);
    }
  }
  return {};
}

// A JSON number as the named description writes a quantity: "22.86 mm".
core::Expected<std::string> quantity(const json& v, const std::string& key, const char* unit) {
  if (!v.is_number()) {
    return bad(key, key + " must be a number (" + std::string(unit) + "), not " + type_name(v));
  }
  // The quotes make it a string of the text the reader parses. What stands between them comes from
  // a double and a fixed unit, never from the request's own characters.
  return std::string("\"").append(json_number_text(v.get<double>())).append(" ").append(unit).append("\"");
}

core::Expected<std::string> quantity_list(const json& v, const std::string& key, const char* unit) {
  if (!v.is_array()) return bad(key, key + " must be a list of numbers (" + std::string(unit) + "), not " + type_name(v));
  std::string text = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The index counts from 0, so a bad third height step is named b[2]; the first bad element
    // ends the list.
    auto q = quantity(v[i], key + "[" + std::to_string(i) + "]", unit);
    if (!q) return q.error();
    text += (i == 0 ? "" : ", ") + *q;
  }
  // An empty list becomes [] and is left for the reader to judge.
  return text + "]";
}

// A number of JSON read back from a decimal text.
double number_of(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

// Going through the text gives the double nearest to the written decimal; multiplying by 1000
// could leave rounding digits at the end.
double length_mm(double metres) {
  const std::string text = description::length_text(metres);  // "22.86 mm"
  return number_of(text.substr(0, text.find(' ')));
}

namespace {

double mm_of(double metres) { return length_mm(metres); }

double ghz_of(double hz) {
  return number_of(description::compact_text(description::shortest_decimal(description::legacy_ghz(hz))));
}

double shortest(double v) { return number_of(json_number_text(v)); }

// The reader's place is a line of the text made here, which the page never sees.
std::string without_line(const std::string& message) {
  const std::string place = "description, line ";
  if (message.rfind(place, 0) != 0) return message;
  std::size_t i = place.size();
  while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
  if (i == place.size() || message.compare(i, 2, ": ") != 0) return message;
  return "description: " + message.substr(i + 2);
}

}  // namespace

namespace {

// Four significant digits, trailing zeros dropped: 13.6012 / 22.86 gives 0.595.
std::string ratio_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v);
  return text;
}

}  // namespace

core::Status check_mode_counts(const core::LineGeometry& line, double density) {
  converged::EngineOptions options;
  options.density = density;
  if (auto ok = converged::check(line, options); !ok) {
    core::Error e = ok.error();
    if (e.code == core::ErrorCode::limit_exceeded) {
      // The engine's message is kept up to its first colon, or whole if it has none, and the
      // advice after it is replaced. Errors with other codes go back untouched.
      e.message = "the coupler needs " + e.message.substr(0, e.message.find(':')) +
                  " (t / a = " + ratio_text(line.t / line.a) + "): check t, a and the heights";
      e.item = "t";
    }
    return e;
  }
  return {};
}

std::string json_value_text(const json& v) {
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  // The replace handler puts a substitute character for invalid UTF-8, where the default would
  // throw. A text is dumped with its quotes, so the opening one counts towards the 40.
  const std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

std::string json_number_text(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
  return description::compact_text(description::shortest_decimal(v));
}

core::Expected<description::Description> description_from_json(const json& value) {
  if (!value.is_object()) return bad("", "a description must be an object with the keys branches, a, t, b, l, h and band");
  if (auto known = only_keys(value, {"branches", "a", "t", "b", "l", "h", "band", "requirements"}, ""); !known)
    return known.error();
  // Order matters in this text: a key after a table header belongs to that table, so branches, a,
  // t, b, l and h must come before [band].
  std::string text;
  if (value.contains("branches")) {
    const json& n = value["branches"];
    if (!n.is_number()) return bad("branches", std::string("branches must be a whole number from 1 to 11, not ").append(type_name(n)));
    // An integer keeps its exact digits through dump instead of passing through a double. A
    // fraction such as 4.5 is passed on too, for the reader to judge.
    text.append("branches = ").append(n.is_number_integer() ? n.dump() : json_number_text(n.get<double>())).append("\n");
  }
  for (const char* key : {"a", "t"}) {
    if (!value.contains(key)) continue;
    auto q = quantity(value[key], key, "mm");
    if (!q) return q.error();
    text += std::string(key) + " = " + *q + "\n";
  }
  for (const char* key : {"b", "l", "h"}) {
    if (!value.contains(key)) continue;
    auto q = quantity_list(value[key], key, "mm");
    if (!q) return q.error();
    text += std::string(key) + " = " + *q + "\n";
  }
  if (value.contains("band")) {
    const json& band = value["band"];
    if (!band.is_object()) return bad("band", std::string("band must be an object with start, stop and step in GHz, not ").append(type_name(band)));
    if (auto known = only_keys(band, {"start", "stop", "step"}, "band."); !known) return known.error();
    text += "[band]\n";
    for (const char* key : {"start", "stop", "step"}) {
      if (!band.contains(key)) continue;
      auto q = quantity(band[key], "band." + std::string(key), "GHz");
      if (!q) return q.error();
      text += std::string(key) + " = " + *q + "\n";
    }
  } else {
    text += "[band]\n";  // the reader names each missing key of the band
  }
  // A null counts as left out here, while a null band is refused as not an object.
  if (value.contains("requirements") && !value["requirements"].is_null()) {
    const json& r = value["requirements"];
    if (!r.is_object()) return bad("requirements", std::string("requirements must be an object, not ").append(type_name(r)));
    if (auto known = only_keys(r, {"coupling", "balance", "return_loss", "isolation", "band"}, "requirements."); !known)
      return known.error();
    text += "[requirements]\n";
    for (const char* key : {"coupling", "balance", "return_loss", "isolation"}) {
      if (!r.contains(key)) continue;
      auto q = quantity(r[key], "requirements." + std::string(key), "dB");
      if (!q) return q.error();
      text += std::string(key) + " = " + *q + "\n";
    }
    if (r.contains("band")) {
      // This band sits under [requirements], so it does not clash with the [band] table. The
      // number of its elements is not tested here.
      auto q = quantity_list(r["band"], "requirements.band", "GHz");
      if (!q) return q.error();
      text += "band = " + *q + "\n";
    }
  }
  auto read = description::parse_named_description(text, "description");
  if (!read) {
    core::Error e = read.error();
    e.message = without_line(e.message);
    // The line number counts lines of the generated text, so it is cleared along with its mention
    // in the message.
    e.line = 0;
    return e;
  }
  // The unfolded line serves for the check alone; the caller gets the description as read.
  if (auto line = core::check_line(core::unfold(read->geometry)); !line) return line.error();
  return read;
}

json description_to_json(const description::Description& d) {
  json j;
  const core::Geometry& g = d.geometry;
  j["branches"] = g.branch_count;
  j["a"] = mm_of(g.a);
  j["t"] = mm_of(g.t);
  for (const char* key : {"b", "l", "h"}) {
    const auto& values = key[0] == 'b' ? g.b : key[0] == 'l' ? g.l : g.h;
    // Starting from an explicit array keeps an empty vector as [] instead of null.
    json list = json::array();
    for (double v : values) list.push_back(mm_of(v));
    j[key] = list;
  }
  j["band"] = {{"start", ghz_of(d.band.start_hz)}, {"stop", ghz_of(d.band.stop_hz)}, {"step", ghz_of(d.band.step_hz)}};
  if (d.requirements) {
    const auto& r = *d.requirements;
    // nlohmann reads a braced list as an object when each element is a pair starting with a
    // string; the two plain numbers of the inner band therefore become an array, the form
    // description_from_json takes.
    j["requirements"] = {{"coupling", shortest(r.coupling_db)},
                         {"balance", shortest(r.balance_db)},
                         {"return_loss", shortest(r.return_loss_db)},
                         {"isolation", shortest(r.isolation_db)},
                         {"band", {ghz_of(r.band_start_hz), ghz_of(r.band_stop_hz)}}};
  }
  return j;
}

}  // namespace velmor::serve
