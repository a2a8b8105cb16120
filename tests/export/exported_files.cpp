/*
 * Turns the bytes of a run's outputs into values that tests can compare. The line-based readers
 * start from split_lines, so CR LF and LF input read alike, while plot_traces searches the SVG
 * text with regular expressions. Numeric fields go through number(), which throws on leftover
 * text; read_csv keeps its cells as text and leaves conversion to its callers. The Touchstone
 * reader throws on an unexpected layout, whereas the record reader skips lines of another length,
 * so a lost record shows only in the count.
 */
#include "tests/export/exported_files.hpp"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace velmor::testing {
namespace {

std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(bytes);
  while (std::getline(in, line)) {
    // A CR left in place would make a 79-character record 80 long and would stick to the last cell
    // of a CSV row.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

double number(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use: an end at the start means no number at all,
  // an end before the terminator means trailing text, as in "1.5x".
  if (end == text.c_str() || *end != '\0') throw std::runtime_error("not a number: '" + text + "'");
  return v;
}

// A field such as "-.1930E+02": value and half a unit of the last of its `digits` digits.
PrintedValue printed(const std::string& field, int digits) {
  const std::string t = tokens(field).at(0);
  const std::size_t e = t.find('E');
  if (e == std::string::npos) throw std::runtime_error("no exponent in '" + field + "'");
  const int exponent = std::atoi(t.c_str() + e + 1);
  // For "-.1930E+02" with 4 digits the value is -19.30, its last digit counts 10^(2-4) = 0.01, and
  // the half unit is 0.005.
  return {number(t), 0.5 * std::pow(10.0, exponent - digits)};
}

Cartesian from_pair(const std::string& format, double a, double b) {
  const double radians = b * M_PI / 180.0;
  if (format == "RI") return {a, b};
  // Any format other than RI and DB is read as magnitude and angle; in DB, -20 gives a modulus of
  // 0.1.
  const double m = format == "DB" ? std::pow(10.0, a / 20.0) : a;
  return {m * std::cos(radians), m * std::sin(radians)};
}

}  // namespace

std::vector<DataRecord> read_data_records(const std::string& bytes) {
  const std::vector<std::string> lines = split_lines(bytes);
  std::size_t i = 0;
  while (i < lines.size() && lines[i].find("freq.(GHz)") == std::string::npos) ++i;
  std::vector<DataRecord> records;
  // Without a column header i is already past the end, so the result is empty rather than an
  // error.
  for (i += 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.size() != 79) continue;  // the blank line after the header
    DataRecord r;
    // Fields are cut by column, not by blanks: magnitudes start at 1, 12, 23 and 34, phases at 45
    // and 56, and the frequency fills 67 to 78.
    for (std::size_t k = 0; k < 4; ++k) r.magnitudes[k] = printed(l.substr(1 + 11 * k, 10), 4);
    for (std::size_t k = 0; k < 2; ++k) r.phases[k] = printed(l.substr(45 + 11 * k, 10), 4);
    r.f_ghz = printed(l.substr(67, 12), 6);
    records.push_back(r);
  }
  return records;
}

TouchstoneFile read_touchstone(const std::string& bytes) {
  TouchstoneFile file;
  std::string format;
  bool marked = false;
  std::vector<std::vector<std::string>> block;
  int line_number = 0;
  for (const std::string& raw : split_lines(bytes)) {
    ++line_number;
    const std::size_t bang = raw.find('!');
    const std::string comment = bang == std::string::npos ? "" : raw.substr(bang + 1);
    const std::string content = raw.substr(0, bang);
    if (tokens(content).empty()) {
      if (file.option_line.empty()) {
        file.header_comments.push_back(comment);
      } else if (comment.find("interpolated") != std::string::npos) {
        marked = true;
      }
      continue;
    }
    if (content[0] == '#') {
      if (!file.option_line.empty()) throw std::runtime_error("a second option line");
      file.option_line = raw;
      // In an option line such as "# GHz S MA R 50" the format is the fourth token, counting the
      // "#".
      format = tokens(content).at(3);
      continue;
    }
    if (file.option_line.empty()) throw std::runtime_error("data before the option line");
    const std::vector<std::string> t = tokens(content);
    // The first line of a point carries the frequency before its four pairs, hence 9 numbers; the
    // other three lines hold pairs alone.
    const std::size_t expected = block.empty() ? 9 : 8;
    if (t.size() != expected) {
      throw std::runtime_error("line " + std::to_string(line_number) + " holds " + std::to_string(t.size()) +
                               " numbers, not " + std::to_string(expected));
    }
    block.push_back(t);
    if (block.size() < 4) continue;
    TouchstonePoint p;
    p.f_ghz = number(block[0][0]);
    p.marked_interpolated = marked;
    for (std::size_t row = 0; row < 4; ++row) {
      const std::size_t first = row == 0 ? 1 : 0;
      for (std::size_t col = 0; col < 4; ++col) {
        const std::string& a = block[row][first + 2 * col];
        const std::string& b = block[row][first + 2 * col + 1];
        p.s[row][col] = from_pair(format, number(a), number(b));
        p.text[row][col] = a + " " + b;
      }
    }
    file.points.push_back(p);
    block.clear();
    // The mark belongs to one point only; left set, it would spread to all later ones.
    marked = false;
  }
  if (!block.empty()) throw std::runtime_error("the last frequency has fewer than four lines");
  return file;
}

CsvFile read_csv(const std::string& bytes) {
  CsvFile csv;
  const std::vector<std::string> lines = split_lines(bytes);
  if (lines.empty()) return csv;
  csv.header = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(lines[i]);
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    if (!lines[i].empty() && lines[i].back() == ',') cells.emplace_back();  // an empty last field
    csv.rows.push_back(cells);
  }
  return csv;
}

std::map<std::string, std::vector<std::array<double, 2>>> plot_traces(const std::string& svg) {
  std::map<std::string, std::vector<std::array<double, 2>>> traces;
  // data-trace has to come before points within the tag, or the polyline is not found.
  const std::regex polyline(R"re(<polyline\b[^>]*\bdata-trace="([^"]+)"[^>]*\bpoints="([^"]*)")re");
  const std::regex vertex(R"((-?[0-9.]+),(-?[0-9.]+))");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), polyline); it != std::sregex_iterator(); ++it) {
    auto& vertices = traces[(*it)[1].str()];
    // The iterators below refer into this string, so it needs a name that outlives the loop.
    const std::string points = (*it)[2].str();
    for (auto v = std::sregex_iterator(points.begin(), points.end(), vertex); v != std::sregex_iterator(); ++v) {
      vertices.push_back({number((*v)[1].str()), number((*v)[2].str())});
    }
  }
  return traces;
}

double modulus(const Cartesian& c) { return std::hypot(c.re, c.im); }
double degrees(const Cartesian& c) { return std::atan2(c.im, c.re) * 180.0 / M_PI; }

double angle_difference(double a, double b) {
  // fmod keeps the sign of a - b and stays within 360 either way, so one correction is enough: 179
  // and -179 differ by 358, which becomes -2.
  double d = std::fmod(a - b, 360.0);
  if (d <= -180.0) d += 360.0;
  if (d > 180.0) d -= 360.0;
  return d;
}

}  // namespace velmor::testing
