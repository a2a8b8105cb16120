#pragma once
// The finite elements of the quarter section (coupler/fem) behind the common interface: an
// independent second method, for couplers symmetric about S2. Every point is solved on two mesh
// densities; the finer is reported, and the change between them, divided as
// fem::EstimatedFemCoupler divides it, is its estimate.

#include <memory>

#include "coupler/core/engine.hpp"

namespace velmor::engines {

inline constexpr double fem_fine_density = 6.0;    // elements across the port guide's height
inline constexpr double fem_coarse_density = 4.0;

std::unique_ptr<core::Engine> make_fem_engine();

}  // namespace velmor::engines
