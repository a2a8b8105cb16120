#pragma once
// A chunk's table as text that loses nothing: every double in hexadecimal floating point, every
// text with its length. A worker process of a cluster returns its chunk in this form, the client
// decodes the chunks and merges them (merge_tables), and the statistics then come out exactly as
// those of one local run with the same seed.

#include <string>
#include <string_view>

#include "coupler/core/error.hpp"
#include "coupler/tolerance/tolerance_run.hpp"

namespace velmor::tolerance {

// The table as text: a version line, the dimensions, then one line per row (LF line ends).
std::string encode_table(const SampleTable& table);

// The table of encode_table's text, bit for bit. Text of another form or version is refused
// (invalid_argument, "not a tolerance table: ...").
core::Expected<SampleTable> decode_table(std::string_view text);

}  // namespace velmor::tolerance
