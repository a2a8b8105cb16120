#pragma once
// The engine a design is made and reported with: the converged double-precision mode matching.
// While the optimiser explores, the mode counts are those of a low density (the legacy rule's,
// density 1) for the start geometry; while it finishes, those the convergence loop reaches at
// 1e-4 for the geometry it finishes from; both held fixed during each optimisation. The check
// converges afresh at 1e-4 on the geometry checked.

#include <memory>

#include "coupler/design/design_engine.hpp"

namespace velmor::design {

inline constexpr double explore_density = 1.0;  // modes per height relative to the legacy rule
inline constexpr double check_tolerance = 1e-4; // on |S|

// threads >= 1 (the frequencies of a sweep are spread over them).
std::unique_ptr<DesignEngine> make_converged_design_engine(int threads);

}  // namespace velmor::design
