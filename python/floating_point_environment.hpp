#pragma once
// The caller's floating-point environment, kept across a call into the library.
//
// Python code (numpy above all) owns the environment of its threads: the exception flags it
// reads back, any traps it has switched on, the rounding mode. The engines clear and test the
// exception flags to detect faults and must run with traps off and rounding to nearest; so each
// call saves the caller's environment, computes in the default one and puts the caller's back,
// flags included, as it was.

#include <cfenv>

namespace velmor::python {

class FloatingPointEnvironmentKept {
 public:
  FloatingPointEnvironmentKept() {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);  // no traps, no flags, round to nearest
  }
  ~FloatingPointEnvironmentKept() { std::fesetenv(&saved_); }
  FloatingPointEnvironmentKept(const FloatingPointEnvironmentKept&) = delete;
  FloatingPointEnvironmentKept& operator=(const FloatingPointEnvironmentKept&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace velmor::python
