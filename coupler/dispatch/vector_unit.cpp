/*
 * Turns the processor's features and the VELMOR_ISA variable into one vector unit and a line
 * saying why. requested_unit finds the widest supported unit first, then keeps to it or goes below
 * it as the variable asks. Nothing is cached here, so each call reads the environment again.
 */
#include "coupler/dispatch/vector_unit.hpp"

#include <cstdlib>

namespace velmor::dispatch {

std::string_view unit_name(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::avx2: return "avx2";
    case VectorUnit::avx512: return "avx512";
    case VectorUnit::baseline: break;
  }
  return "baseline";
}

bool processor_supports(VectorUnit unit) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // libgcc's answer includes the operating system's XSAVE state (XCR0), so a unit the kernel
  // does not save across context switches counts as absent.
  __builtin_cpu_init();
  switch (unit) {
    case VectorUnit::baseline: return true;
    case VectorUnit::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case VectorUnit::avx512:
      // AVX-512 also demands AVX2 and FMA, so a processor that passes here passes for the narrower
      // units too.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512bw");
  }
  return false;
#else
  return unit == VectorUnit::baseline;
#endif
}

VectorUnit widest_supported_unit() {
  if (processor_supports(VectorUnit::avx512)) return VectorUnit::avx512;
  if (processor_supports(VectorUnit::avx2)) return VectorUnit::avx2;
  return VectorUnit::baseline;
}

UnitRequest requested_unit() {
  const VectorUnit widest = widest_supported_unit();
  const char* value = std::getenv("VELMOR_ISA");
  const std::string text = value == nullptr ? std::string() : std::string(value);
  if (text.empty()) return {widest, "the widest this processor supports"};
  VectorUnit asked = VectorUnit::baseline;
  if (text == "baseline") {
    asked = VectorUnit::baseline;
  } else if (text == "avx2") {
    asked = VectorUnit::avx2;
  } else if (text == "avx512") {
    asked = VectorUnit::avx512;
  } else {
    // The match is exact, so "AVX2" in capitals also ends here; the cut to 40 characters bounds
    // the message.
    return {VectorUnit::baseline, "VELMOR_ISA=" + text.substr(0, 40) +
                                      " is not baseline, avx2 or avx512: the baseline is used"};
  }
  // The enumerators run from narrowest to widest, so their values rank them: avx512 (2) asked
  // where avx2 (1) is the widest gives avx2.
  if (static_cast<int>(asked) > static_cast<int>(widest)) {
    return {widest, "VELMOR_ISA=" + text + " asks more than this processor supports: " +
                        std::string(unit_name(widest)) + " is used"};
  }
  return {asked, "set by VELMOR_ISA=" + text};
}

}  // namespace velmor::dispatch
