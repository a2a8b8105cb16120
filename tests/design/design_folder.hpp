#pragma once
// Reading back what a design wrote, without the design code: the legacy description by its
// record layout (one value per line) and the figures of design.txt by their labels.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"

namespace velmor::design::testing {

struct WrittenDescription {
  core::Geometry geometry;
  core::Band band;  // Hz
};

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// N (columns 1-2), a, t, section_count heights, section_count lengths, width_count widths, then
// f1, f2 and the step in GHz; every value as the decimal the file holds.
inline WrittenDescription read_written_description(const std::filesystem::path& path) {
  std::istringstream in(file_text(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  WrittenDescription d;
  std::size_t next = 0;
  auto value = [&] { return std::stod(lines.at(next++)); };
  d.geometry.branch_count = std::stoi(lines.at(next++).substr(0, 2));
  d.geometry.a = value();
  d.geometry.t = value();
  for (int k = 0; k < d.geometry.section_count(); ++k) d.geometry.b.push_back(value());
  for (int k = 0; k < d.geometry.section_count(); ++k) d.geometry.l.push_back(value());
  for (int j = 0; j < d.geometry.width_count(); ++j) d.geometry.h.push_back(value());
  d.band.start_hz = value() * 1e9;
  d.band.stop_hz = value() * 1e9;
  d.band.step_hz = value() * 1e9;
  EXPECT_EQ(next, lines.size()) << "nothing follows the last record";
  return d;
}

// The first number after "label:" on a line of the report; NaN when the label is missing.
inline double report_figure(const std::string& report, const std::string& label) {
  const std::size_t at = report.find("  " + label + ":");
  if (at == std::string::npos) return std::nan("");
  double v = std::nan("");
  std::sscanf(report.c_str() + at + label.size() + 3, "%lf", &v);
  return v;
}

// The second number on that line ("coupling: 2.95 ... 3.08 dB").
inline double report_second_figure(const std::string& report, const std::string& label) {
  const std::size_t at = report.find("  " + label + ":");
  if (at == std::string::npos) return std::nan("");
  double first = 0.0, second = std::nan("");
  std::sscanf(report.c_str() + at + label.size() + 3, "%lf ... %lf", &first, &second);
  return second;
}

}  // namespace velmor::design::testing
