/*
 * Checks that a coupler can be drawn, lists the dimensions of its whole line and prints them as a
 * table. The quarter overloads unfold the quarter into a line and hand over to the line overloads;
 * the listing then adds the quarter entry behind each value. Only drawable() validates: the
 * listing and the table index the arrays unchecked, so drawable() has to succeed first. Values
 * stay in metres until they are put into text.
 */
#include "coupler/drawing/line_dimensions.hpp"

#include <cmath>
#include <cstdio>

namespace velmor::drawing {
namespace {

constexpr double mm_per_m = 1e3;

// Built by appending: gcc 12 warns falsely (-Wrestrict) about a temporary string concatenated.
std::string numbered(char letter, int one_based) {
  std::string name(1, letter);
  name += std::to_string(one_based);
  return name;
}

// Six significant digits, trailing zeros dropped, for error messages: 0.009809 m reads "9.809 mm".
// The table has its own fixed format.
std::string millimetres(double metres) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g mm", metres * mm_per_m);
  return text;
}

// The name both opens the message and fills a field of its own, so callers pass only the rest of
// the sentence, starting with "= ".
core::Error bad(const std::string& name, const std::string& message) {
  return core::Error{core::ErrorCode::invalid_argument, name + " " + message, name, 0};
}

// The finite test is needed for infinity, which would pass v > 0; NaN and zero fail as well.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

core::Status drawable(const core::LineGeometry& line) {
  const int n = line.branch_count();
  if (n < 1 || n > core::max_branches)
    return core::Error{core::ErrorCode::invalid_argument,
                       "a coupler of " + std::to_string(n) + " branches cannot be drawn: give 1 ... " +
                           std::to_string(core::max_branches),
                       "branches", 0};
  // Has to precede the loops below, which index b and l up to n. Comparing l with b is enough, as
  // b has just been held to n + 1 entries.
  if (line.b.size() != static_cast<std::size_t>(n + 1) || line.l.size() != line.b.size())
    return core::Error{core::ErrorCode::invalid_argument,
                       "a line of " + std::to_string(n) + " branches needs " + std::to_string(n + 1) +
                           " section heights and lengths",
                       "b", 0};
  if (!positive(line.a)) return bad("a", "= " + millimetres(line.a) + " must be positive");
  if (!positive(line.t)) return bad("t", "= " + millimetres(line.t) + " must be positive");
  for (int j = 0; j < n; ++j)
    if (!positive(line.h[j])) return bad(numbered('h', j + 1), "= " + millimetres(line.h[j]) + " must be positive");
  for (int k = 0; k <= n; ++k) {
    const std::string b = numbered('b', k + 1);
    if (!positive(line.b[k])) return bad(b, "= " + millimetres(line.b[k]) + " must be positive");
    // A section as high as t leaves no metal between the two main guides: nothing to cut.
    if (!(line.b[k] < line.t))
      return bad(b, "= " + millimetres(line.b[k]) + " must be below t = " + millimetres(line.t) +
                        " (the wall between the main guides is 2 (t - b))");
    // Zero is allowed here, unlike for heights and widths: outline() then merges the two branches
    // beside the section.
    if (!(std::isfinite(line.l[k]) && line.l[k] >= 0.0))
      return bad(numbered('l', k + 1), "= " + millimetres(line.l[k]) + " must be zero or more");
  }
  return {};
}

core::Status drawable(const core::Geometry& quarter) {
  const int n = quarter.branch_count;
  if (n < 1 || n > core::max_branches)
    return core::Error{core::ErrorCode::invalid_argument,
                       "a coupler of " + std::to_string(n) + " branches cannot be drawn: give 1 ... " +
                           std::to_string(core::max_branches),
                       "branches", 0};
  // The counts are compared before unfold() is called; the values themselves are judged
  // afterwards, on the unfolded line.
  if (quarter.b.size() != static_cast<std::size_t>(quarter.section_count()) ||
      quarter.l.size() != quarter.b.size() || quarter.h.size() != static_cast<std::size_t>(quarter.width_count()))
    return core::Error{core::ErrorCode::invalid_argument,
                       "the numbers of heights, lengths and widths do not match " + std::to_string(n) + " branches",
                       "b", 0};
  return drawable(core::unfold(quarter));
}

// One walk from port 1 to port 3 that adds up the overall length on the way. N = 2 gives 12
// entries: a, t, b1, l1, h1, b2, l2, w2, h2, b3, l3, L. outline() places its marks in this order
// too.
std::vector<LineDimension> line_dimensions(const core::LineGeometry& line) {
  std::vector<LineDimension> dims;
  const int n = line.branch_count();
  dims.push_back({DimensionKind::guide_width, 0, "a", line.a, "", "width of every guide, the depth of the channel"});
  dims.push_back({DimensionKind::t, 0, "t", line.t, "", "outer broad wall of a main guide to the plane between the guides"});
  double overall = 0.0;
  for (int k = 0; k <= n; ++k) {
    std::string role = k == 0 ? "port 1 and 2 section" : (k == n ? "port 3 and 4 section" : "section " + std::to_string(k + 1));
    // Only an even N has a section in the middle: for N = 4 it is k = 2, b3 of five. For odd N the
    // middle is a branch, h2 for N = 3, which is marked further down.
    if (k > 0 && k < n && (n % 2 == 0) && k == n / 2) role += ", the centre section";
    dims.push_back({DimensionKind::section_height, k, numbered('b', k + 1), line.b[k], "", role + ": height"});
    dims.push_back({DimensionKind::section_length, k, numbered('l', k + 1), line.l[k], "", role + ": length"});
    overall += line.l[k];
    if (k > 0 && k < n)
      dims.push_back({DimensionKind::wall, k, numbered('w', k + 1), 2.0 * (line.t - line.b[k]), "",
                      role + ": wall between the main guides"});
    if (k < n) {
      std::string branch_role = "branch " + std::to_string(k + 1);
      if (n % 2 == 1 && k == n / 2) branch_role += ", the centre branch";
      dims.push_back({DimensionKind::branch_width, k, numbered('h', k + 1), line.h[k], "", branch_role + ": width"});
      overall += line.h[k];
    }
  }
  dims.push_back({DimensionKind::overall_length, 0, "L", overall, "", "overall length, port-1 face to port-3 face"});
  return dims;
}

// Values, names and roles come from the unfolded line; the loop only fills in source, by folding
// each index back onto the quarter.
std::vector<LineDimension> line_dimensions(const core::Geometry& quarter) {
  std::vector<LineDimension> dims = line_dimensions(core::unfold(quarter));
  const int n = quarter.branch_count;
  const bool odd = n % 2 == 1;
  for (LineDimension& d : dims) {
    // The line is symmetric about its middle, so the nearer end gives the quarter entry. For N =
    // 4, b4 has index 3 and min(3, 1) + 1 = 2, hence b2.
    const int section = std::min(d.index, n - d.index) + 1;     // 1-based quarter section
    // Branches run to n - 1, one fewer than the sections: for N = 4, h3 has index 2 and min(2, 1)
    // + 1 = 2, hence h2. For the last section this comes out as 0, which its cases don't use.
    const int branch = std::min(d.index, n - 1 - d.index) + 1;  // 1-based quarter branch
    switch (d.kind) {
      case DimensionKind::guide_width:
        d.source = std::string(1, 'a');
        break;
      case DimensionKind::t:
        d.source = std::string(1, 't');
        break;
      case DimensionKind::section_height:
        d.source = numbered('b', section);
        break;
      case DimensionKind::section_length:
        // For odd N each of the two sections beside the centre branch is the quarter's last
        // length; for even N the centre section is the quarter's last length whole.
        d.source = numbered('l', section);
        break;
      case DimensionKind::wall:
        d.source = "2 (t - " + numbered('b', section) + ")";
        break;
      case DimensionKind::branch_width:
        // The centre branch of an odd N is stored at full width, not halved by the symmetry plane,
        // and the text says so.
        d.source = numbered('h', branch) + (odd && branch == quarter.width_count() ? " (whole)" : "");
        break;
      case DimensionKind::overall_length: {
        // Twice the quarter from its port face to the plane across the middle.
        std::string sum;
        // Collects what occurs twice and leaves the middle piece out, to be added once. N = 3
        // gives "2 (l1 + h1 + l2) + h2", N = 4 gives "2 (l1 + h1 + l2 + h2) + l3".
        for (int i = 0; i < quarter.section_count(); ++i) {
          const bool centre_section = !odd && i + 1 == quarter.section_count();
          if (!centre_section) sum += (sum.empty() ? "" : " + ") + numbered('l', i + 1);
          if (i < quarter.width_count()) {
            const bool centre_branch = odd && i + 1 == quarter.width_count();
            // No test for an empty sum is needed: a branch that gets here has had its section's
            // length appended just before.
            if (!centre_branch) sum += " + " + numbered('h', i + 1);
          }
        }
        const std::string middle = odd ? numbered('h', quarter.width_count()) : numbered('l', quarter.section_count());
        d.source = "2 (" + sum + ") + " + middle;
        break;
      }
    }
  }
  return dims;
}

std::string line_dimensions_text(const core::Geometry& quarter) {
  std::string text =
      "Dimensions of the whole line (mm), from port 1 to port 3, each named once; the names tolerance uses,\n"
      "with the entry of the quarter description each comes from\n";
  for (const LineDimension& d : line_dimensions(quarter)) {
    char row[256];
    // The column widths are minimums, so the long sum of L pushes its role to the right.
    std::snprintf(row, sizeof row, "  %-4s = %10.4f    from %-12s  %s\n", d.name.c_str(), d.value_m * mm_per_m,
                  d.source.c_str(), d.role.c_str());
    text += row;
  }
  return text;
}

}  // namespace velmor::drawing
