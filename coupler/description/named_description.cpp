#include "coupler/description/named_description.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "coupler/description/decimal_text.hpp"
#include "coupler/description/quantity.hpp"

namespace velmor::description {
namespace {

struct Key {
  const char* name;
  const char* holds;    // for messages and for the remarks of the writer
  const char* example;  // a correct line
};

constexpr Key key_branches{"branches", "number of branch guides of the whole coupler, 1 to 11", "branches = 4"};
constexpr Key key_a{"a", "common width of every guide (the broad wall)", "a = \"22.86 mm\""};
constexpr Key key_t{"t", "outer broad wall of a main guide to the plane S1", "t = \"9.925 mm\""};
constexpr Key key_b{"b", "heights of the main-line sections, port guide first", "b = [\"7 mm\", \"6 mm\", \"6 mm\"]"};
constexpr Key key_l{"l", "lengths of the main-line sections", "l = [\"10 mm\", \"11 mm\", \"11.5 mm\"]"};
constexpr Key key_h{"h", "widths of the branches, from the port inwards", "h = [\"3 mm\", \"4.5 mm\"]"};
constexpr Key key_band{"band", "the frequency sweep", "[band]"};
constexpr Key key_start{"start", "first frequency of the sweep", "start = \"8.2 GHz\""};
constexpr Key key_stop{"stop", "last frequency of the sweep", "stop = \"12.4 GHz\""};
constexpr Key key_step{"step", "frequency step", "step = \"100 MHz\""};

constexpr Key key_requirements{"requirements", "what the coupler is meant to meet", "[requirements]"};
constexpr Key key_coupling{"coupling", "coupling over the band, -20 log10 |S14|", "coupling = \"3 dB\""};
constexpr Key key_balance{"balance", "allowed deviation of the coupling from its target", "balance = \"0.5 dB\""};
constexpr Key key_return_loss{"return_loss", "least return loss over the band", "return_loss = \"20 dB\""};
constexpr Key key_isolation{"isolation", "least isolation over the band", "isolation = \"20 dB\""};
constexpr Key key_required_band{"band", "first and last frequency of the band the requirements hold over",
                                "band = [\"8.6 GHz\", \"11.4 GHz\"]"};

constexpr const Key* top_keys[] = {&key_branches, &key_a, &key_t, &key_b, &key_l, &key_h, &key_band,
                                   &key_requirements};
constexpr const Key* band_keys[] = {&key_start, &key_stop, &key_step};
constexpr const Key* requirement_keys[] = {&key_coupling, &key_balance, &key_return_loss, &key_isolation,
                                           &key_required_band};

// A level in decibels: a number and the unit dB ("20 dB", "0.5dB").
Expected<double> parse_decibels(std::string_view text) {
  const std::string s(text);
  const std::size_t unit = s.rfind("dB");
  const auto wrong = [&] {
    return DescriptionError{core::ErrorCode::invalid_argument, "'" + s + "' is not a level in dB; write a number and the unit dB, as in \"20 dB\"", "", 0};
  };
  if (unit == std::string::npos || unit + 2 != s.size()) return wrong();
  std::string number = s.substr(0, unit);
  while (!number.empty() && number.back() == ' ') number.pop_back();
  if (number.empty()) return wrong();
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(v)) return wrong();
  return v;
}

// A number as the user wrote it in TOML: nan and inf as TOML spells them.
std::string number_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return compact_text(shortest_decimal(v));
}

int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

class Reader {
 public:
  explicit Reader(std::string_view source_name) : source_(source_name.empty() ? "description" : source_name) {}

  DescriptionError error(const std::string& key, int line, const std::string& what,
                         core::ErrorCode code = core::ErrorCode::invalid_argument) const {
    std::string place = source_;
    if (line > 0) place += ", line " + std::to_string(line);
    return DescriptionError{code, place + ": " + what, key, line};
  }

  DescriptionError missing(const Key& key, const std::string& dotted, int line) const {
    return error(dotted, line, "missing key " + dotted + " (" + key.holds + "); add a line such as " + key.example);
  }

  // Keys the format does not know: most often a misspelt one, which would otherwise be ignored.
  Expected<bool> only_known_keys(const toml::table& table, std::span<const Key* const> known,
                                 const std::string& prefix) const {
    for (auto&& [name, node] : table) {
      bool found = false;
      std::string list;
      for (const Key* k : known) {
        found = found || name.str() == k->name;
        list += (list.empty() ? "" : ", ") + std::string(k->name);
      }
      if (!found) {
        return error(prefix + std::string(name.str()), line_of(node),
                     "unknown key " + prefix + std::string(name.str()) + "; the keys " +
                         (prefix.empty() ? "are " : "of [" + prefix.substr(0, prefix.size() - 1) + "] are ") +
                         list);
      }
    }
    return true;
  }

  Expected<int> branch_count(const toml::table& table) const {
    const toml::node* node = table.get(key_branches.name);
    if (node == nullptr) return missing(key_branches, key_branches.name, 0);
    const auto* value = node->as_integer();
    if (value == nullptr) {
      return error(key_branches.name, line_of(*node),
                   "branches must be a whole number without quotes, such as " + std::string(key_branches.example));
    }
    const long long n = value->get();
    if (n < 1 || n > core::max_branches) {
      return error(key_branches.name, line_of(*node),
                   "branches = " + std::to_string(n) + ": a coupler has 1 to 11 branch guides");
    }
    return static_cast<int>(n);
  }

  // One quantity: a string holding a number and its unit.
  template <class Parse>
  Expected<double> quantity(const toml::node& node, const std::string& dotted, const Key& key, Parse parse) const {
    if (const auto* text = node.as_string()) {
      const auto value = parse(text->get());
      if (!value) return error(dotted, line_of(node), dotted + ": " + value.error().message);
      return *value;
    }
    if (node.is_number()) {
      const std::string shown = node.is_integer() ? std::to_string(node.as_integer()->get())
                                                  : number_text(node.as_floating_point()->get());
      return error(dotted, line_of(node),
                   dotted + " = " + shown + " has no unit; write the number and its unit in quotes, as in " +
                       key.example);
    }
    return error(dotted, line_of(node), dotted + " must be a quantity in quotes, as in " + std::string(key.example));
  }

  template <class Parse>
  Expected<double> scalar(const toml::table& table, const Key& key, const std::string& prefix, int table_line,
                          Parse parse) const {
    const std::string dotted = prefix + key.name;
    const toml::node* node = table.get(key.name);
    if (node == nullptr) return missing(key, dotted, table_line);
    return quantity(*node, dotted, key, parse);
  }

  // The optional table [requirements]: every key of it, levels above 0 dB (the balance may be
  // 0), the band as two frequencies in ascending order.
  Expected<DescriptionRequirements> requirements(const toml::node& node) const {
    const auto* table = node.as_table();
    if (table == nullptr) {
      return error("requirements", line_of(node),
                   "requirements must be a table: a line [requirements] followed by coupling, balance, "
                   "return_loss, isolation and band");
    }
    if (auto known = only_known_keys(*table, requirement_keys, "requirements."); !known) return known.error();
    const int line = line_of(*table);
    DescriptionRequirements r;
    const struct {
      const Key* key;
      double* value;
      bool zero_allowed;
    } levels[] = {{&key_coupling, &r.coupling_db, false},
                  {&key_balance, &r.balance_db, true},
                  {&key_return_loss, &r.return_loss_db, false},
                  {&key_isolation, &r.isolation_db, false}};
    for (const auto& level : levels) {
      const std::string dotted = std::string("requirements.") + level.key->name;
      const auto v = scalar(*table, *level.key, "requirements.", line, parse_decibels);
      if (!v) return v.error();
      if (level.zero_allowed ? !(*v >= 0.0) : !(*v > 0.0)) {
        const toml::node* at = table->get(level.key->name);
        return error(dotted, line_of(*at),
                     dotted + " must be " + (level.zero_allowed ? "0 dB or more" : "above 0 dB") + ", as in " +
                         level.key->example);
      }
      *level.value = *v;
    }
    const toml::node* band = table->get(key_required_band.name);
    const std::string dotted = "requirements.band";
    if (band == nullptr) return missing(key_required_band, dotted, line);
    const auto* pair = band->as_array();
    if (pair == nullptr || pair->size() != 2) {
      return error(dotted, line_of(*band), dotted + " must be a list of two frequencies, as in " + key_required_band.example);
    }
    double ends[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
      const auto f = quantity((*pair)[i], dotted + "[" + std::to_string(i) + "]", key_required_band, parse_frequency);
      if (!f) return f.error();
      ends[i] = *f;
    }
    if (!(ends[0] > 0.0) || !(ends[1] > ends[0])) {
      char shown[96];
      std::snprintf(shown, sizeof shown, " starts at %.6g GHz and stops at %.6g GHz", ends[0] * 1e-9, ends[1] * 1e-9);
      return error(dotted, line_of(*band),
                   dotted + shown + "; it needs 0 < start < stop, as in " + key_required_band.example);
    }
    r.band_start_hz = ends[0];
    r.band_stop_hz = ends[1];
    return r;
  }

  Expected<std::vector<double>> list(const toml::table& table, const Key& key, int count, const char* rule) const {
    const toml::node* node = table.get(key.name);
    if (node == nullptr) return missing(key, key.name, 0);
    const auto* array = node->as_array();
    if (array == nullptr) {
      return error(key.name, line_of(*node),
                   std::string(key.name) + " must be a list of quantities, as in " + key.example);
    }
    if (static_cast<int>(array->size()) != count) {
      return error(key.name, line_of(*node),
                   std::string(key.name) + " holds " + std::to_string(array->size()) + " values; " + rule + " = " +
                       std::to_string(count) + " for the branch count given (" + key.holds + ")");
    }
    std::vector<double> values;
    for (std::size_t i = 0; i < array->size(); ++i) {
      const std::string dotted = std::string(key.name) + "[" + std::to_string(i) + "]";
      const auto value = quantity((*array)[i], dotted, key, parse_length);
      if (!value) return value.error();
      values.push_back(*value);
    }
    return values;
  }

 private:
  std::string source_;
};

}  // namespace

Expected<Description> parse_named_description(std::string_view text, std::string_view source_name) {
  const Reader reader(source_name);
  toml::table table;
  try {
    table = toml::parse(text, std::string(source_name));
  } catch (const toml::parse_error& e) {
    return reader.error("", static_cast<int>(e.source().begin.line),
                        "not a valid TOML file: " + std::string(e.description()));
  }
  if (auto known = reader.only_known_keys(table, top_keys, ""); !known) return known.error();

  Description d;
  const auto n = reader.branch_count(table);
  if (!n) return n.error();
  d.geometry.branch_count = *n;

  const auto a = reader.scalar(table, key_a, "", 0, parse_length);
  if (!a) return a.error();
  d.geometry.a = *a;
  const auto t = reader.scalar(table, key_t, "", 0, parse_length);
  if (!t) return t.error();
  d.geometry.t = *t;

  const int sections = d.geometry.section_count();
  auto b = reader.list(table, key_b, sections, "N/2 + 1 heights are needed, section_count");
  if (!b) return b.error();
  d.geometry.b = std::move(b).value();
  auto l = reader.list(table, key_l, sections, "N/2 + 1 lengths are needed, section_count");
  if (!l) return l.error();
  d.geometry.l = std::move(l).value();
  auto h = reader.list(table, key_h, d.geometry.width_count(), "(N + 1)/2 widths are needed, width_count");
  if (!h) return h.error();
  d.geometry.h = std::move(h).value();

  const toml::node* band_node = table.get(key_band.name);
  if (band_node == nullptr) return reader.missing(key_band, key_band.name, 0);
  const auto* band = band_node->as_table();
  if (band == nullptr) {
    return reader.error("band", line_of(*band_node),
                        "band must be a table: a line [band] followed by start, stop and step");
  }
  if (auto known = reader.only_known_keys(*band, band_keys, "band."); !known) return known.error();
  const int band_line = line_of(*band);
  const auto start = reader.scalar(*band, key_start, "band.", band_line, parse_frequency);
  if (!start) return start.error();
  const auto stop = reader.scalar(*band, key_stop, "band.", band_line, parse_frequency);
  if (!stop) return stop.error();
  const auto step = reader.scalar(*band, key_step, "band.", band_line, parse_frequency);
  if (!step) return step.error();
  d.band = {*start, *stop, *step};
  const auto line_of_key = [&](const Key& key) { return line_of(*band->get(key.name)); };
  // The values as the user wrote them: a float in Hz need not print back as its decimal.
  const auto written = [&](const Key& key) {
    const std::string_view text = band->get(key.name)->as_string()->get();
    return std::string(text.substr(0, 80)) + (text.size() > 80 ? "..." : "");
  };
  if (!(d.band.step_hz > 0.0)) {
    return reader.error("band.step", line_of_key(key_step),
                        "band.step = " + written(key_step) + ": the step must be above 0, as in " + key_step.example);
  }
  if (d.band.start_hz > d.band.stop_hz) {
    return reader.error("band.start", line_of_key(key_start),
                        "band.start = " + written(key_start) + " is above band.stop = " + written(key_stop) +
                            "; the sweep runs from start up to stop: swap them");
  }
  if (const double points = core::band_point_count(d.band); points > static_cast<double>(core::max_grid_points)) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "band.step = %s gives %.0f points from band.start to band.stop, beyond the limit of %zu; take a "
                  "larger step",
                  written(key_step).c_str(), points, core::max_grid_points);
    return reader.error("band.step", line_of_key(key_step), text, core::ErrorCode::limit_exceeded);
  }

  if (const toml::node* node = table.get(key_requirements.name)) {
    auto requirements = reader.requirements(*node);
    if (!requirements) return requirements.error();
    d.requirements = *requirements;
  }
  return d;
}

Expected<Description> read_named_description(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return DescriptionError{core::ErrorCode::not_found, path.string() + ": cannot be opened for reading", "", 0};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return DescriptionError{core::ErrorCode::io_failure, path.string() + ": cannot be read", "", 0};
  return parse_named_description(text.str(), path.string());
}

Expected<std::string> named_description_text(const core::Geometry& g, const core::Band& band) {
  const auto refuse = [](const std::string& key, const std::string& what) {
    return DescriptionError{core::ErrorCode::invalid_argument, key + " " + what, key, 0};
  };
  if (g.branch_count < 1 || g.branch_count > core::max_branches) {
    return refuse("branches", "= " + std::to_string(g.branch_count) + ": a coupler has 1 to 11 branch guides");
  }
  const auto check = [&](const std::string& key, double v) -> Expected<bool> {
    if (!std::isfinite(v)) return refuse(key, "is not a finite number");
    if (!std::isfinite(static_cast<float>(v))) return refuse(key, "is beyond the range of a 32-bit float");
    return true;
  };
  std::ostringstream out;
  out << "# Coupler description: one quarter of the E-plane section, from the port inwards.\n";
  out << "branches = " << g.branch_count << "  # " << key_branches.holds << "\n";
  for (auto [key, value] : {std::pair{&key_a, g.a}, std::pair{&key_t, g.t}}) {
    if (auto ok = check(key->name, value); !ok) return ok.error();
    out << key->name << " = \"" << length_text(value) << "\"  # " << key->holds << "\n";
  }
  const struct {
    const Key* key;
    const std::vector<double>& values;
    int count;
    const char* remark;
  } lists[] = {
      {&key_b, g.b, g.section_count(), "N/2 + 1"},
      {&key_l, g.l, g.section_count(),
       g.branch_count % 2 == 0 ? "N/2 + 1; the last is the whole centre section"
                               : "N/2 + 1; the last is each piece beside the centre branch"},
      {&key_h, g.h, g.width_count(),
       g.branch_count % 2 == 0 ? "(N + 1)/2" : "(N + 1)/2; the last is the whole centre branch"},
  };
  for (const auto& list : lists) {
    if (static_cast<int>(list.values.size()) != list.count) {
      return refuse(list.key->name, "holds " + std::to_string(list.values.size()) + " values; " +
                                        std::to_string(g.branch_count) + " branches need " +
                                        std::to_string(list.count));
    }
    out << list.key->name << " = [";
    for (std::size_t i = 0; i < list.values.size(); ++i) {
      const std::string dotted = std::string(list.key->name) + "[" + std::to_string(i) + "]";
      if (auto ok = check(dotted, list.values[i]); !ok) return ok.error();
      out << (i ? ", " : "") << '"' << length_text(list.values[i]) << '"';
    }
    out << "]  # " << list.key->holds << ": " << list.remark << "\n";
  }
  out << "\n[band]\n";
  for (auto [key, value] :
       {std::pair{&key_start, band.start_hz}, std::pair{&key_stop, band.stop_hz}, std::pair{&key_step, band.step_hz}}) {
    const std::string dotted = std::string("band.") + key->name;
    if (!std::isfinite(value)) return refuse(dotted, "is not a finite number");
    if (!std::isfinite(static_cast<float>(value / core::hz_per_ghz))) {
      return refuse(dotted, "is beyond the range of a 32-bit float in GHz");
    }
    out << key->name << " = \"" << frequency_text(value) << "\"  # " << key->holds << "\n";
  }
  if (!(band.step_hz > 0.0)) return refuse("band.step", "must be above 0");
  if (band.start_hz > band.stop_hz) return refuse("band.start", "is above band.stop");
  if (core::band_point_count(band) > static_cast<double>(core::max_grid_points)) {
    return refuse("band.step", "gives more points than the limit of " + std::to_string(core::max_grid_points));
  }
  return out.str();
}

Expected<std::string> requirements_table_text(const DescriptionRequirements& r) {
  std::ostringstream out;
  out << "\n[requirements]\n";
  const struct {
    const Key* key;
    double value;
    bool zero_allowed;
  } levels[] = {{&key_coupling, r.coupling_db, false},
                {&key_balance, r.balance_db, true},
                {&key_return_loss, r.return_loss_db, false},
                {&key_isolation, r.isolation_db, false}};
  for (const auto& level : levels) {
    const std::string dotted = std::string("requirements.") + level.key->name;
    if (!std::isfinite(level.value) || (level.zero_allowed ? !(level.value >= 0.0) : !(level.value > 0.0)))
      return DescriptionError{core::ErrorCode::invalid_argument, dotted + " must be a finite level above 0 dB", dotted, 0};
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", level.value);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    out << level.key->name << " = \"" << s << " dB\"  # " << level.key->holds << "\n";
  }
  if (!std::isfinite(r.band_stop_hz) || !(r.band_start_hz > 0.0) || !(r.band_stop_hz > r.band_start_hz))
    return DescriptionError{core::ErrorCode::invalid_argument, "requirements.band needs 0 < start < stop", "requirements.band", 0};
  out << key_required_band.name << " = [\"" << frequency_text(r.band_start_hz) << "\", \""
      << frequency_text(r.band_stop_hz) << "\"]  # " << key_required_band.holds << "\n";
  return out.str();
}

}  // namespace velmor::description
