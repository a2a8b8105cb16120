#pragma once
// The legacy description file (vlmdat.dat) of a coupler: one value per line, lengths in metres,
// frequencies in GHz, every value held by the legacy engine as a 32-bit float.

#include <string>

#include "coupler/core/band.hpp"
#include "coupler/core/geometry.hpp"
#include "coupler/description/expected.hpp"

namespace velmor::description {

// The text of a vlmdat.dat holding `geometry` and `band`, lines ended by LF:
//   N in columns 1-2 (read as an I2 field);
//   a, then t, each within columns 1-12 (read as E12.6 fields);
//   b[0 .. section_count), l[0 .. section_count), h[0 .. width_count), one per line (free form);
//   start, stop and step of the band in GHz, each within columns 1-12 (E12.6).
// Each length is first rounded to the nearest 32-bit float, as the legacy engine stores it, and
// each frequency becomes legacy_ghz(f_hz); each is written with the fewest digits that read back
// as that float. Every value carries a decimal point, so that the implied decimal
// place of the E12.6 fields never applies. Nothing follows the last value: the legacy reader
// reads no further, and a remark on a line could be taken for a value.
//
// Failure: N outside -9 ... 99 (two columns), a b, l or h count other than section_count() or
// width_count(), a value that is not finite or beyond the range of a 32-bit float, or a value of
// a 12-column field whose shortest text is longer than 12 characters. The error's key names
// the quantity ("a", "b[2]", 0-based as in core::Geometry; "band.start").
Expected<std::string> legacy_description_text(const core::Geometry& geometry, const core::Band& band);

// The GHz float of a legacy description for a frequency in Hz: f_hz * 1e-9 rounded to 32 bits,
// as the legacy analysis forms it from a band. A legacy run sweeps from float(ghz * 1e9), which
// for every frequency a reader gives (float(g * 1e9) for a GHz float g) is that frequency again,
// so the run sweeps what analysing the band sweeps (the tests check this over nine decades). A
// Hz float that is no such image cannot be written exactly.
float legacy_ghz(double f_hz);

}  // namespace velmor::description
