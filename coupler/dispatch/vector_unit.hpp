#pragma once
// The vector unit the engines' kernels run on. The converged mode matching and the finite
// elements are built three times: the portable baseline (SSE2) linked into every program, and
// shared modules for AVX2 with FMA and for AVX-512, each holding its own private copy of the
// engines (Eigen included) so that no template compiled for one unit can be picked by the linker
// for another. A program takes the widest unit the processor and the operating system support,
// unless VELMOR_ISA (baseline, avx2, avx512) caps it.

#include <string>
#include <string_view>

namespace velmor::dispatch {

enum class VectorUnit { baseline, avx2, avx512 };

// "baseline", "avx2", "avx512".
std::string_view unit_name(VectorUnit unit);

// Whether this processor (and its operating system's saved state) runs code built for the unit.
bool processor_supports(VectorUnit unit);

// The widest unit this processor supports.
VectorUnit widest_supported_unit();

// The unit asked for by the environment variable VELMOR_ISA, capped at what the processor
// supports: unset or empty gives the widest supported, an unknown value the baseline (with a
// note saying so in `why`).
struct UnitRequest {
  VectorUnit unit = VectorUnit::baseline;
  std::string why;  // how the unit was chosen, one line
};
UnitRequest requested_unit();

}  // namespace velmor::dispatch
