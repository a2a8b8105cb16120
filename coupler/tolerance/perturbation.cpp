/*
 * Makes one machined sample of a coupler from its nominal line and judges whether a line can be
 * built. The list from perturbed_dimensions sets the order that the other steps go by: error d and
 * value d both belong to entry d. dimension_errors returns offsets while with_dimensions expects
 * full values, so the nominal values have to be added in between. Nothing is range-checked when
 * the values are put in place; buildable is a separate call.
 */
#include "coupler/tolerance/perturbation.hpp"

#include <cmath>
#include <cstdio>

#include "coupler/tolerance/random_stream.hpp"

namespace velmor::tolerance {
namespace {

constexpr double mm_per_m = 1e3;

std::string numbered(char letter, int one_based) {
  std::string name(1, letter);
  name += std::to_string(one_based);
  return name;
}

// Four decimals resolve 0.1 micrometre, so two values closer than that can print alike in a
// message although the comparison behind it told them apart.
std::string millimetres(double metres) {
  char text[40];
  std::snprintf(text, sizeof text, "%.4f mm", metres * mm_per_m);
  return text;
}

}  // namespace

// The position in this list is also the draw number of a dimension's error, so reordering it or
// inserting an entry changes the samples a given seed produces. Three branches give t, h1, b2, l2,
// h2, b3, l3, h3, which is 8 entries.
std::vector<Dimension> perturbed_dimensions(const core::LineGeometry& line) {
  std::vector<Dimension> dims;
  dims.push_back({DimensionKind::t, 0, "t", line.t});
  const int n = line.branch_count();
  for (int j = 0; j < n; ++j) {
    dims.push_back({DimensionKind::branch_width, j, numbered('h', j + 1), line.h[j]});
    const int k = j + 1;  // the section after branch j; the last one is the port-3 guide
    // False after the last branch, which keeps the port-3 guide out; section 0 is never reached
    // because k starts at 1.
    if (k < n) {
      dims.push_back({DimensionKind::section_height, k, numbered('b', k + 1), line.b[k]});
      dims.push_back({DimensionKind::section_length, k, numbered('l', k + 1), line.l[k]});
    }
  }
  return dims;
}

std::vector<double> dimension_errors(const Spread& spread, std::uint64_t seed, std::uint64_t sample,
                                     std::size_t dimension_count) {
  // The stream is set by seed and sample alone, so samples can be drawn in any order.
  const SampleStream stream(seed, sample);
  std::vector<double> errors(dimension_count, 0.0);
  for (std::size_t d = 0; d < dimension_count; ++d) {
    const auto draw = static_cast<std::uint32_t>(d);
    const double unit = spread.shape == SpreadShape::normal ? stream.normal(draw) : stream.symmetric_uniform(draw);
    // A size of 10 micrometres and a uniform draw of -0.5 give an error of -5 micrometres.
    errors[d] = spread.size_m * unit;
  }
  return errors;
}

core::LineGeometry with_dimensions(const core::LineGeometry& nominal, std::span<const Dimension> dimensions,
                                   std::span<const double> values_m) {
  core::LineGeometry line = nominal;
  // Stops at the shorter of the two lists; a dimension without a value stays nominal.
  for (std::size_t d = 0; d < dimensions.size() && d < values_m.size(); ++d) {
    const Dimension& dim = dimensions[d];
    // The index is used unchecked, so the dimensions must come from a line with the same number of
    // branches.
    const auto i = static_cast<std::size_t>(dim.index);
    switch (dim.kind) {
      case DimensionKind::t:
        line.t = values_m[d];
        break;
      case DimensionKind::branch_width:
        line.h[i] = values_m[d];
        break;
      case DimensionKind::section_height:
        line.b[i] = values_m[d];
        break;
      case DimensionKind::section_length:
        line.l[i] = values_m[d];
        break;
    }
  }
  return line;
}

core::Status buildable(const core::LineGeometry& line) {
  const auto refuse = [](const std::string& name, std::string why) {
    return core::Error{core::ErrorCode::invalid_argument, name + " = " + std::move(why), name, 0};
  };
  // NaN fails the test as well as infinity. Checking t first means the sections below are compared
  // with a sound height.
  if (!(std::isfinite(line.t) && line.t > 0.0)) return refuse("t", millimetres(line.t) + " is not positive");
  for (std::size_t j = 0; j < line.h.size(); ++j) {
    if (!(std::isfinite(line.h[j]) && line.h[j] > 0.0))
      return refuse(numbered('h', static_cast<int>(j) + 1), millimetres(line.h[j]) + " is not positive");
  }
  for (std::size_t k = 0; k < line.b.size(); ++k) {
    const std::string name = numbered('b', static_cast<int>(k) + 1);
    if (!(std::isfinite(line.b[k]) && line.b[k] > 0.0)) return refuse(name, millimetres(line.b[k]) + " is not positive");
    // A section as high as t leaves no branch guide above it.
    if (!(line.b[k] < line.t)) return refuse(name, millimetres(line.b[k]) + " is not below t = " + millimetres(line.t));
  }
  for (std::size_t k = 0; k < line.l.size(); ++k) {
    // Zero is allowed for a length, unlike for a height or a width.
    if (!(std::isfinite(line.l[k]) && line.l[k] >= 0.0))
      return refuse(numbered('l', static_cast<int>(k) + 1), millimetres(line.l[k]) + " is negative");
  }
  return {};
}

}  // namespace velmor::tolerance
