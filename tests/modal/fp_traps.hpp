#pragma once
// Invalid operation, division by zero and overflow trap while a test runs, as they do during
// a real run: a procedure that produces an infinity or a NaN ends the test program.

#include <fenv.h>

#include <gtest/gtest.h>

namespace velmor::testing {

class TrappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  }
  void TearDown() override { fedisableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW); }
};

}  // namespace velmor::testing
