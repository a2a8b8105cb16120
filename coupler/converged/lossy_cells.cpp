// The branch cells on lossy walls. The network is the one of cell_matrix (branch_cells.cpp): each
// region mode enters the cell admittance by its even and odd parts, large terms in impedance form
// in a bordered system, the port guides' higher modes terminated in their modal admittance. With
// loss every term is complex, so the cell admittance is complex symmetric and every cell, inner
// ones included, is solved through the bordered system's LU; G + Y stays invertible because the
// terms now also have a positive real part. The region's outer broad wall carries the current of
// every region mode, so its loss couples them: the terms are those of the region's lossy modes,
// combinations of its perfect ones (lossy_mode_vectors), seen through complex coupling matrices.

#include <cmath>
#include <vector>

#include "coupler/converged/engine_detail.hpp"

namespace velmor::converged::detail {

namespace {

// The faces across the line at the cell's steps, series impedances ZL and ZR in the region's
// perfect modes between the lossless steps and the region (face_impedance). In the even and odd
// parts of the region (voltages (VL +- VR) / sqrt 2) its admittance is E = diag(ye, yo) and the
// faces' impedance Z' = (1/2) [ZL + ZR, ZL - ZR; ZL - ZR, ZL + ZR], so the region seen through
// them is (E^-1 + Z')^-1: every region mode, large terms included (a branch region at a mode's
// cut-off), in one bounded impedance form, the lossy modes standing in for the perfect ones to
// first order in Zs. It is written into the nodes' block whole, with no region term bordered.
void faced_region(const PointContext& pc, int j, int nb, physics::Wall wall, const MatrixXcd& left,
                  const MatrixXcd& right, Stage& ws, Eigen::Ref<MatrixXcd> y) {
  const core::LineGeometry& line = pc.line;
  const int ml = static_cast<int>(left.rows()), mr = static_cast<int>(right.rows());
  const int n = ml + mr;
  MatrixXcd& z = ws.face_term;
  MatrixXcd& x = ws.face_solution;
  // z factorised where it stands.
  const auto factorise = [&] {
    if (ws.face_lu && ws.face_lu->matrixLU().data() == z.data() && ws.face_lu->rows() == z.rows()) {
      ws.face_lu->compute(z);
    } else {
      ws.face_lu.emplace(z);
    }
  };
  // The right sides, rows of P^T with P = [L, L; R, -R] / sqrt 2 (the nodes' voltages to the
  // region's even and odd parts), written where the LU's row exchanges take them, and the two
  // triangles solved in place: x = (E^-1 + Z')^-1 P^T for the rows `first` ... of P^T.
  const auto solve = [&](int first, int rows_count) {
    const auto& rows = ws.face_lu->permutationP().indices();
    for (int i = 0; i < rows_count; ++i) {
      const int q = (first + i) % nb;
      const double odd = first + i < nb ? 1.0 : -1.0;
      auto row = x.row(rows(i));
      row.head(ml) = inv_sqrt2 * left.col(q).transpose();
      row.tail(mr) = (odd * inv_sqrt2) * right.col(q).transpose();
    }
    ws.face_lu->matrixLU().template triangularView<Eigen::UnitLower>().solveInPlace(x);
    ws.face_lu->matrixLU().template triangularView<Eigen::Upper>().solveInPlace(x);
  };
  if (line.b[j] == line.b[j + 1]) {
    // Faces alike at both steps (ZL = ZR): Z' is block diagonal, so the even and odd parts see
    // the faces apart, two systems of half the size: y = sum over the parts of
    // P_part (E_part^-1 + ZL)^-1 P_part^T, P_even = [L; R] / sqrt 2, P_odd = [L; -R] / sqrt 2.
    z.resize(nb, nb);
    x.resize(nb, n);
    for (int part = 0; part < 2; ++part) {
      // Formed again for the odd part: the factorisation took the even part's place.
      face_impedance(pc, line.b[j], line.t, wall, nb, z, ws.face_integrals);
      const VectorXcd& region = part == 0 ? ws.region_even : ws.region_odd;
      for (int q = 0; q < nb; ++q) z(q, q) += 1.0 / region[q];
      factorise();
      solve(part * nb, nb);
      if (part == 0) {
        y.topRows(ml).noalias() = left * x;
        y.bottomRows(mr).noalias() = right * x;
      } else {
        y.topRows(ml).noalias() += left * x;
        y.bottomRows(mr).noalias() -= right * x;
      }
    }
    y *= inv_sqrt2;
    return;
  }
  // Z' = (1/2) [ZL + ZR, ZL - ZR; ZL - ZR, ZL + ZR], formed from ZL and ZR in its diagonal blocks.
  z.resize(2 * nb, 2 * nb);
  face_impedance(pc, line.b[j], line.t, wall, nb, z.topLeftCorner(nb, nb), ws.face_integrals);
  face_impedance(pc, line.b[j + 1], line.t, wall, nb, z.bottomRightCorner(nb, nb), ws.face_integrals);
  z.topRightCorner(nb, nb) = 0.5 * (z.topLeftCorner(nb, nb) - z.bottomRightCorner(nb, nb));
  z.topLeftCorner(nb, nb) -= z.topRightCorner(nb, nb);
  z.bottomRightCorner(nb, nb) = z.topLeftCorner(nb, nb);
  z.bottomLeftCorner(nb, nb) = z.topRightCorner(nb, nb);
  for (int q = 0; q < nb; ++q) {
    z(q, q) += 1.0 / ws.region_even[q];
    z(nb + q, nb + q) += 1.0 / ws.region_odd[q];
  }
  factorise();
  x.resize(2 * nb, n);
  solve(0, 2 * nb);
  // y = P x = [L (x_even + x_odd); R (x_even - x_odd)] / sqrt 2.
  x.topRows(nb) += x.bottomRows(nb);
  x.bottomRows(nb) = x.topRows(nb) - 2.0 * x.bottomRows(nb);
  y.topRows(ml).noalias() = left * x.topRows(nb);
  y.bottomRows(mr).noalias() = right * x.bottomRows(nb);
  y *= inv_sqrt2;
}

}  // namespace

void lossy_cell_matrix(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int j, Stage& ws, TwoPort& out) {
  const core::LineGeometry& line = pc.line;
  const int n_branches = line.branch_count();
  const int sl = j, sr = j + 1;
  const MatrixXd& cl = tb.coupling[w][sl];
  const MatrixXd& cr = tb.coupling[w][sr];
  const int ml = static_cast<int>(cl.rows()), mr = static_cast<int>(cr.rows());
  const int n = ml + mr;
  const int nb = static_cast<int>(cl.cols());
  const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
  const bool left_port = j == 0, right_port = j == n_branches - 1;

  // Region modes: the branch region is open at the plane of symmetry, closed by the outer broad
  // wall and the side walls.
  VectorXcd& sum = ws.lossy_sum;
  VectorXcd& diff = ws.lossy_diff;
  sum.setZero(nb);
  diff.setZero(nb);
  ws.region_even.resize(nb);
  ws.region_odd.resize(nb);
  std::vector<BorderTerm>& border = ws.border;
  border.clear();
  for (int q = 0; q < nb; ++q) {
    const double nu = physics::region_order(wall, q);
    const LossyStretch parts = lossy_stretch(pc, line.t, nu, physics::TopWall::open, line.h[j]);
    ws.region_even[q] = parts.even;
    ws.region_odd[q] = parts.odd;
    for (int odd = 0; odd < 2; ++odd) {
      const cd y = odd ? parts.odd : parts.even;
      if (std::abs(y) <= pc.reference) {
        (odd ? diff : sum)[q] = y;
      } else {
        if (!pc.options.lossy_faces) border.push_back({q, odd == 1, -1, 1.0 / y});
      }
    }
  }

  VectorXd& g = ws.g;
  g.resize(n);
  VectorXcd& shunt = ws.shunt;
  shunt.setZero(n);
  std::vector<int>& ext_left = ws.ext_left;
  std::vector<int>& ext_right = ws.ext_right;
  ext_left.clear();
  ext_right.clear();
  auto set_side = [&](int first, int count, int section, bool port, std::vector<int>& ext) {
    for (int p = 0; p < count; ++p) {
      const int node = first + p;
      if (!port) {
        g[node] = pc.reference;
        ext.push_back(node);
      } else if (p == 0) {
        // The port's wave is the lossy fundamental's, referred to its own admittance y0: the
        // system takes y0 on its diagonal (G and the difference as a shunt), the column of the
        // port is rescaled from G to y0 after the solve.
        g[node] = pc.port_admittance;
        shunt[node] = lossy_modal_admittance(pc, line.b[section], 0, physics::TopWall::metal) - pc.port_admittance;
        ext.push_back(node);
      } else {
        g[node] = 0.0;
        const cd y = lossy_modal_admittance(pc, line.b[section], p, physics::TopWall::metal);
        if (std::abs(y) <= pc.reference) {
          shunt[node] = y;
        } else {
          border.push_back({-1, false, node, 1.0 / y});
        }
      }
    }
  };
  set_side(0, ml, sl, left_port, ext_left);
  set_side(ml, mr, sr, right_port, ext_right);

  // Y = (1/2) [Cl (ye+yo) Cl^T, Cl (ye-yo) Cr^T; Cr (ye-yo) Cl^T, Cr (ye+yo) Cr^T].
  for (int q = 0; q < nb; ++q) {
    const cd even = sum[q], odd = diff[q];
    sum[q] = 0.5 * (even + odd);
    diff[q] = 0.5 * (even - odd);
  }
  // The region's lossy modes through the apertures: the outer broad wall couples the region's
  // perfect modes, so each coupling matrix is seen through the modes' vectors W (complex).
  MatrixXcd& left = ws.lossy_left;
  MatrixXcd& right = ws.lossy_right;
  left.noalias() = cl * ws.region_modes->w;
  right.noalias() = cr * ws.region_modes->w;
  // A port guide's walls couple its modes too: its side of the cell is written in its lossy
  // modes, the fundamental the port and the others terminated in their own admittance.
  const auto port_side = [&](int side, int section, int count, MatrixXcd& coupling) {
    lossy_port_modes(pc, line.b[section], count, ws.port_modes[side], ws.port_stiffness[side], ws.lossy_port[side]);
    ws.port_side[side].noalias() = ws.lossy_port[side] * coupling;
    coupling = ws.port_side[side];
  };
  if (left_port) port_side(0, sl, ml, left);
  if (right_port) port_side(1, sr, mr, right);
  // The cell admittance is formed in the bordered system's own block.
  const int size = n + static_cast<int>(border.size());
  // Of the stage's two systems, the one of this size if any (the two wall cases' are alike where
  // the faces are lossy and only the port guides' terms are bordered), otherwise this wall case's.
  const auto sized = [&](std::size_t i) { return ws.lossy_bordered[i].system.rows() == size; };
  Stage::LossyBordered& solver = ws.lossy_bordered[sized(0) ? 0 : sized(1) ? 1 : static_cast<std::size_t>(w)];
  solver.system.setZero(size, size);
  auto y = solver.system.topLeftCorner(n, n);
  if (pc.options.lossy_faces) {
    faced_region(pc, j, nb, wall, left, right, ws, y);
  } else {
    ws.lossy_scaled_left.noalias() = left * sum.asDiagonal();
    y.topLeftCorner(ml, ml).noalias() = ws.lossy_scaled_left * left.transpose();
    ws.lossy_scaled_right.noalias() = right * sum.asDiagonal();
    y.bottomRightCorner(mr, mr).noalias() = ws.lossy_scaled_right * right.transpose();
    ws.lossy_scaled_left.noalias() = left * diff.asDiagonal();
    y.topRightCorner(ml, mr).noalias() = ws.lossy_scaled_left * right.transpose();
    y.bottomLeftCorner(mr, ml) = y.topRightCorner(ml, mr).transpose();
  }

  bordered_cell_scattering(left, right, solver, ws, out);
  // b = 2 X a y0 - a for a wave a at the port, where the solve used 2 X a G - a.
  // A port side has the fundamental as its one external node.
  const auto rescale = [&](int node, MatrixXcd& own, MatrixXcd& other) {
    const cd ratio = 1.0 + shunt[node] / g[node];
    own(0, 0) = (own(0, 0) + 1.0) * ratio - 1.0;
    other.col(0) *= ratio;
  };
  if (left_port) rescale(0, out.s11, out.s21);
  if (right_port) rescale(ml, out.s22, out.s12);
}

}  // namespace velmor::converged::detail
