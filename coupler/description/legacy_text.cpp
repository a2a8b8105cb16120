#include "coupler/description/legacy_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "coupler/description/decimal_text.hpp"

namespace velmor::description {
namespace {

// Columns of the legacy reader's E12.6 fields; anything beyond them is never looked at.
constexpr std::size_t real_field_width = 12;
// Columns of its I2 field for the branch count.
constexpr std::size_t count_field_width = 2;

DescriptionError value_error(const std::string& key, const std::string& what) {
  return description_error(key + " " + what, key, 0);
}

// The shortest text of a float that still has a decimal point: besides the forms of
// compact_text, ".02286" (no zero before the point), "1.e-5" / "12." (no zero after it) and,
// last, "1.23456789-4", the exponent as a bare signed number, which the legacy reader also takes
// and which is what lets nine significant digits fit twelve columns.
std::string tightest_text(const Decimal& d) {
  std::vector<std::string> candidates = {positional_text(d), scientific_text(d)};
  for (std::size_t k = 0, n = candidates.size(); k < n; ++k) {
    std::string s = candidates[k];
    const std::size_t lead = s.find("0.");
    if (lead == (s[0] == '-' ? 1u : 0u)) s.erase(lead, 1);
    const std::size_t trail = s.find(".0");
    if (trail != std::string::npos && (trail + 2 == s.size() || s[trail + 2] == 'e')) s.erase(trail + 1, 1);
    if (s.find_first_of("0123456789") != std::string::npos) candidates.push_back(s);
  }
  for (std::size_t k = 0, n = candidates.size(); k < n; ++k) {
    std::string s = candidates[k];
    const std::size_t e = s.find('e');
    if (e == std::string::npos) continue;
    if (s[e + 1] == '-') {
      s.erase(e, 1);
    } else {
      s[e] = '+';
    }
    candidates.push_back(s);
  }
  return *std::min_element(candidates.begin(), candidates.end(),
                           [](const std::string& x, const std::string& y) { return x.size() < y.size(); });
}

// The text of one value as the legacy engine stores it, or why it has none. `width` 0: free
// form, no column limit.
Expected<std::string> float_text(double value, const std::string& key, std::size_t width) {
  if (!std::isfinite(value)) return value_error(key, "is not a finite number");
  const float stored = static_cast<float>(value);
  if (!std::isfinite(stored)) return value_error(key, "is beyond the range of a 32-bit float (about 3.4e38)");
  const Decimal d = shortest_decimal(stored);
  std::string text = compact_text(d);
  if (width == 0 || text.size() <= width) return text;
  text = tightest_text(d);
  if (text.size() <= width) return text;
  return value_error(key, "needs " + std::to_string(text.size()) + " characters (" + text +
                              "); the legacy description holds it in " + std::to_string(width) + " columns");
}

}  // namespace

float legacy_ghz(double f_hz) { return static_cast<float>(f_hz * core::ghz_per_hz); }

Expected<std::string> legacy_description_text(const core::Geometry& geometry, const core::Band& band) {
  const int n = geometry.branch_count;
  std::string count = std::to_string(n);
  if (count.size() > count_field_width) {
    return value_error("branches", "= " + count + " does not fit the two columns of the branch count");
  }
  const auto expected_size = [](int count_value) { return static_cast<std::size_t>(std::max(count_value, 0)); };
  const struct {
    const char* name;
    const std::vector<double>& values;
    int count;
    const char* rule;
  } lists[] = {
      {"b", geometry.b, geometry.section_count(), "section_count = N/2 + 1"},
      {"l", geometry.l, geometry.section_count(), "section_count = N/2 + 1"},
      {"h", geometry.h, geometry.width_count(), "width_count = (N + 1)/2"},
  };
  for (const auto& list : lists) {
    if (geometry.section_count() < 1 || list.values.size() != expected_size(list.count)) {
      return value_error(list.name, "holds " + std::to_string(list.values.size()) + " values; " +
                                        std::to_string(n) + " branches need " + list.rule + " = " +
                                        std::to_string(list.count));
    }
  }

  std::string text = count + "\n";
  const auto append = [&text](const Expected<std::string>& line) {
    if (line) text += *line + "\n";
    return line.has_value();
  };
  Expected<std::string> line = float_text(geometry.a, "a", real_field_width);
  if (!append(line)) return line.error();
  line = float_text(geometry.t, "t", real_field_width);
  if (!append(line)) return line.error();
  for (const auto& list : lists) {
    for (std::size_t i = 0; i < list.values.size(); ++i) {
      line = float_text(list.values[i], std::string(list.name) + "[" + std::to_string(i) + "]", 0);
      if (!append(line)) return line.error();
    }
  }
  const struct {
    const char* key;
    double hz;
  } band_values[] = {{"band.start", band.start_hz}, {"band.stop", band.stop_hz}, {"band.step", band.step_hz}};
  for (const auto& value : band_values) {
    // The range is judged on the GHz value in double, so that a value beyond the float range is
    // named as such instead of as an infinity.
    const double ghz = value.hz * core::ghz_per_hz;
    line = std::isfinite(static_cast<float>(ghz)) ? float_text(legacy_ghz(value.hz), value.key, real_field_width)
                                                  : float_text(ghz, value.key, real_field_width);
    if (!append(line)) return line.error();
  }
  return text;
}

}  // namespace velmor::description
