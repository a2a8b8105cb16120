#pragma once
// An independent reading of a legacy description text by its field rules, for the tests of the
// writers: I2 in columns 1-2, E12.6 within columns 1-12, free-form values up to the next blank,
// each real converted straight to the nearest 32-bit float. It accepts only what a correct
// writer produces (a decimal point in every real), so it catches a writer that leans on the
// implied decimal place or overruns a field.

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"

namespace velmor::description::testing {

struct LegacyValues {
  int branch_count = 0;
  float a = 0, t = 0;
  std::vector<float> b, l, h;
  float f1_ghz = 0, f2_ghz = 0, step_ghz = 0;
};

// A real with a decimal point and an optional exponent (e, or a bare sign), as a float; nullopt
// for anything else.
inline std::optional<float> read_real(const std::string& field) {
  std::string s;
  for (char c : field) {
    if (c != ' ' && c != '\t') s.push_back(c);
  }
  if (s.find('.') == std::string::npos) return std::nullopt;
  // A bare exponent sign after a digit or the point becomes an 'e' for strtof.
  for (std::size_t k = 1; k < s.size(); ++k) {
    if ((s[k] == '-' || s[k] == '+') && s[k - 1] != 'e' && s[k - 1] != 'E') {
      s.insert(k, 1, 'e');
      break;
    }
  }
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// nullopt when a record is missing, a field is malformed or a line does not end with LF.
inline std::optional<LegacyValues> read_legacy_text(const std::string& text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::size_t next = 0;
  const auto formatted = [&](std::size_t width) -> std::optional<float> {
    if (next >= lines.size()) return std::nullopt;
    const std::string& line = lines[next++];
    if (line.size() > width) return std::nullopt;  // a writer must keep within the field
    return read_real(line);
  };
  const auto free_form = [&]() -> std::optional<float> {
    if (next >= lines.size()) return std::nullopt;
    const std::string& line = lines[next++];
    if (line.find(' ') != std::string::npos) return std::nullopt;
    return read_real(line);
  };
  LegacyValues v;
  if (lines.empty() || lines[0].size() > 2 || lines[0].empty()) return std::nullopt;
  v.branch_count = std::atoi(lines[0].c_str());
  next = 1;
  const auto set = [](float& target, std::optional<float> value) {
    if (value) target = *value;
    return value.has_value();
  };
  if (!set(v.a, formatted(12)) || !set(v.t, formatted(12))) return std::nullopt;
  const int sections = v.branch_count / 2 + 1;
  const int widths = (v.branch_count + 1) / 2;
  for (auto [list, count] : {std::pair{&v.b, sections}, std::pair{&v.l, sections}, std::pair{&v.h, widths}}) {
    for (int i = 0; i < count; ++i) {
      const auto value = free_form();
      if (!value) return std::nullopt;
      list->push_back(*value);
    }
  }
  if (!set(v.f1_ghz, formatted(12)) || !set(v.f2_ghz, formatted(12)) || !set(v.step_ghz, formatted(12))) {
    return std::nullopt;
  }
  if (next != lines.size()) return std::nullopt;
  return v;
}

}  // namespace velmor::description::testing
