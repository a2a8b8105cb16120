#pragma once
// The reported points as comma-separated values: one header line, then one row per point with
// the frequency in GHz, the four magnitudes in dB, the four phases in degrees and whether the
// point was computed or interpolated; a computed point whose network is not lossless (its values
// unreliable) is "computed_not_lossless".

#include <ostream>

#include "coupler/export/export_point.hpp"

namespace velmor::exports {

inline constexpr const char* CSV_HEADER =
    "frequency_GHz,S11_dB,S12_dB,S13_dB,S14_dB,S11_deg,S12_deg,S13_deg,S14_deg,point\n";

void write_csv_header(std::ostream& out);

// One row, formed in fixed storage: fit for use during the sweep.
void write_csv_row(std::ostream& out, const ExportPoint& point);

}  // namespace velmor::exports
