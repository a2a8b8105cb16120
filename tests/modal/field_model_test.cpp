#include "coupler/modal/field_model.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(FieldModel, SpeedOfLightComesFromTheRoundedProductOfMu0AndEps0) {
  const FieldModel fm = make_field_model(0.02f);
  // The operand of the square root is mu0 * eps0 rounded to a float.
  EXPECT_EQ(static_cast<float>(double(fm.mu0) * fm.eps0), 1.1126265e-17f);
  EXPECT_EQ(fm.c, 2.99795616e8f);
  EXPECT_EQ(fm.a, 0.02f);
}

}  // namespace
}  // namespace velmor
