#pragma once
// The multimode network algebra: matrix kernels, inversion, branch cell, cascade and mirror.

#include "coupler/legacy/complex.hpp"
#include "coupler/network/branch_cell_matrix.hpp"
#include "coupler/network/cascade.hpp"
#include "coupler/network/invert_complex.hpp"
#include "coupler/network/matrix.hpp"
#include "coupler/network/matrix_kernels.hpp"
#include "coupler/network/mirror_half.hpp"
#include "coupler/network/network_work.hpp"
