#pragma once
// Floating-point faults of a computation, read from the exception flags of the calling thread
// instead of trapping them: invalid operations, divisions by zero and overflows leave a NaN or
// an infinity and raise their flag, and a computation tests the flags before any decision that
// such a value would change. Underflow and inexact results are not faults.

#include <cfenv>

namespace velmor::core {

enum class FloatingPointFault { none, invalid_operation, division_by_zero, overflow };

// Makes sure `value` has been computed, and with it every flag its computation raises, before
// the flags are read next. Compilers take floating-point arithmetic to be free of side effects
// and may otherwise move it past the test (a conversion that overflows, say, into the compare
// after it); this ties the value to memory at this point and lets no memory access cross it.
template <class T>
inline void settle(const T& value) {
  __asm__ __volatile__("" : : "r"(&value) : "memory");
}

// Clears the three fault flags of the calling thread (the other flags are left as they are).
void clear_floating_point_faults();

// The fault whose flag is raised on the calling thread, none if none is. When several are, the
// division by zero comes first and then the overflow: each leaves an infinity whose later
// arithmetic (inf - inf, 0 inf) raises the invalid-operation flag as well, while a NaN, once
// made, raises nothing further.
FloatingPointFault raised_floating_point_fault();

// The flags of the calling thread as they were at construction are put back at destruction, so
// that a computation that clears and tests them leaves its caller's flags as it found them.
class FloatingPointFlagsKept {
 public:
  FloatingPointFlagsKept();
  ~FloatingPointFlagsKept();
  FloatingPointFlagsKept(const FloatingPointFlagsKept&) = delete;
  FloatingPointFlagsKept& operator=(const FloatingPointFlagsKept&) = delete;

 private:
  std::fexcept_t saved_;
};

}  // namespace velmor::core
