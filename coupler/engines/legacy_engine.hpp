#pragma once
// The legacy engine behind the common interface: the legacy program's mode matching (at most 15
// modes, 32-bit stores, its own mode counts and its q L > 4 drop rule) at any frequencies, each
// point computed on its own. It takes only couplers symmetric about S2 and whatever the legacy
// checks take, and refuses the rest with the legacy program's own text; a frequency inside the
// avoided band around the singular frequency is interpolated between the two points the legacy
// sweep would compute just outside it. The per-point estimate is the engine's measured deviation
// from the converged solution, not a property of the point.

#include <memory>

#include "coupler/core/engine.hpp"

namespace velmor::engines {

// |S| of the legacy engine lies within this of the exact solution for the descriptions it takes:
// a few 1e-3 for one branch and a few 1e-2 for eleven in the middle of a band, but up to 0.16
// near a cut-off of a branch-region mode (the 4-branch X-band coupler at 11.5 GHz), where its
// 15 modes and its q L > 4 drop rule fall short.
inline constexpr double legacy_error_bound = 0.2;

std::unique_ptr<core::Engine> make_legacy_engine();

}  // namespace velmor::engines
