#include "coupler/design/converged_design_engine.hpp"

#include "coupler/design/legacy_design_engine.hpp"

namespace velmor::design {

// Until the converged engine is part of the build, the legacy network stands in (its check says
// so in the report).
std::unique_ptr<DesignEngine> make_converged_design_engine(int threads) { return make_legacy_design_engine(threads); }

}  // namespace velmor::design
