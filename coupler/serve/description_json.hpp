#pragma once
// A coupler description as the page and the JSON API hold it: the named description's content
// with plain numbers, lengths in mm, frequencies in GHz, levels in dB.
//
//   {"branches": 4, "a": 22.86, "t": 13.6012, "b": [10.16, 9.8511, 9.2802],
//    "l": [40.27, 6.3687, 4.8525], "h": [3.865, 4.0948],
//    "band": {"start": 8.3, "stop": 11.7, "step": 0.05},
//    "requirements": {"coupling": 3, "balance": 0.5, "return_loss": 20, "isolation": 20,
//                     "band": [8.6, 11.4]}}          ("requirements" may be left out)
//
// A description from JSON is checked by the named description's own reader (the numbers are
// handed to it as the quantities a TOML file would hold, so a value is refused in the same words
// and held as the same float as from design.toml) and then as a line every analysis takes.

#include <nlohmann/json_fwd.hpp>

#include "coupler/core/error.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/description/named_description.hpp"

namespace velmor::serve {

// The description in `value`. Failure (invalid_argument, item the key as the named description
// dots it: "b[2]", "band.step", "requirements.coupling"): not an object, an unknown key, a value
// of the wrong JSON type, and whatever the named description's reader or core::check_line refuse.
core::Expected<description::Description> description_from_json(const nlohmann::json& value);

// The JSON of a description: the shortest decimals that read back as the same values.
nlohmann::json description_to_json(const description::Description& description);

// Whether the fast analyses (the live sweep, the tolerance run's samples, at this density
// relative to the legacy rule) can take the line without more modes in one guide than the
// converged engine keeps: a t or a height far above the guide width a is refused here with the
// engine's own words, before a sweep is started.
core::Status check_mode_counts(const core::LineGeometry& line, double density);

// A length (m) in mm as the named description writes it: 22.86 for the float of "22.86 mm".
double length_mm(double metres);

// A value the request gave, as a message shows it: a number or a text (its first 40 characters),
// "a list" or "an object" (never the whole of a nested value).
std::string json_value_text(const nlohmann::json& v);

// The number of a JSON value as the messages show it.
std::string json_number_text(double v);

}  // namespace velmor::serve
