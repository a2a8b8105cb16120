// make_converged_engine as the program sees it: the engine of the chosen vector unit's module,
// else the baseline compiled into this library (its own make_converged_engine, renamed for this
// target by the build so that the engine's sources stay as they are).
#include "coupler/dispatch/converged_choice.hpp"
#include "coupler/dispatch/engine_modules.hpp"
#include "coupler/engines/converged_engine.hpp"

#undef make_converged_engine

namespace velmor::engines {

std::unique_ptr<core::Engine> make_converged_engine(const core::EngineConfig& config) {
  if (std::unique_ptr<core::Engine> engine = dispatch::converged_on_chosen_unit(config)) return engine;
  return make_converged_engine_in_program(config);
}

}  // namespace velmor::engines
