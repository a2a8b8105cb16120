// The branch cells of one wall case at S1: the step into a branch region from the sections on
// both sides, the region's modes as stretches of guide of its height, and the port terminations.
//
// Why a reference admittance instead of the modal admittances: the modal admittance of a mode
// with a TM part is infinite at its cut-off and imaginary below it, so a cell matrix referred to
// it, (Y + Y_cell)^-1 (Y - Y_cell), can be singular. With G real and positive and Y_cell = jB
// lossless, G + jB is always invertible and every scattering matrix is bounded by one.
//
// Why the bordered systems: a branch-region or section mode enters as rank-one terms y v v^T of
// the cell admittance (its even and odd parts). Where |y| is large (the TM pole at cut-off, the
// half-wave resonances) the term goes in as its impedance z = 1/y in a bordered system
// [G + jB, v; -v^T, z], which stays nonsingular at z = 0 (an ideal short); elsewhere it goes
// into B. Both forms are smooth, so the result is smooth through every cut-off.

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "coupler/converged/engine_detail.hpp"

namespace velmor::converged::detail {

namespace {


// The scattering matrix of an inner branch cell, every node referred to the same G = g, from its
// real susceptance ws.b_real = B and its terms in impedance form ws.border (region modes only):
// S = 2 g X - I with X solving [A, V; -V^T, Z] [X; Y] = [I; 0], A = g I + j B, V the terms'
// vectors, Z their impedances. B is real symmetric, so A^-1 = (g I - j B) M^-1 with the real
// M = g^2 I + B^2, positive definite and well conditioned (|B| <= 2 g: every large term is in
// impedance form): one real Cholesky factorisation instead of a complex LU, and real solves.
// The terms then enter by the Schur complement K = Z + V^T A^-1 V: X = A^-1 - W K^-1 W^T with
// W = A^-1 V (A is symmetric).
void inner_cell_scattering(double g, const MatrixXd& cl, const MatrixXd& cr, Stage& ws, TwoPort& out) {
  const MatrixXd& b = ws.b_real;
  const Eigen::Index ml = cl.rows(), mr = cr.rows(), n = ml + mr;
  const Eigen::Index nz = static_cast<Eigen::Index>(ws.border.size());
  ws.m_real.noalias() = b * b;
  ws.m_real.diagonal().array() += g * g;
  ws.cholesky.compute(ws.m_real);
  ws.p_real.setIdentity(n, n);
  ws.cholesky.solveInPlace(ws.p_real);  // M^-1
  ws.q_real = b;
  ws.cholesky.solveInPlace(ws.q_real);  // M^-1 B
  MatrixXcd& x = ws.inverse;  // A^-1 = g M^-1 - j M^-1 B
  x.resize(n, n);
  x.real() = g * ws.p_real;
  x.imag() = -ws.q_real;
  if (nz > 0) {
    MatrixXd& v = ws.border_vectors;
    v.resize(n, nz);
    for (Eigen::Index i = 0; i < nz; ++i) {
      const BorderTerm& t = ws.border[static_cast<std::size_t>(i)];
      const double sign = t.odd ? -1.0 : 1.0;
      v.col(i).head(ml) = inv_sqrt2 * cl.col(t.region_mode);
      v.col(i).tail(mr) = (sign * inv_sqrt2) * cr.col(t.region_mode);
    }
    ws.pv.noalias() = ws.p_real * v;
    ws.qv.noalias() = ws.q_real * v;
    MatrixXcd& w = ws.w;
    w.resize(n, nz);
    w.real() = g * ws.pv;
    w.imag() = -ws.qv;
    MatrixXcd& k = ws.schur;
    k.resize(nz, nz);
    k.real().noalias() = v.transpose() * w.real();
    k.imag().noalias() = v.transpose() * w.imag();
    for (Eigen::Index i = 0; i < nz; ++i) k(i, i) += ws.border[static_cast<std::size_t>(i)].impedance;
    ws.schur_lu.compute(k);
    ws.schur_solution = w.transpose();
    ws.schur_lu.solve_in_place(ws.schur_solution);
    x.noalias() -= w * ws.schur_solution;
  }
  // S = 2 g X - I, in its four blocks.
  out.s11 = (2.0 * g) * x.topLeftCorner(ml, ml);
  out.s11.diagonal().array() -= 1.0;
  out.s12 = (2.0 * g) * x.topRightCorner(ml, mr);
  out.s21 = (2.0 * g) * x.bottomLeftCorner(mr, ml);
  out.s22 = (2.0 * g) * x.bottomRightCorner(mr, mr);
  out.s22.diagonal().array() -= 1.0;
}

// The region modes of branch cell j as lengths h_j of uniform guide, even and odd parts: an
// admittance small against the reference goes into ws.eta_even / ws.eta_odd, a large one into
// ws.border as its impedance.
void region_terms(const PointContext& pc, physics::Wall wall, int j, int nb, Stage& ws) {
  VectorXd& eta_even = ws.eta_even;
  VectorXd& eta_odd = ws.eta_odd;
  eta_even.setZero(nb);
  eta_odd.setZero(nb);
  std::vector<BorderTerm>& border = ws.border;
  border.clear();
  for (int q = 0; q < nb; ++q) {
    const physics::StretchParts parts = region_mode_parts(pc, wall, q, j);
    for (int odd = 0; odd < 2; ++odd) {
      const physics::ImaginaryRatio& y = odd ? parts.odd : parts.even;
      if (std::abs(y.numerator) <= pc.reference * std::abs(y.denominator)) {
        (odd ? eta_odd : eta_even)[q] = y.numerator / y.denominator;
      } else {
        border.push_back({q, odd == 1, -1, cd(0.0, -y.denominator / y.numerator)});
      }
    }
  }
}

// The nodes first ... first + count - 1, the modes of line section `section`: referred to G, or
// on a port side the fundamental to the port admittance and the higher modes terminated in the
// semi-infinite port guide, y = U / beta, infinite at the cut-off of a mode with a TM part (then
// an ideal short, z = beta / U = 0, in ws.border). The nodes that stay ports of the cell go to ext.
void terminate_side(const PointContext& pc, int first, int count, int section, bool port, Stage& ws,
                    std::vector<int>& ext) {
  for (int p = 0; p < count; ++p) {
    const int node = first + p;
    if (!port) {
      ws.g[node] = pc.reference;
      ext.push_back(node);
    } else if (p == 0) {
      ws.g[node] = pc.port_admittance;
      ext.push_back(node);
    } else {
      ws.g[node] = 0.0;
      const ModeWave mode = mode_wave(pc, pc.line.b[section], p);
      const double beta2 = mode.beta2, u = mode.u;
      const cd beta = physics::propagation_constant(beta2);
      if (std::abs(u) <= pc.reference * std::abs(beta)) {
        ws.shunt[node] = u / beta;
      } else {
        ws.border.push_back({-1, false, node, beta / u});
      }
    }
  }
}

// The cell's real susceptance ws.b_real from the region terms in ws.eta_even / ws.eta_odd:
// B = (1/2) [Cl (ye+yo) Cl^T, Cl (ye-yo) Cr^T; Cr (ye-yo) Cl^T, Cr (ye+yo) Cr^T] / j.
// eta_even and eta_odd become the weights of the blocks, (ye+yo)/2 and (ye-yo)/2.
void cell_susceptance(const MatrixXd& cl, const MatrixXd& cr, Stage& ws) {
  const Eigen::Index ml = cl.rows(), mr = cr.rows(), n = ml + mr;
  VectorXd& eta_even = ws.eta_even;
  VectorXd& eta_odd = ws.eta_odd;
  eta_even = 0.5 * (eta_even + eta_odd);
  eta_odd = eta_even - eta_odd;
  const VectorXd& sum = eta_even;
  const VectorXd& diff = eta_odd;
  MatrixXd& b = ws.b_real;
  b.resize(n, n);
  ws.scaled_left.noalias() = cl * sum.asDiagonal();
  b.topLeftCorner(ml, ml).noalias() = ws.scaled_left * cl.transpose();
  ws.scaled_right.noalias() = cr * sum.asDiagonal();
  b.bottomRightCorner(mr, mr).noalias() = ws.scaled_right * cr.transpose();
  ws.scaled_left.noalias() = cl * diff.asDiagonal();
  b.topRightCorner(ml, mr).noalias() = ws.scaled_left * cr.transpose();
  b.bottomLeftCorner(mr, ml) = b.topRightCorner(ml, mr).transpose();
}

// The scattering matrix of a cell with a port side, from the nodes' references ws.g, their
// terminations ws.shunt, the susceptance ws.b_real and the terms in impedance form ws.border.
void port_cell_scattering(const MatrixXd& cl, const MatrixXd& cr, Stage& ws, TwoPort& out) {
  const int n = static_cast<int>(cl.rows() + cr.rows());
  const int size = n + static_cast<int>(ws.border.size());
  Stage::Bordered& solver = ws.bordered_by_size[size];
  solver.system.setZero(size, size);
  solver.system.topLeftCorner(n, n) = j_unit * ws.b_real.cast<cd>();
  bordered_cell_scattering(cl, cr, solver, ws, out);
}

}  // namespace

namespace {

template <class Coupling, class Solver>
void bordered_scattering(const Coupling& cl, const Coupling& cr, Solver& solver, Stage& ws, TwoPort& out) {
  const int ml = static_cast<int>(cl.rows()), mr = static_cast<int>(cr.rows());
  const int n = ml + mr;
  const std::vector<BorderTerm>& border = ws.border;
  const VectorXd& g = ws.g;
  const int nz = static_cast<int>(border.size());
  const int size = n + nz;
  MatrixXcd& sys = solver.system;
  for (int r = 0; r < n; ++r) sys(r, r) += g[r] + ws.shunt[r];
  for (int i = 0; i < nz; ++i) {
    const BorderTerm& t = border[i];
    const int col = n + i;
    if (t.region_mode < 0) {
      sys(t.node, col) = 1.0;
      sys(col, t.node) = -1.0;
    } else {
      const double sign = t.odd ? -1.0 : 1.0;
      for (int r = 0; r < ml; ++r) {
        sys(r, col) = inv_sqrt2 * cl(r, t.region_mode);
        sys(col, r) = -sys(r, col);
      }
      for (int r = 0; r < mr; ++r) {
        sys(ml + r, col) = sign * inv_sqrt2 * cr(r, t.region_mode);
        sys(col, ml + r) = -sys(ml + r, col);
      }
    }
    sys(col, col) = t.impedance;
  }

  const int el = static_cast<int>(ws.ext_left.size()), er = static_cast<int>(ws.ext_right.size());
  const int ne = el + er;
  std::vector<int>& ext = ws.ext;
  ext.assign(ws.ext_left.begin(), ws.ext_left.end());
  ext.insert(ext.end(), ws.ext_right.begin(), ws.ext_right.end());
  out.s11.resize(el, el);
  out.s12.resize(el, er);
  out.s21.resize(er, el);
  out.s22.resize(er, er);
  // Column c of the solution x (its first columns at `first`): b = x - a at the external nodes.
  const auto take = [&](const auto& x, int first, int columns) {
    for (int k = 0; k < columns; ++k) {
      const int c = first + k;
      for (int r = 0; r < ne; ++r) {
        cd v = x(ext[r], k) - (r == c ? 1.0 : 0.0);
        if (r < el) {
          (c < el ? out.s11(r, c) : out.s12(r, c - el)) = v;
        } else {
          (c < el ? out.s21(r - el, c) : out.s22(r - el, c - el)) = v;
        }
      }
    }
  };
  if constexpr (std::is_same_v<Solver, Stage::Bordered>) {
    MatrixXcd& rhs = solver.solution;  // solved in place
    rhs.setZero(size, ne);
    for (int c = 0; c < ne; ++c) rhs(ext[c], c) = 2.0 * g[ext[c]];
    solver.lu.compute(sys);
    solver.lu.solve_in_place(rhs);
    take(solver.solution, 0, ne);
  } else {
    // Factorised where it stands. Each right side is 2 G_e at its node e, so its row exchange is
    // that of one entry; the two triangles are solved in a block of at most `block` columns at a
    // time, which holds a fraction of the whole solution for little loss of speed.
    if (solver.lu && solver.lu->matrixLU().data() == sys.data() && solver.lu->rows() == size) {
      solver.lu->compute(sys);
    } else {
      solver.lu.emplace(sys);
    }
    const auto& lu = *solver.lu;
    const auto& rows = lu.permutationP().indices();
    constexpr int block = 48;
    const int width = std::min(block, ne);
    MatrixXcd& x = solver.solution;
    for (int first = 0; first < ne; first += width) {
      const int columns = std::min(width, ne - first);
      x.setZero(size, width);
      for (int k = 0; k < columns; ++k) x(rows(ext[first + k]), k) = 2.0 * g[ext[first + k]];
      const auto part = x.leftCols(columns);
      lu.matrixLU().template triangularView<Eigen::UnitLower>().solveInPlace(part);
      lu.matrixLU().template triangularView<Eigen::Upper>().solveInPlace(part);
      take(x, first, columns);
    }
  }
}

}  // namespace

void bordered_cell_scattering(const MatrixXd& cl, const MatrixXd& cr, Stage::Bordered& solver, Stage& ws, TwoPort& out) {
  bordered_scattering(cl, cr, solver, ws, out);
}

void bordered_cell_scattering(const MatrixXcd& cl, const MatrixXcd& cr, Stage::LossyBordered& solver, Stage& ws,
                              TwoPort& out) {
  bordered_scattering(cl, cr, solver, ws, out);
}

// The scattering matrix of branch cell j (between line sections j and j + 1) of wall case w,
// referred to G at every internal node and to the port admittance at the fundamental of a port
// guide; the higher modes of a port guide are terminated in their own modal admittance and are
// not ports of the result.
void cell_matrix(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int j, Stage& ws, TwoPort& out) {
  if (pc.lossy) {
    lossy_cell_matrix(pc, tb, w, j, ws, out);
    return;
  }
  const int sl = j, sr = j + 1;
  const MatrixXd& cl = tb.coupling[w][sl];
  const MatrixXd& cr = tb.coupling[w][sr];
  const int ml = static_cast<int>(cl.rows()), mr = static_cast<int>(cr.rows());
  const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
  const bool left_port = j == 0, right_port = j == pc.line.branch_count() - 1;

  region_terms(pc, wall, j, static_cast<int>(cl.cols()), ws);
  // Left nodes 0 ... ml-1 are the modes of section sl, right nodes ml ... n-1 those of section sr.
  ws.g.resize(ml + mr);
  ws.shunt.setZero(ml + mr);
  ws.ext_left.clear();
  ws.ext_right.clear();
  terminate_side(pc, 0, ml, sl, left_port, ws, ws.ext_left);
  terminate_side(pc, ml, mr, sr, right_port, ws, ws.ext_right);
  cell_susceptance(cl, cr, ws);
  if (!left_port && !right_port) {
    inner_cell_scattering(pc.reference, cl, cr, ws, out);
  } else {
    port_cell_scattering(cl, cr, ws, out);
  }
}

// The reflection matrix, referred to G, of the left half of the inner branch cell j (0 < j < N-1)
// of wall case w, closed at its middle plane by a magnetic wall (even: every region mode sees its
// even part ye) or an electric wall (odd: yo). Used where the line is its own mirror image, so
// that the cell's two sides are alike.
void half_cell_reflection(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int j, bool odd,
                          Stage& ws, MatrixXcd& out) {
  const MatrixXd& cl = tb.coupling[w][j];
  const int ml = static_cast<int>(cl.rows());
  const int nb = static_cast<int>(cl.cols());
  const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
  const double g = pc.reference;
  VectorXd& eta = ws.eta_even;
  eta.setZero(nb);
  std::vector<BorderTerm>& border = ws.border;
  border.clear();
  for (int q = 0; q < nb; ++q) {
    const physics::StretchParts parts = region_mode_parts(pc, wall, q, j);
    const physics::ImaginaryRatio& y = odd ? parts.odd : parts.even;
    if (std::abs(y.numerator) <= g * std::abs(y.denominator)) {
      eta[q] = y.numerator / y.denominator;
    } else {
      border.push_back({q, odd, -1, cd(0.0, -y.denominator / y.numerator)});
    }
  }
  MatrixXd& b = ws.b_real;
  ws.scaled_left.noalias() = cl * eta.asDiagonal();
  b.noalias() = ws.scaled_left * cl.transpose();
  const int nz = static_cast<int>(border.size());
  const int size = ml + nz;
  Stage::Bordered& solver = ws.bordered_by_size[size];
  MatrixXcd& sys = solver.system;
  sys.setZero(size, size);
  sys.topLeftCorner(ml, ml) = j_unit * b.cast<cd>();
  for (int r = 0; r < ml; ++r) sys(r, r) += g;
  for (int i = 0; i < nz; ++i) {
    const int col = ml + i;
    for (int r = 0; r < ml; ++r) {
      sys(r, col) = cl(r, border[i].region_mode);
      sys(col, r) = -sys(r, col);
    }
    sys(col, col) = border[i].impedance;
  }
  MatrixXcd& rhs = solver.solution;  // solved in place
  rhs.setZero(size, ml);
  for (int c = 0; c < ml; ++c) rhs(c, c) = 2.0 * g;
  solver.lu.compute(sys);
  solver.lu.solve_in_place(rhs);
  out = solver.solution.topRows(ml);
  out.diagonal().array() -= 1.0;
}

}  // namespace velmor::converged::detail
