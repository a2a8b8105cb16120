#pragma once
// A check of the computed network that the legacy records do not make: each half structure
// (the electric-wall and the magnetic-wall two-port) of a lossless coupler conserves power,
// |e11|^2 + |e12|^2 = 1 and |m11|^2 + |m12|^2 = 1, up to single-precision rounding (a few
// 1e-5 across the band). The 32-bit engine is visibly wrong near the cut-off of a higher mode
// of a guide, where the error reaches several per cent.

#include <string>

#include "coupler/legacy/coupler_description.hpp"
#include "coupler/legacy/sweep_report.hpp"

namespace velmor {

// Above this departure from losslessness a computed point is marked as unreliable.
inline constexpr double POWER_ERROR_LIMIT = 1e-3;

// The larger departure of the two half structures; 0 for an interpolated point.
double power_error(const LegacyPoint& point);

inline bool not_lossless(const LegacyPoint& point) { return power_error(point) > POWER_ERROR_LIMIT; }

// The likely cause at f (Hz), one phrase: the nearest cut-off of a higher mode of the branch
// regions or of a main-line section (within 2 % of f), the second mode of the port guide when
// it propagates, or else the single-precision rounding of the engine. c in m/s.
std::string likely_cause(const CouplerDescription& d, const ModeCounts& counts, float c, float f_hz);

// The warning for a point that is not lossless, one line without its line end:
// "warning: the network at f = 11.9525 GHz is not lossless (...): likely ...".
std::string power_warning(const CouplerDescription& d, const ModeCounts& counts, float c, const LegacyPoint& point);

}  // namespace velmor
