#pragma once
// In-place inversion of a complex matrix by Gauss-Jordan elimination with complete pivoting.

#include "coupler/network/matrix.hpp"

namespace velmor {

// Replaces the leading n x n block of A by its inverse; with n <= 0 A is left untouched.
// A block with no nonzero pivot left at some step gives MatrixStatus::singular, A then left
// partly transformed.
// The block size is bounded by the capacity of the pivot lists (100); every caller stays
// within MAX_MODES.
[[nodiscard]] MatrixStatus invert_complex(ComplexMatrix& A, int n);

}  // namespace velmor
