#pragma once
// The engine a design is made and reported with: the converged double-precision mode matching.
// The fast sweeps keep the mode counts of a low density (the legacy rule's, density 1) for the
// geometry they are held for, fixed during each optimisation. While the optimiser finishes, they
// are corrected by the difference between the converged engine at 1e-4 and themselves at that
// geometry. The check converges afresh at 1e-4 on the geometry checked.

#include <memory>

#include "coupler/design/design_engine.hpp"

namespace velmor::design {

inline constexpr double explore_density = 1.0;  // modes per height relative to the legacy rule
inline constexpr double check_tolerance = 1e-4; // on |S|

// threads >= 1 (the frequencies of a sweep are spread over them).
std::unique_ptr<DesignEngine> make_converged_design_engine(int threads);

}  // namespace velmor::design
