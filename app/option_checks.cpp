/*
 * Builds the validators and failure messages that give commands one wording for bad option values.
 * A validator returns an empty string to accept a value and the complaint otherwise, which CLI11
 * raises as a parse error. The failure message then puts the program's name in front, suggests the
 * nearest known option for an unknown one and shortens long words last of all.
 */
#include "app/option_checks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "coupler/core/number_text.hpp"

namespace velmor::app {
namespace {

using core::number_text;

// Levenshtein distance, small strings only (option names).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the usual table is enough: after round i, row[j] is the distance between the first
  // i characters of `a` and the first j of `b`. It starts as the cost of inserting j characters
  // into an empty string.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saves the previous round's value before it is overwritten, since the next column needs it
      // as its diagonal.
      const std::size_t above = row[j];
      // The cheapest of dropping a character, inserting one, or replacing one, which is free when
      // they match. From `--accurcy` to `--accuracy` the result is 1, for the inserted a.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Every word longer than the echo limit cut to it: CLI11 repeats values whole.
std::string with_long_words_cut(const std::string& message) {
  std::string out;
  std::size_t word = 0;
  for (const char c : message) {
    if (c == ' ' || c == '\n') {
      word = 0;
    } else if (++word > max_echoed_chars) {
      // True for the 81st character of a word only, so a word of 100 characters becomes its first
      // 80 and a single "...".
      if (word == max_echoed_chars + 1) out += "...";
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string echoed(std::string_view value) {
  if (value.size() <= max_echoed_chars) return std::string(value);
  return std::string(value.substr(0, max_echoed_chars)) + "...";
}

CLI::Validator real_in(double least, double most, std::string unit, Bound lower) {
  const std::string suffix = unit.empty() ? std::string() : " " + unit;
  // The lambda copies the bounds and the unit because the validator outlives this call. The two
  // empty strings keep a description and a name out of the help.
  return CLI::Validator(
      [=](const std::string& text) -> std::string {
        double v = 0.0;
        const char* begin = text.data();
        const char* end = begin + text.size();
        // from_chars takes no leading plus, so it is skipped here and "+5" reads as 5.
        if (begin != end && *begin == '+') ++begin;
        const auto [stop, ec] = std::from_chars(begin, end, v);
        // Requiring the parse to reach the end refuses "5mm". A number of valid form that a double
        // cannot hold, such as 1e999, is let through to the next message.
        if (text.empty() || stop != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
          return "'" + echoed(text) + "' is not a number";
        }
        if (ec == std::errc::result_out_of_range || !std::isfinite(v)) {
          return echoed(text) + " is not a finite number; give a value from " + number_text(least) + " to " +
                 number_text(most) + suffix;
        }
        // With the bounds 0 and 10, the text "0" passes a closed lower bound and is refused by an
        // open one; the upper bound is part of the range either way.
        const bool low = lower == Bound::open ? !(v > least) : !(v >= least);
        if (low || !(v <= most)) {
          return echoed(text) + " is out of range: give a value " + (lower == Bound::open ? "above " : "from ") +
                 number_text(least) + (lower == Bound::open ? " and up to " : " to ") + number_text(most) + suffix;
        }
        return {};
      },
      "", "");
}

CLI::Validator whole_in(unsigned long long least, unsigned long long most) {
  return CLI::Validator(
      [=](const std::string& text) -> std::string {
        const std::string range = "give a whole number from " + std::to_string(least) + " to " + std::to_string(most);
        unsigned long long v = 0;
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // An unsigned from_chars takes no sign, and "1e3" stops at the e, so these are refused as
        // not whole numbers.
        if (text.empty() || stop != text.data() + text.size()) {
          return "'" + echoed(text) + "' is not a whole number; " + range;
        }
        // On overflow from_chars leaves `v` at 0, which a range starting at 0 would accept, so the
        // error code has to be tested too.
        if (ec != std::errc() || v < least || v > most) return echoed(text) + " is out of range: " + range;
        return {};
      },
      "", "");
}

std::string nearest_option(const CLI::App& cli, std::string_view given) {
  const std::size_t equals = given.find('=');
  if (equals != std::string_view::npos) given = given.substr(0, equals);
  std::string best;
  // Allows a distance of 2, or a third of the typed length if that is more: the 9 characters of
  // `--accurcy` allow up to 3. Anything further away gives an empty result.
  std::size_t best_distance = std::max<std::size_t>(2, given.size() / 3) + 1;
  for (const CLI::Option* option : cli.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::string candidate = "--" + name;
      const std::size_t d = edit_distance(given, candidate);
      // Strictly less, so of two equally close names the one met first is kept.
      if (d < best_distance) {
        best_distance = d;
        best = candidate;
      }
    }
  }
  return best;
}

void use_velmor_failure_message(CLI::App& cli, const std::string& program) {
  cli.failure_message([program](const CLI::App* app, const CLI::Error& e) {
    std::string message = program + ": " + CLI::FailureMessage::simple(app, e);
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      const std::string what = e.what();
      const std::size_t dashes = what.find("--");
      if (dashes != std::string::npos) {
        // When the option is the last word no space follows; the count is then huge and substr
        // stops at the end of the text.
        const std::string given = what.substr(dashes, what.find(' ', dashes) - dashes);
        const std::string meant = nearest_option(*app, given);
        if (!meant.empty()) {
          // CLI11's message can go on with a hint on further lines, so the suggestion goes at the
          // end of the first.
          const std::size_t line_end = message.find('\n');
          message.insert(line_end == std::string::npos ? message.size() : line_end,
                         "; did you mean " + meant + "?");
        }
      }
    }
    return with_long_words_cut(message);
  });
}

}  // namespace velmor::app
