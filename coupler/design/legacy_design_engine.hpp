#pragma once
// The 32-bit legacy network as a design engine: mode counts held from the start geometry at the
// legacy density (port guide nint(10 b1 / a) modes, every guide in proportion to its height),
// frequencies spread over threads, each with its own network stores.

#include <memory>

#include "coupler/design/design_engine.hpp"

namespace velmor::design {

// threads >= 1. The check is the same analysis at the legacy counts of the checked geometry.
std::unique_ptr<DesignEngine> make_legacy_design_engine(int threads);

}  // namespace velmor::design
