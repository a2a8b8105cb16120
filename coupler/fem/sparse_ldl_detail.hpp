#pragma once

// What the real and the lossy solvers of the quarter share: the split of an element's nodes into
// those on its edges and those inside, and the symbolic part of the up-looking LDL^T.
#include <vector>

#include <Eigen/SparseCore>

namespace velmor::fem::detail {

// Whether local node (a, b) of an element of the given order lies inside it, off its edges.
inline bool interior_node(int order, int a, int b) { return a > 0 && a < order && b > 0 && b < order; }

// The local indices a (order + 1) + b of an element's nodes on its edges and inside it, each in
// increasing order.
void split_element_nodes(int order, std::vector<int>& edge, std::vector<int>& inner);

// The elimination tree and the column starts of L for the up-looking LDL^T (T. A. Davis's LDL) of
// an upper triangle stored by columns (rows i <= k in column k).
void ldl_symbolic(const Eigen::SparseMatrix<double>& upper, std::vector<int>& parent, std::vector<int>& l_start);

}  // namespace velmor::fem::detail
