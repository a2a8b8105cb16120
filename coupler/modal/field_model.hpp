#pragma once
// Physical constants and the guide width shared by the modal model and the run driver.
//
// The constants are 32-bit floats, each the float nearest to its decimal value; the speed
// of light is derived from them at the start of a run, as 1 / sqrt(mu0 * eps0) with the
// product mu0 * eps0 taken as the 32-bit value 1.1126265e-17.

#include <cmath>

#include "coupler/physics/constants.hpp"

namespace velmor {

struct FieldModel {
  float pi = physics::legacy_pi;     // the program's value of pi
  float mu0 = physics::legacy_mu0;   // H/m
  float eps0 = physics::legacy_eps0;  // F/m
  float c = 0.0f;             // m/s, set by make_field_model
  float a = 0.0f;             // m, common width of every guide of the coupler
};

// Constants of a run for a coupler of guide width a. The square root and the division are
// done in double and the result rounded once: 2.99795616e8 m/s.
inline FieldModel make_field_model(float a) {
  FieldModel fm;
  fm.c = static_cast<float>(1.0 / std::sqrt(double(physics::legacy_mu0_eps0)));
  fm.a = a;
  return fm;
}

}  // namespace velmor
