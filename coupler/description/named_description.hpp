#pragma once
// The named description of a coupler: a TOML file in which every quantity has a name and a
// unit, and remarks (# ...) may stand anywhere.
//
//   # X-band 3 dB coupler, four branches
//   branches = 4
//   a = "22.86 mm"                       # common width of every guide (the broad wall)
//   t = "9.925 mm"                       # outer broad wall of a main guide to the plane S1
//   b = ["7 mm", "6 mm", "6 mm"]         # main-line section heights, port guide first: N/2 + 1
//   l = ["10 mm", "11 mm", "11.5 mm"]    # their lengths; the last is the whole centre section
//                                        # (even N) or each piece beside the centre branch (odd N)
//   h = ["3 mm", "4.5 mm"]               # branch widths, from the port inwards: (N + 1)/2; for
//                                        # odd N the last is the whole width of the centre branch
//   [band]
//   start = "9.5 GHz"
//   stop = "10.5 GHz"
//   step = "10 MHz"
//
//   [requirements]                       # optional: what the coupler was designed to meet
//   coupling = "3 dB"                    # -20 log10 |S14| over the band
//   balance = "0.5 dB"                   # allowed deviation of the coupling from it
//   return_loss = "20 dB"                # least return loss over the band
//   isolation = "20 dB"                  # least isolation over the band
//   band = ["8.6 GHz", "11.4 GHz"]       # the band they hold over, inside the sweep's range
//
// Every key is required and no other key is allowed (a misspelt key is named, not ignored); the
// table [requirements] may be left out, but when it is there it holds all of its keys.
// Lengths take m, cm, mm, um or µm; frequencies GHz, MHz, kHz or Hz (quantity.hpp). Values hold
// the quarter of the coupler exactly as the legacy description does, in the same order.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/description/expected.hpp"

namespace velmor::description {

// What a coupler is meant to meet: levels in dB (losses, positive), the band in Hz.
struct DescriptionRequirements {
  double coupling_db = 0.0;
  double balance_db = 0.0;
  double return_loss_db = 0.0;
  double isolation_db = 0.0;
  double band_start_hz = 0.0;
  double band_stop_hz = 0.0;
};

// A coupler and the band it is swept over, in SI units, with the requirements it carries.
struct Description {
  core::Geometry geometry;
  core::Band band;
  std::optional<DescriptionRequirements> requirements = std::nullopt;
};

// Reads a named description from its text. `source_name` (a file name) begins every error
// message: "coupler.toml, line 4: b holds 2 values; ...". Every value is read as quantity.hpp
// says, so the legacy engine holds the floats a legacy description with the same decimals gives.
// Failure: TOML syntax (toml++'s message with its line), a missing or unknown key, a value of the
// wrong type, branches outside 1 ... 11, a count of b, l or h other than N/2 + 1, N/2 + 1 and
// (N + 1)/2, every failure of parse_length / parse_frequency, a band step that is not above 0, a
// start above the stop (both values named as written) and a band of more than
// core::max_grid_points points. The error's key is dotted
// ("band.step", "b[2]" 0-based) and its line the line of the value (of the table for a missing
// band key, 0 for a missing top-level key).
Expected<Description> parse_named_description(std::string_view text, std::string_view source_name);

// The same for a file; failure also when the file cannot be read.
Expected<Description> read_named_description(const std::filesystem::path& path);

// The text of a named description that parse_named_description reads back to exactly these
// lengths, and to the band as the legacy engine holds it (frequency_text: exactly this band when
// it came from a reader): lengths in mm, frequencies in GHz (below 1 GHz in MHz), with a remark
// on every key saying what it holds. Failure: b, l or h counts that do not match branch_count (which must
// be 1 ... 11), a value that is not finite or is beyond the 32-bit float range the reader
// accepts, or a band the reader refuses.
Expected<std::string> named_description_text(const core::Geometry& geometry, const core::Band& band);

// The table [requirements] that parse_named_description reads back to these values within the
// printed decimals (levels to 1e-4 dB, frequencies as frequency_text writes them), to be appended
// to a named description. Failure: a level that is not finite and positive (the balance: not
// negative either), a band that is not 0 < start < stop.
Expected<std::string> requirements_table_text(const DescriptionRequirements& requirements);

}  // namespace velmor::description
