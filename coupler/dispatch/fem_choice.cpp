// make_fem_engine as the program sees it: the engine of the chosen vector unit's module, else the
// baseline compiled into this library (renamed for this target by the build).
#include "coupler/dispatch/fem_choice.hpp"
#include "coupler/dispatch/engine_modules.hpp"
#include "coupler/engines/fem_engine.hpp"

#undef make_fem_engine

namespace velmor::engines {

std::unique_ptr<core::Engine> make_fem_engine() {
  if (std::unique_ptr<core::Engine> engine = dispatch::fem_on_chosen_unit()) return engine;
  return make_fem_engine_in_program();
}

}  // namespace velmor::engines
