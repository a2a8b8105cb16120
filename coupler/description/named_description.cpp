/*
 * Reads a coupler description from TOML text into a geometry and a band, and writes the same
 * format back. Reading parses the whole text first, then refuses unknown keys, then takes the
 * branch count, on which the expected list lengths depend, then the lengths and last the band. The
 * first failure ends the work and is returned with its key and, where known, its line; a TOML
 * syntax exception is turned into such an error too. Writing applies the same branch limits and
 * list lengths, so both directions share the Key records for names and remarks.
 */
#include "coupler/description/named_description.hpp"

#include <cmath>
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

// The keys only_known_keys accepts, in the order its message lists them. A new key has to be added
// here as well as read below, or every description that uses it is refused as having an unknown
// key.
constexpr const Key* top_keys[] = {&key_branches, &key_a, &key_t, &key_b, &key_l, &key_h, &key_band};
constexpr const Key* band_keys[] = {&key_start, &key_stop, &key_step};

int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Looks values up in a parsed table and turns each failure into an error that names the source. It
// keeps nothing but that name, so its methods can be called on the top table and on [band] alike;
// the caller keeps the order.
class Reader {
 public:
  explicit Reader(std::string_view source_name) : source_(source_name.empty() ? "description" : source_name) {}

  DescriptionError error(const std::string& key, int line, const std::string& what) const {
    std::string place = source_;
    if (line > 0) place += ", line " + std::to_string(line);
    return description_error(place + ": " + what, key, line);
  }

  // An absent key has no node to take a line from, so the caller passes the line of the table that
  // lacks it, or 0 for the top level.
  DescriptionError missing(const Key& key, const std::string& dotted, int line) const {
    return error(dotted, line, "missing key " + dotted + " (" + key.holds + "); add a line such as " + key.example);
  }

  // Keys the format does not know: most often a misspelt one, which would otherwise be ignored.
  Expected<bool> only_known_keys(const toml::table& table, std::span<const Key* const> known,
                                 const std::string& prefix) const {
    // A toml::table iterates in sorted key order, so with several unknown keys the one reported is
    // the first by name, not the first in the file.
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
                         (prefix.empty() ? "are " : "of [band] are ") + list);
      }
    }
    return true;
  }

  Expected<int> branch_count(const toml::table& table) const {
    const toml::node* node = table.get(key_branches.name);
    if (node == nullptr) return missing(key_branches, key_branches.name, 0);
    // as_integer gives null for any other TOML type, so both 4.0 and "4" are refused here rather
    // than converted.
    const auto* value = node->as_integer();
    if (value == nullptr) {
      return error(key_branches.name, line_of(*node),
                   "branches must be a whole number without quotes, such as " + std::string(key_branches.example));
    }
    // TOML integers have 64 bits. The range is checked before narrowing to int, since 4294967300
    // could otherwise pass as 4.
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
      // The parser sees just the quoted text and knows neither key nor line, so its message is
      // wrapped with both here.
      if (!value) return error(dotted, line_of(node), dotted + ": " + value.error().message);
      return *value;
    }
    if (node.is_number()) {
      const std::string shown = node.is_integer() ? std::to_string(node.as_integer()->get())
                                                  : compact_text(shortest_decimal(node.as_floating_point()->get()));
      return error(dotted, line_of(node),
                   dotted + " = " + shown + " has no unit; write the number and its unit in quotes, as in " +
                       key.example);
    }
    return error(dotted, line_of(node), dotted + " must be a quantity in quotes, as in " + std::string(key.example));
  }

  // The table is searched with the bare name, while messages use the dotted one: "start" is looked
  // up inside [band] but reported as "band.start".
  template <class Parse>
  Expected<double> scalar(const toml::table& table, const Key& key, const std::string& prefix, int table_line,
                          Parse parse) const {
    const std::string dotted = prefix + key.name;
    const toml::node* node = table.get(key.name);
    if (node == nullptr) return missing(key, dotted, table_line);
    return quantity(*node, dotted, key, parse);
  }

  // Reads a list of lengths whose size must equal count, which the caller derives from the branch
  // count. The size is judged before any element, so a wrong count is reported ahead of a bad
  // value. Elements are named from 0: the third height is "b[2]".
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
  // Unknown keys are looked for before missing ones, so a misspelt "branches" is reported as it
  // was written instead of as a missing "branches".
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

  // Both counts come from branch_count, which must therefore be set by now: 4 branches need 3
  // sections and 2 widths, 5 branches need 3 and 3.
  const int sections = d.geometry.section_count();
  auto b = reader.list(table, key_b, sections, "N/2 + 1 heights are needed, section_count");
  if (!b) return b.error();
  // The results of list are left non-const so that the vector can be moved out instead of copied.
  d.geometry.b = std::move(b).value();
  auto l = reader.list(table, key_l, sections, "N/2 + 1 lengths are needed, section_count");
  if (!l) return l.error();
  d.geometry.l = std::move(l).value();
  auto h = reader.list(table, key_h, d.geometry.width_count(), "(N + 1)/2 widths are needed, width_count");
  if (!h) return h.error();
  d.geometry.h = std::move(h).value();

  const toml::node* band_node = table.get(key_band.name);
  if (band_node == nullptr) return reader.missing(key_band, key_band.name, 0);
  // An inline table, band = { ... }, passes this test as well as a [band] header; a plain value or
  // an array does not.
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
  return d;
}

Expected<Description> read_named_description(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error{core::ErrorCode::not_found, path.string() + ": cannot be opened for reading", "", 0};
  std::ostringstream text;
  // An empty file leaves the text empty, which parses as an empty table and ends as a missing
  // "branches" key.
  text << in.rdbuf();
  if (in.bad()) return core::Error{core::ErrorCode::io_failure, path.string() + ": cannot be read", "", 0};
  return parse_named_description(text.str(), path.string());
}

// Builds the text in a local stream, so a failure part of the way through returns the error alone
// and no partial description. Quantities are written in quotes because the reader refuses bare
// numbers.
Expected<std::string> named_description_text(const core::Geometry& g, const core::Band& band) {
  // There is no file to point at, so the line is 0 and the message starts with the key itself, as
  // in "b[2] is not a finite number".
  const auto refuse = [](const std::string& key, const std::string& what) {
    return description_error(key + " " + what, key, 0);
  };
  if (g.branch_count < 1 || g.branch_count > core::max_branches) {
    return refuse("branches", "= " + std::to_string(g.branch_count) + ": a coupler has 1 to 11 branch guides");
  }
  // Two steps, because a value such as 1e39 is finite as a double but too large for a 32-bit
  // float.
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
  // The values are held by reference and the counts follow from the branch count, so the size test
  // below must come before the elements are written. The remark depends on parity: 4 branches have
  // a section at the centre, 5 have a branch there.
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
  // The header has to follow all the top-level keys, since TOML assigns every key after [band] to
  // that table.
  out << "\n[band]\n";
  for (auto [key, value] :
       {std::pair{&key_start, band.start_hz}, std::pair{&key_stop, band.stop_hz}, std::pair{&key_step, band.step_hz}}) {
    const std::string dotted = std::string("band.") + key->name;
    if (!std::isfinite(value)) return refuse(dotted, "is not a finite number");
    // The range is judged in GHz, so check is not used here: it would refuse 5e38 Hz, which is
    // only 5e29 GHz and fits a float.
    if (!std::isfinite(static_cast<float>(value / core::hz_per_ghz))) {
      return refuse(dotted, "is beyond the range of a 32-bit float in GHz");
    }
    out << key->name << " = \"" << frequency_text(value) << "\"  # " << key->holds << "\n";
  }
  return out.str();
}

}  // namespace velmor::description
