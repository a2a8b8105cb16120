#pragma once
// The network of the coupler at one frequency, as the sweep sees it.

#include "coupler/legacy/complex.hpp"

namespace velmor {

// What one computed frequency point hands to the report.
struct NetworkResult {
  Complex e11, e12;  // electric-wall case: conjugated reflection and transmission
  Complex m11, m12;  // magnetic-wall case
  float port_wavelengths = 0.0f;  // length of the port section in guide wavelengths
};

// How the computation of one point ended. With singular_matrix a matrix inversion of the
// assembly found no nonzero pivot; the point has no result and the sweep cannot go on.
enum class NetworkStatus { ok, singular_matrix };

class NetworkModel {
 public:
  // The network at frequency f (Hz) into `out` (left partly written unless the status is ok).
  virtual NetworkStatus compute(float f, NetworkResult& out) = 0;

 protected:
  ~NetworkModel() = default;
};

}  // namespace velmor
