#include "coupler/legacy/network_assembly.hpp"

#include "coupler/modal/branch_regions.hpp"
#include "coupler/modal/coupling_matrices.hpp"
#include "coupler/modal/mainline_sections.hpp"
#include "coupler/network/branch_cell_matrix.hpp"
#include "coupler/network/cascade.hpp"
#include "coupler/network/mirror_half.hpp"

namespace velmor {

CouplerNetwork::CouplerNetwork(const FieldModel& fm, const CouplerDescription& d, const ModeCounts& counts,
                               AssemblyStores& stores)
    : fm_(fm), d_(d), counts_(counts), stores_(stores) {
  coupling_matrices(fm_, d_.b, d_.t, counts_.section_modes, counts_.branch_modes, d_.section_count(),
                    stores_.coupling_e, stores_.coupling_m);
}

MatrixStatus CouplerNetwork::build_cell(WallCase wall, int i, int sL, int sR, ScatteringMatrix& x, float f) {
  AssemblyStores& s = stores_;
  const float h = d_.lengths_and_widths[2 * i - 1];
  if (wall == WallCase::electric) {
    branch_region_electric(fm_, d_.t, s.region_cot, s.region_csc, h, counts_.branch_modes, f);
  } else {
    branch_region_magnetic(fm_, d_.t, s.region_cot, s.region_csc, h, counts_.branch_modes, f);
  }
  const CouplingTable& c = wall == WallCase::electric ? s.coupling_e : s.coupling_m;
  return branch_cell_matrix(c, s.region_cot, s.region_csc, sL, sR, counts_.branch_modes, s.section_admittance,
                            counts_.section_modes, x, s.work);
}

MatrixStatus CouplerNetwork::join(ScatteringMatrix& x, ScatteringMatrix& d, int m1, int n, int p, int s) {
  return cascade(x, d, stores_.section_propagator, m1, n, p, s, stores_.work);
}

namespace {

// Runs the steps of the assembly in order until one meets a singular matrix.
class Steps {
 public:
  template <class Step>
  Steps& then(Step&& step) {
    if (status_ == MatrixStatus::ok) status_ = step();
    return *this;
  }
  MatrixStatus status() const { return status_; }

 private:
  MatrixStatus status_ = MatrixStatus::ok;
};

}  // namespace

NetworkStatus CouplerNetwork::compute(float f, NetworkResult& out) {
  AssemblyStores& s = stores_;
  const int N = d_.branch_count;
  const int S = d_.section_count();
  mainline_sections(fm_, d_.b, d_.lengths_and_widths, f, S, s.section_propagator, s.section_admittance,
                    counts_.section_modes, s.accessible_modes);

  Steps steps;
  if (N <= 1) {
    // A single branch with the port guide on both sides: the cell is the whole main line.
    steps.then([&] { return build_cell(WallCase::electric, 1, 1, 1, s.half_e, f); })
        .then([&] { return build_cell(WallCase::magnetic, 1, 1, 1, s.half_m, f); });
  } else {
    // The first cell goes straight into the running matrices; each later cell is joined
    // through the section between it and the branch before. Each electric-wall cell is joined
    // before the magnetic-wall one overwrites the shared cell store.
    steps.then([&] { return build_cell(WallCase::electric, 1, 1, 2, s.half_e, f); })
        .then([&] { return build_cell(WallCase::magnetic, 1, 1, 2, s.half_m, f); });
    for (int pos = 2; pos <= N / 2; ++pos) {
      steps.then([&] { return build_cell(WallCase::electric, pos, pos, pos + 1, s.cell, f); })
          .then([&] { return join(s.half_e, s.cell, accessible(1), accessible(pos), accessible(pos + 1), pos); })
          .then([&] { return build_cell(WallCase::magnetic, pos, pos, pos + 1, s.cell, f); })
          .then([&] { return join(s.half_m, s.cell, accessible(1), accessible(pos), accessible(pos + 1), pos); });
    }
    // The mirrors are taken before the centre branch of an odd count, which occurs once.
    if (steps.status() == MatrixStatus::ok) {
      mirror_half(s.half_e, s.mirror_e, accessible(1), accessible(S));
      mirror_half(s.half_m, s.mirror_m, accessible(1), accessible(S));
    }
    if (N % 2 == 1) {
      steps.then([&] { return build_cell(WallCase::electric, S, S, S, s.cell, f); })
          .then([&] { return join(s.half_e, s.cell, accessible(1), accessible(S), accessible(S), S); })
          .then([&] { return build_cell(WallCase::magnetic, S, S, S, s.cell, f); })
          .then([&] { return join(s.half_m, s.cell, accessible(1), accessible(S), accessible(S), S); });
    }
    // For even N the whole centre section lies between the half and its mirror; for odd N the
    // second piece of the centre section lies between the centre branch and the mirror.
    steps.then([&] { return join(s.half_e, s.mirror_e, accessible(1), accessible(S), accessible(1), S); })
        .then([&] { return join(s.half_m, s.mirror_m, accessible(1), accessible(S), accessible(1), S); });
  }
  if (steps.status() == MatrixStatus::singular) return NetworkStatus::singular_matrix;

  // Length of the port section in guide wavelengths of its first mode, from -Y(1, 1).
  const double mu0_l_f = double(fm_.mu0) * d_.lengths_and_widths[0] * f;
  out.port_wavelengths = -static_cast<float>(mu0_l_f * at(s.section_admittance, 1, 1).re);

  out.e11 = conj(at(s.half_e.s11, 1, 1));
  out.e12 = conj(at(s.half_e.s12, 1, 1));
  out.m11 = conj(at(s.half_m.s11, 1, 1));
  out.m12 = conj(at(s.half_m.s12, 1, 1));
  return NetworkStatus::ok;
}

}  // namespace velmor
