#include "coupler/legacy/network_assembly.hpp"

#include "coupler/modal/branch_regions.hpp"
#include "coupler/modal/coupling_matrices.hpp"
#include "coupler/modal/mainline_sections.hpp"
#include "coupler/network/branch_cell_matrix.hpp"
#include "coupler/network/cascade.hpp"
#include "coupler/network/mirror_half.hpp"

namespace velmor {
namespace {


enum class WallCase { electric, magnetic };

// One point's assembly: the tables, the workspace and the frequency.
class Assembly {
 public:
  Assembly(const CouplerTables& tables, AssemblyWorkspace& workspace, float f)
      : t_(tables), w_(workspace), f_(f) {}

  // Branch region and cell matrix of branch i between sections sL and sR, into x.
  MatrixStatus build_cell(WallCase wall, int i, int sL, int sR, ScatteringMatrix& x) {
    const float h = t_.d.lengths_and_widths[2 * i - 1];
    if (wall == WallCase::electric) {
      branch_region_electric(t_.fm, t_.d.t, h, t_.counts.branch_modes, f_, w_.region);
    } else {
      branch_region_magnetic(t_.fm, t_.d.t, h, t_.counts.branch_modes, f_, w_.region);
    }
    const CouplingTable& c = wall == WallCase::electric ? t_.coupling_e : t_.coupling_m;
    return branch_cell_matrix(c, w_.region.cot, w_.region.csc, sL, sR, t_.counts.branch_modes, w_.sections.admittance,
                              t_.counts.section_modes, x, w_.work);
  }

  // x joined to the next two-port d through section s; the result replaces x.
  MatrixStatus join(ScatteringMatrix& x, ScatteringMatrix& d, int m1, int n, int p, int s) {
    return cascade(x, d, w_.sections.propagator, m1, n, p, s, w_.work);
  }

  int accessible(int s) const { return w_.sections.accessible_modes[s - 1]; }

 private:
  const CouplerTables& t_;
  AssemblyWorkspace& w_;
  float f_;
};

}  // namespace

void form_coupler_tables(const FieldModel& fm, const CouplerDescription& d, const ModeCounts& counts,
                         CouplerTables& tables) {
  tables.fm = fm;
  tables.d = d;
  tables.counts = counts;
  coupling_matrices(fm, d.b, d.t, counts.section_modes, counts.branch_modes, d.section_count(), tables.coupling_e,
                    tables.coupling_m);
}

NetworkStatus compute_network(const CouplerTables& tables, float f, AssemblyWorkspace& s, NetworkResult& out) {
  const CouplerDescription& d = tables.d;
  const int N = d.branch_count;
  const int S = d.section_count();
  mainline_sections(tables.fm, d.b, d.lengths_and_widths, tables.counts.section_modes, S, f, s.sections);
  Assembly a(tables, s, f);
  // Each step reports a singular matrix; || runs them in order and stops at the first.
  const auto singular = [](MatrixStatus m) { return m == MatrixStatus::singular; };
  using W = WallCase;

  if (N <= 1) {
    // A single branch with the port guide on both sides: the cell is the whole main line.
    if (singular(a.build_cell(W::electric, 1, 1, 1, s.half_e)) ||
        singular(a.build_cell(W::magnetic, 1, 1, 1, s.half_m))) {
      return NetworkStatus::singular_matrix;
    }
  } else {
    // The first cell goes straight into the running matrices; each later cell is joined
    // through the section between it and the branch before. Each electric-wall cell is joined
    // before the magnetic-wall one overwrites the shared cell store.
    if (singular(a.build_cell(W::electric, 1, 1, 2, s.half_e)) ||
        singular(a.build_cell(W::magnetic, 1, 1, 2, s.half_m))) {
      return NetworkStatus::singular_matrix;
    }
    const int port = a.accessible(1);
    for (int pos = 2; pos <= N / 2; ++pos) {
      const int n = a.accessible(pos), p = a.accessible(pos + 1);
      if (singular(a.build_cell(W::electric, pos, pos, pos + 1, s.cell)) ||
          singular(a.join(s.half_e, s.cell, port, n, p, pos)) ||
          singular(a.build_cell(W::magnetic, pos, pos, pos + 1, s.cell)) ||
          singular(a.join(s.half_m, s.cell, port, n, p, pos))) {
        return NetworkStatus::singular_matrix;
      }
    }
    // The mirrors are taken before the centre branch of an odd count, which occurs once.
    const int centre = a.accessible(S);
    mirror_half(s.half_e, s.mirror_e, port, centre);
    mirror_half(s.half_m, s.mirror_m, port, centre);
    if (N % 2 == 1 && (singular(a.build_cell(W::electric, S, S, S, s.cell)) ||
                       singular(a.join(s.half_e, s.cell, port, centre, centre, S)) ||
                       singular(a.build_cell(W::magnetic, S, S, S, s.cell)) ||
                       singular(a.join(s.half_m, s.cell, port, centre, centre, S)))) {
      return NetworkStatus::singular_matrix;
    }
    // For even N the whole centre section lies between the half and its mirror; for odd N the
    // second piece of the centre section lies between the centre branch and the mirror.
    if (singular(a.join(s.half_e, s.mirror_e, port, centre, port, S)) ||
        singular(a.join(s.half_m, s.mirror_m, port, centre, port, S))) {
      return NetworkStatus::singular_matrix;
    }
  }

  // Length of the port section in guide wavelengths of its first mode, from -Y(1, 1).
  const double mu0_l_f = double(tables.fm.mu0) * d.lengths_and_widths[0] * f;
  out.port_wavelengths = -static_cast<float>(mu0_l_f * at(s.sections.admittance, 1, 1).re);

  out.e11 = conj(at(s.half_e.s11, 1, 1));
  out.e12 = conj(at(s.half_e.s12, 1, 1));
  out.m11 = conj(at(s.half_m.s11, 1, 1));
  out.m12 = conj(at(s.half_m.s12, 1, 1));
  return NetworkStatus::ok;
}

}  // namespace velmor
