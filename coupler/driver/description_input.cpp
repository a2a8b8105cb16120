/*
 * Fills a coupler description from the input unit in a fixed record order and converts its band to
 * Hz. N comes first because it sets how many heights, lengths and widths follow;
 * read_echoed_values takes each of those three lists in turn. The first failed read or write is
 * returned at once, leaving the description partly filled. A refusal is not an error: it travels
 * inside a successful result, so a caller has to look at both levels.
 */
#include "coupler/driver/description_input.hpp"

#include <iterator>

#include "coupler/driver/record_formats.hpp"
#include "coupler/legacy/description_checks.hpp"

namespace velmor {
namespace {

using records::read_free_real;
using records::write_formatted;

// Names of the values in the reports of failed reads, as the echo labels them.
constexpr const char* HEIGHT_NAMES[] = {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "B10"};
constexpr const char* LENGTH_NAMES[] = {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10"};
constexpr const char* WIDTH_NAMES[] = {"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9", "h10"};
// The names are indexed by the same i - 1 as the values, so a table needs an entry for every value
// that can be read.
static_assert(std::size(HEIGHT_NAMES) == MAX_SECTIONS);

// Reads `count` values, one per record, echoing each with `echo_format`; the result files get
// a blank record after every fourth value and after the last (the console keeps one line).
core::Status read_echoed_values(const RunUnits& units, int count, const char* echo_format, const char* const* names,
                                float* values, double* written) {
  for (int i = 1; i <= count; ++i) {
    if (core::Status s = read_free_real(*units.input, values[i - 1], names[i - 1], &written[i - 1]); !s) return s;
    if (core::Status s = write_everywhere(units, echo_format, {i, values[i - 1]}); !s) return s;
    if (i % 4 == 0) {
      if (core::Status s = write_results(units, formats::BLANK_RECORD); !s) return s;
    }
  }
  // Written for any count: six values give blanks after the fourth and the sixth, four give two in
  // a row after the fourth, and zero gives just this one.
  return write_results(units, formats::BLANK_RECORD);
}

}  // namespace

core::Expected<std::optional<Refusal>> read_description(const RunUnits& units, CouplerDescription& d) {
  // Each statement in turn; the first that ends the run ends the reading there.
  if (core::Status s = records::read_formatted(*units.input, formats::BRANCH_COUNT_FIELD, {{d.branch_count, "N"}}); !s)
    return s.error();
  // N has to be checked before the lists are read, since the counts derived from it bound the
  // loops that write into the arrays. The input unit is still open on this return.
  if (const auto refusal = check_branch_count(d)) return std::optional<Refusal>(refusal);

  if (core::Status s = records::read_formatted(*units.input, formats::REAL_FIELD,
                                               {{d.a, "a", d.written.a}, {d.t, "t", d.written.t}});
      !s)
    return s.error();
  if (core::Status s = write_formatted(units.console(), formats::CONSOLE_ECHO, {d.branch_count, d.a, d.t}); !s)
    return s.error();
  if (core::Status s = write_results(units, formats::RESULT_ECHO, {d.branch_count, d.a, d.t}); !s) return s.error();

  const int sections = d.section_count();
  const int widths = d.width_count();
  if (core::Status s = read_echoed_values(units, sections, formats::HEIGHT_ECHO, HEIGHT_NAMES, d.b.data(), d.written.b.data());
      !s)
    return s.error();
  if (core::Status s = read_echoed_values(units, sections, formats::LENGTH_ECHO, LENGTH_NAMES, d.l.data(), d.written.l.data());
      !s)
    return s.error();
  if (core::Status s = read_echoed_values(units, widths, formats::WIDTH_ECHO, WIDTH_NAMES, d.h.data(), d.written.h.data()); !s)
    return s.error();
  // Interleaves the two lists as l1, h1, l2, h2 and so on: lengths take the even indices 0, 2, 4
  // and widths the odd ones 1, 3, 5.
  for (int i = 1; i <= sections; ++i) d.lengths_and_widths[2 * i - 2] = d.l[i - 1];
  for (int i = 1; i <= widths; ++i) d.lengths_and_widths[2 * i - 1] = d.h[i - 1];

  if (core::Status s = write_formatted(units.console(), formats::BAND_QUESTION); !s) return s.error();
  if (core::Status s = records::read_formatted(*units.input, formats::REAL_FIELD,
                                               {{d.f1, "f1", d.written.f1}, {d.f2, "f2", d.written.f2},
                                                {d.deltaf, "deltaf", d.written.deltaf}});
      !s)
    return s.error();
  if (core::Status s = units.engine->close_unit(INPUT_UNIT); !s) return s.error();
  if (core::Status s = write_results(units, formats::BAND_ECHO, {d.f1, d.f2, d.deltaf}); !s) return s.error();

  // f1 and f2 keep their values as read beside the Hz ones, but deltaf is overwritten in place.
  // The band echo therefore has to come before this, and a second conversion would scale the step
  // twice.
  d.f1_hz = to_hz(d.f1);
  d.deltaf = to_hz(d.deltaf);
  d.f2_hz = to_hz(d.f2);
  core::settle(d);
  // Placed after all three conversions, because it can report only a fault that has already been
  // raised.
  if (core::Status s = units.engine->check_floating_point(); !s) return s.error();
  return std::optional<Refusal>();
}

}  // namespace velmor
