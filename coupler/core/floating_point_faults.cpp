#include "coupler/core/floating_point_faults.hpp"

#include <cfenv>

namespace velmor::core {
namespace {

constexpr int FAULT_FLAGS = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

}  // namespace

// Testing is cheap and clearing is not (it rewrites the x87 environment as well): the flags are
// cleared only when one is raised, which in a sound computation is never.
void clear_floating_point_faults() {
  if (std::fetestexcept(FAULT_FLAGS) != 0) std::feclearexcept(FAULT_FLAGS);
}

FloatingPointFault raised_floating_point_fault() {
  const int raised = std::fetestexcept(FAULT_FLAGS);
  if (raised == 0) return FloatingPointFault::none;
  if ((raised & FE_DIVBYZERO) != 0) return FloatingPointFault::division_by_zero;
  if ((raised & FE_OVERFLOW) != 0) return FloatingPointFault::overflow;
  return FloatingPointFault::invalid_operation;
}

FloatingPointFlagsKept::FloatingPointFlagsKept() : saved_{} { std::fegetexceptflag(&saved_, FE_ALL_EXCEPT); }

FloatingPointFlagsKept::~FloatingPointFlagsKept() { std::fesetexceptflag(&saved_, FE_ALL_EXCEPT); }

}  // namespace velmor::core
