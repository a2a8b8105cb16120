#pragma once
// Work storage of the network algebra, owned by the caller and reused for every cell, every
// join and both wall cases. Nothing in it is expected on entry to any procedure, and nothing
// is read from it after the call that filled it.

#include "coupler/network/matrix.hpp"

namespace velmor {

struct NetworkWork {
  // w1 ... w3 serve both branch_cell_matrix and cascade; w4 ... w8 only cascade.
  ComplexMatrix w1{}, w2{}, w3{}, w4{}, w5{}, w6{}, w7{}, w8{};
  // Susceptance matrix of the branch cell.
  RealMatrix b{};
  // The cascade's propagation factors of the joining section and its identity matrix,
  // rebuilt on every call.
  ComplexVector propagator{};
  ComplexMatrix identity{};
};

}  // namespace velmor
