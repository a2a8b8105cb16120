#pragma once
// The engine a design is made and reported with.

#include <memory>

#include "coupler/design/design_engine.hpp"

namespace velmor::design {

// threads >= 1: the fast sweeps at fixed mode counts and the check with the converged
// double-precision engine at 1e-4.
std::unique_ptr<DesignEngine> make_converged_design_engine(int threads);

}  // namespace velmor::design
