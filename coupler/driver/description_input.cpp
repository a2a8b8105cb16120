#include "coupler/driver/description_input.hpp"

#include "coupler/driver/record_formats.hpp"
#include "coupler/legacy/description_checks.hpp"

namespace velmor {
namespace {

using records::read_free_real;
using records::write_formatted;

// Reads `count` values, one per record, echoing each with `echo_format`; the result files get
// a blank record after every fourth value and after the last (the console keeps one line).
void read_echoed_values(const RunUnits& units, int count, const char* echo_format, float* values) {
  for (int i = 1; i <= count; ++i) {
    read_free_real(*units.input, values[i - 1]);
    write_everywhere(units, echo_format, {i, values[i - 1]});
    if (i % 4 == 0) write_results(units, formats::BLANK_RECORD);
  }
  write_results(units, formats::BLANK_RECORD);
}

}  // namespace

std::optional<core::Refusal> read_description(const RunUnits& units, CouplerDescription& d) {
  records::read_formatted(*units.input, formats::BRANCH_COUNT_FIELD, {d.branch_count});
  if (const auto refusal = check_branch_count(d)) return refusal;

  records::read_formatted(*units.input, formats::REAL_FIELD, {d.a, d.t});
  write_formatted(units.console(), formats::CONSOLE_ECHO, {d.branch_count, d.a, d.t});
  write_results(units, formats::RESULT_ECHO, {d.branch_count, d.a, d.t});

  const int sections = d.section_count();
  const int widths = d.width_count();
  read_echoed_values(units, sections, formats::HEIGHT_ECHO, d.b.data());
  read_echoed_values(units, sections, formats::LENGTH_ECHO, d.l.data());
  read_echoed_values(units, widths, formats::WIDTH_ECHO, d.h.data());
  for (int i = 1; i <= sections; ++i) d.lengths_and_widths[2 * i - 2] = d.l[i - 1];
  for (int i = 1; i <= widths; ++i) d.lengths_and_widths[2 * i - 1] = d.h[i - 1];

  write_formatted(units.console(), formats::BAND_QUESTION);
  records::read_formatted(*units.input, formats::REAL_FIELD, {d.f1, d.f2, d.deltaf});
  units.engine->close_unit(INPUT_UNIT);
  write_results(units, formats::BAND_ECHO, {d.f1, d.f2, d.deltaf});

  // 1e9 is exact as a float; each product is rounded once.
  d.f1_hz = static_cast<float>(double(d.f1) * 1e9);
  d.deltaf = static_cast<float>(double(d.deltaf) * 1e9);
  d.f2_hz = static_cast<float>(double(d.f2) * 1e9);
  core::settle(d);
  units.engine->check_floating_point();
  return std::nullopt;
}

}  // namespace velmor
