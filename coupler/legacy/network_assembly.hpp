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

// What every point of one coupler shares, formed once and only read afterwards: the
// description, its mode counts and the coupling matrices of both wall cases. Any number of
// callers may compute points from one set of tables at the same time.
struct CouplerTables {
  FieldModel fm;
  CouplerDescription d;
  ModeCounts counts;
  CouplingTable coupling_e{}, coupling_m{};
};

// The tables of a coupler: the coupling matrices formed from the description and its counts
// (which the caller has checked: every count within MAX_MODES and the cells within one block).
void form_coupler_tables(const FieldModel& fm, const CouplerDescription& d, const ModeCounts& counts,
                         CouplerTables& tables);

// The storage one caller needs to compute points, rebuilt at every point; one per caller.
struct AssemblyWorkspace {
  SectionTables sections;   // the main-line sections at the point
  BranchRegionData region;  // the branch region of the cell being built, both cases
  ScatteringMatrix half_e, half_m;        // the running matrices, in the end the whole main line
  ScatteringMatrix cell;                  // the cell being appended, both cases
  ScatteringMatrix mirror_e, mirror_m;    // the halves seen from S2
  NetworkWork work;
};

// The network at frequency f (Hz) into `out`, from the tables and with the caller's workspace,
// which holds the finished half_e and half_m afterwards. A singular matrix ends the point at
// the inversion that met it, `out` then unwritten. Floating-point faults are not tested here:
// the caller reads the flags afterwards.
NetworkStatus compute_network(const CouplerTables& tables, float f, AssemblyWorkspace& workspace, NetworkResult& out);

// compute_network of one set of tables with one workspace, as a NetworkModel.
class CouplerNetwork : public NetworkModel {
 public:
  CouplerNetwork(const CouplerTables& tables, AssemblyWorkspace& workspace) : tables_(tables), workspace_(workspace) {}
  NetworkStatus compute(float f, NetworkResult& out) override { return compute_network(tables_, f, workspace_, out); }

 private:
  const CouplerTables& tables_;
  AssemblyWorkspace& workspace_;
};

}  // namespace velmor
