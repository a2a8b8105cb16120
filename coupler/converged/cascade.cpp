// The cascade of one wall case at S1: star products of the branch cells through the sections
// between them, or, for a line that is its own mirror image about S2, the cascade of its half
// closed by the even and odd terminations at S2.

#include <array>

#include "coupler/converged/engine_detail.hpp"

namespace velmor::converged::detail {

namespace {

// out := a * section (diagonal rho, tau): the waves cross the section, with the multiple
// reflections between a's port 2 and the section's ends summed by one LU solve.
void join_section(const TwoPort& a, const VectorXcd& rho, const VectorXcd& tau, Stage& ws, TwoPort& out) {
  const Eigen::Index n = rho.size();
  ws.h.setIdentity(n, n);
  ws.h.noalias() -= a.s22 * rho.asDiagonal();
  ws.join_lu.compute(ws.h);
  ws.t21 = a.s21;
  ws.join_lu.solve_in_place(ws.t21);
  ws.section_t22.noalias() = a.s22 * tau.asDiagonal();
  ws.join_lu.solve_in_place(ws.section_t22);
  ws.a12d11.noalias() = a.s12 * rho.asDiagonal();
  out.s11 = a.s11;
  out.s11.noalias() += ws.a12d11 * ws.t21;
  out.s12.noalias() = a.s12 * tau.asDiagonal();
  out.s12.noalias() += ws.a12d11 * ws.section_t22;
  out.s21.noalias() = tau.asDiagonal() * ws.t21;
  out.s22.noalias() = tau.asDiagonal() * ws.section_t22;
  out.s22.diagonal() += rho;
}

// A lossy section, whose two ends are alike, as a two-port.
struct AlikeEnds {
  const MatrixXcd& s11;
  const MatrixXcd& s12;
  const MatrixXcd& s21;
  const MatrixXcd& s22;
  explicit AlikeEnds(const TwoPort& t) : s11(t.s11), s12(t.s12), s21(t.s12), s22(t.s11) {}
};

// out := a * d, the star product of two two-ports joined port 2 to port 1; t22 is the scratch of
// the products with d's port 2 (a lossy section's join has its own, as its d is square where a
// cell's is not).
template <class Right>
void join_cell(const TwoPort& a, const Right& d, Stage& ws, TwoPort& out, MatrixXcd& t22) {
  const Eigen::Index n = a.s22.rows();
  ws.h.setIdentity(n, n);
  ws.h.noalias() -= a.s22 * d.s11;
  ws.join_lu.compute(ws.h);
  ws.t21 = a.s21;
  ws.join_lu.solve_in_place(ws.t21);
  t22.noalias() = a.s22 * d.s12;
  ws.join_lu.solve_in_place(t22);
  ws.a12d11.noalias() = a.s12 * d.s11;
  out.s11 = a.s11;
  out.s11.noalias() += ws.a12d11 * ws.t21;
  out.s12.noalias() = a.s12 * d.s12;
  out.s12.noalias() += ws.a12d11 * t22;
  out.s21.noalias() = d.s21 * ws.t21;
  out.s22 = d.s22;
  out.s22.noalias() += d.s21 * t22;
}

void join_cell(const TwoPort& a, const TwoPort& d, Stage& ws, TwoPort& out) {
  join_cell(a, d, ws, out, ws.t22);
}

// The reflection at port 1 of the two-port a closed at its port 2 by the reflection matrix r
// (dense, or diagonal: DiagonalWrapper): a11 + a12 r (I - a22 r)^-1 a21 (a has one mode at port 1).
template <class Reflection>
cd terminated(const TwoPort& a, const Reflection& r, Stage& ws) {
  const Eigen::Index n = a.s22.rows();
  ws.termination_h.setIdentity(n, n);
  ws.termination_h.noalias() -= a.s22 * r;
  ws.termination_lu.compute(ws.termination_h);
  ws.termination_rhs = a.s21.col(0);
  ws.termination_lu.solve_column_in_place(ws.termination_rhs);
  ws.termination_product.noalias() = a.s12 * r;
  return a.s11(0, 0) + (ws.termination_product * ws.termination_rhs)(0, 0);
}

// Branch cells 0 ... count - 1 of wall case w joined through the sections between them, from
// port 1 on: the structure up to cell j stands in ws.stages[j].running.
void cascade_cells(const PointContext& pc, const LineAnalysis::Tables& tb, int w, int count, Workspace::Impl& ws) {
  const int n_branches = pc.line.branch_count();
  if (static_cast<int>(ws.stages.size()) != n_branches) ws.stages.resize(n_branches);
  if (pc.lossy) {
    // Every branch region is t high: its lossy modes are those of every cell of this wall case.
    const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
    detail::LossyModes& modes = ws.region_modes[static_cast<std::size_t>(w)];
    lossy_mode_vectors(pc, pc.line.t, wall, physics::TopWall::open, pc.counts.branch_modes, modes);
    for (Stage& st : ws.stages) st.region_modes = &modes;
  }
  cell_matrix(pc, tb, w, 0, ws.stages[0], ws.stages[0].running);
  for (int j = 1; j < count; ++j) {
    Stage& st = ws.stages[j];
    if (pc.lossy) {
      // The walls couple the section's modes: a full two-port.
      lossy_section_matrix(pc, j, st, st.lossy_section);
      join_cell(ws.stages[j - 1].running, AlikeEnds(st.lossy_section), st, st.after_section, st.section_t22);
    } else {
      section_matrix(pc, j, st.rho, st.tau);
      join_section(ws.stages[j - 1].running, st.rho, st.tau, st, st.after_section);
    }
    cell_matrix(pc, tb, w, j, st, st.cell);
    join_cell(st.after_section, st.cell, st, st.running);
  }
}

// The line of wall case w from its halves about S2 (a mirror-symmetric line): the even half
// (magnetic wall at S2) reflects ge, the odd half (electric wall) go, and the line has
// s11 = s22 = (ge + go) / 2, s12 = (ge - go) / 2. The plane S2 lies in the middle section
// (an even number of branches) or in the middle branch (an odd number).
std::array<cd, 3> mirrored_line_case(const PointContext& pc, const LineAnalysis::Tables& tb, int w, Workspace::Impl& ws) {
  const int n_branches = pc.line.branch_count();
  const int half = n_branches / 2;
  cascade_cells(pc, tb, w, half, ws);
  Stage& middle = ws.stages[half];
  std::array<cd, 2> reflections;
  if (n_branches % 2 == 0) {
    // Section `half` holds S2: each of its modes is closed by its own even or odd part.
    section_matrix(pc, half, middle.rho, middle.tau);
    for (int odd = 0; odd < 2; ++odd) {
      // rho + tau and rho - tau: the mode's even and odd parts as reflections.
      if (odd) {
        middle.termination_diagonal = middle.rho - middle.tau;
      } else {
        middle.termination_diagonal = middle.rho + middle.tau;
      }
      reflections[odd] = terminated(ws.stages[half - 1].running, middle.termination_diagonal.asDiagonal(), middle);
    }
  } else {
    // Branch `half` holds S2: the waves cross section `half` and meet the half cell.
    section_matrix(pc, half, middle.rho, middle.tau);
    join_section(ws.stages[half - 1].running, middle.rho, middle.tau, middle, middle.after_section);
    for (int odd = 0; odd < 2; ++odd) {
      half_cell_reflection(pc, tb, w, half, odd == 1, middle, middle.termination);
      reflections[odd] = terminated(middle.after_section, middle.termination, middle);
    }
  }
  const cd sum = 0.5 * (reflections[0] + reflections[1]);
  return {sum, 0.5 * (reflections[0] - reflections[1]), sum};
}

}  // namespace

// The whole line of wall case w: 1 x 1 blocks, port 1 and port 3 fundamentals.
std::array<cd, 3> line_case(const PointContext& pc, const LineAnalysis::Tables& tb, int w, Workspace::Impl& ws) {
  if (tb.mirror_symmetric) return mirrored_line_case(pc, tb, w, ws);
  const int n_branches = pc.line.branch_count();
  cascade_cells(pc, tb, w, n_branches, ws);
  const TwoPort& run = ws.stages[n_branches - 1].running;
  return {run.s11(0, 0), run.s12(0, 0), run.s22(0, 0)};
}

}  // namespace velmor::converged::detail
