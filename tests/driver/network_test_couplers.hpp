#pragma once
// Couplers of every branch count for tests of the assembled network.

#include <vector>

#include "coupler/legacy/description_checks.hpp"
#include "coupler/legacy/coupler_description.hpp"

namespace velmor::testing {

// An X-band coupler with N branches: port guide 22.86 x 10.16 mm (4 modes), inner sections
// 8 mm high (3 modes), branch regions 15 mm (6 modes), lengths 10 … 12 mm, widths 3 … 5 mm.
// Heights, lengths and widths vary along the coupler so that no two cells are alike.
inline CouplerDescription x_band_coupler(int n) {
  CouplerDescription d;
  d.branch_count = n;
  d.a = 0.02286f;
  d.t = 0.015f;
  for (int i = 1; i <= d.section_count(); ++i) {
    d.b[i - 1] = i == 1 ? 0.01016f : 0.008f + 0.0002f * float(i);
    d.l[i - 1] = 0.010f + 0.0005f * float(i);
    d.lengths_and_widths[2 * i - 2] = d.l[i - 1];
  }
  for (int i = 1; i <= d.width_count(); ++i) {
    d.h[i - 1] = 0.003f + 0.0004f * float(i);
    d.lengths_and_widths[2 * i - 1] = d.h[i - 1];
  }
  d.f1 = 8.2f;
  d.f2 = 12.4f;
  d.deltaf = 0.1e9f;
  d.f1_hz = 8.2e9f;
  d.f2_hz = 12.4e9f;
  return d;
}

}  // namespace velmor::testing
