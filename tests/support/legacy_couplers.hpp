#pragma once
// The couplers the program came with (tests/golden/legacy_*/vlmdat.dat) in SI units, for the
// tests that analyse them without reading their descriptions.

#include "coupler/core/geometry.hpp"

namespace velmor::testing {

// tests/golden/legacy_x_band_3_branch: a port guide 10.16 mm high, branch regions 15 mm.
inline core::Geometry x_band_3_branch() { return {3, 0.02286, 0.0150, {0.01016, 0.0080}, {0.0100, 0.0065}, {0.0030, 0.0060}}; }

// tests/golden/legacy_x_band_4_branch.
inline core::Geometry x_band_4_branch() {
  return {4, 0.02286, 0.0150, {0.01016, 0.0080, 0.0075}, {0.0100, 0.0110, 0.0115}, {0.0030, 0.0045}};
}

// tests/golden/legacy_singular_band_4_branch: its singular frequency, c sqrt((1/2a)^2 + (1/4t)^2),
// is 10.013 GHz, inside its band 9.5 ... 10.5 GHz.
inline core::Geometry singular_band_4_branch() {
  return {4, 0.02286, 0.009925, {0.0070, 0.0060, 0.0060}, {0.0100, 0.0110, 0.0115}, {0.0030, 0.0045}};
}

// tests/golden/legacy_x_band_11_branch.
inline core::Geometry x_band_11_branch() {
  return {11, 0.02286, 0.0150, {0.01016, 0.0075, 0.0080, 0.0085, 0.0088, 0.0090},
          {0.0100, 0.0070, 0.0068, 0.0066, 0.0065, 0.0064}, {0.0022, 0.0026, 0.0030, 0.0034, 0.0037, 0.0040}};
}

}  // namespace velmor::testing
