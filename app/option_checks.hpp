#pragma once
// The checks every command applies to its options, so that each says the same words for the same
// fault: a value that is not a number, one that is not finite, one outside the option's range, a
// misspelt option (with the option meant), and never more than a line of a value the user gave.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::app {

// At most this many characters of a value the user gave are shown back.
inline constexpr std::size_t max_echoed_chars = 80;

// `value` as a message shows it: whole when short, else its first 80 characters and "...".
std::string echoed(std::string_view value);

// A real number from `least` to `most`: "abc" is "not a number", "nan" and "inf" are "not a
// finite number", anything else outside the range names the range ("above" a bound that is
// itself excluded). `unit` ("dB", "mm", "") follows the numbers of the message.
enum class Bound { closed, open };
CLI::Validator real_in(double least, double most, std::string unit = "", Bound lower = Bound::closed);

// A whole number from `least` to `most`, in decimal digits alone.
CLI::Validator whole_in(unsigned long long least, unsigned long long most);

// The option name closest to a misspelt one among the options of `cli` ("--accurcy" gives
// "--accuracy"), or empty when none is close.
std::string nearest_option(const CLI::App& cli, std::string_view given);

// Sets the failure message of `cli`: "PROGRAM: " + CLI11's message with every long value cut to
// 80 characters, and for an option the command does not know, the option meant.
void use_velmor_failure_message(CLI::App& cli, const std::string& program);

}  // namespace velmor::app
