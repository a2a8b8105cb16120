#pragma once
// The finite elements of the quarter section (coupler/fem) behind the common interface: an
// independent second method, for couplers symmetric about S2. Every point is solved on two mesh
// densities; the finer is reported, and the change between them, divided as
// fem::EstimatedFemCoupler divides it, is its estimate.

#include <memory>
#include <optional>

#include "coupler/core/engine.hpp"
#include "coupler/core/wall_loss.hpp"

namespace velmor::engines {

inline constexpr double fem_fine_density = 6.0;    // elements across the port guide's height
inline constexpr double fem_coarse_density = 4.0;

std::unique_ptr<core::Engine> make_fem_engine();  // perfect conductors
// Walls of that metal (an impedance boundary on the contour, see coupler/fem/lossy_quarter.hpp).
// The complex path has no vector-unit variants: it is the baseline compiled into the program.
std::unique_ptr<core::Engine> make_lossy_fem_engine(const core::WallLoss& wall_loss);

}  // namespace velmor::engines
