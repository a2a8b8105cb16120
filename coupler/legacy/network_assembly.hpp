#pragma once
// The network of the whole coupler at one frequency, for both symmetry cases: the half from
// the port up to the plane S2 built branch cell by branch cell, mirrored about S2 and joined
// to its mirror image.

#include "coupler/legacy/coupler_description.hpp"
#include "coupler/legacy/modal_arrays.hpp"
#include "coupler/legacy/network_model.hpp"
#include "coupler/modal/field_model.hpp"
#include "coupler/network/matrix.hpp"
#include "coupler/network/network_work.hpp"

namespace velmor {

// Fixed storage of the assembly, created once per run.
struct AssemblyStores {
  CouplingTable coupling_e{}, coupling_m{};  // per run
  SectionModeTable section_propagator{}, section_admittance{};  // per point
  SectionCounts accessible_modes{};
  ModeValues region_cot{}, region_csc{};  // per cell, both cases
  ScatteringMatrix half_e, half_m;        // the running matrices, in the end the whole main line
  ScatteringMatrix cell;                  // the cell being appended, both cases
  ScatteringMatrix mirror_e, mirror_m;    // the halves seen from S2
  NetworkWork work;
};

enum class WallCase { electric, magnetic };

class CouplerNetwork : public NetworkModel {
 public:
  // Forms the coupling matrices of both cases (once per run).
  CouplerNetwork(const FieldModel& fm, const CouplerDescription& d, const ModeCounts& counts, AssemblyStores& stores);

  NetworkStatus compute(float f, NetworkResult& out) override;

  const AssemblyStores& stores() const { return stores_; }

 private:
  // Branch region and cell matrix of branch i between sections sL and sR, into x.
  [[nodiscard]] MatrixStatus build_cell(WallCase wall, int i, int sL, int sR, ScatteringMatrix& x, float f);
  // x joined to the next two-port d through section s; the result replaces x.
  [[nodiscard]] MatrixStatus join(ScatteringMatrix& x, ScatteringMatrix& d, int m1, int n, int p, int s);
  int accessible(int s) const { return stores_.accessible_modes[s - 1]; }

  const FieldModel& fm_;
  const CouplerDescription& d_;
  const ModeCounts& counts_;
  AssemblyStores& stores_;
};

}  // namespace velmor
