#include "coupler/fem/fem_solver.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "coupler/fem/lossy_quarter.hpp"
#include "coupler/physics/conductor.hpp"

namespace velmor::fem {

double cutoff_wavenumber_squared(double f_hz, double a) {
  const double k0 = 2.0 * std::numbers::pi * f_hz / speed_of_light;
  const double kx = std::numbers::pi / a;
  return k0 * k0 - kx * kx;
}

namespace {

// The model of a geometry and its options, or an empty one with the refusal in `status`. Made in
// place of the coupler's member: a model's sparse patterns would be copied by an assignment.
QuarterModel checked_model(const core::Geometry& geometry, const FemOptions& options, core::Status& status) {
  const core::Expected<QuarterProfile> profile = quarter_profile(geometry);
  if (!profile) {
    status = profile.error();
    return {};
  }
  if (!(options.mesh.density >= 1.0) || options.mesh.order < 1 || options.mesh.order > 4 ||
      !(options.mesh.grading_exponent >= 1.0) || !(options.mesh.grading_radius > 0.0) ||
      !(options.mesh.port_stub >= 0.0) || options.chunk_unknowns < 0) {
    status = core::Error{core::ErrorCode::invalid_argument, "mesh options out of range", "mesh", 0};
    return {};
  }
  if (options.wall_loss) {
    if (const core::Status s = physics::check_wall_loss(*options.wall_loss); !s) {
      status = s.error();
      return {};
    }
  }
  // Lossy walls take the quarter as one complex system: runs would be made for nothing.
  return quarter_model(*profile, options.mesh, options.port_modes, options.wall_loss ? 0 : options.chunk_unknowns);
}

}  // namespace

FemCoupler::FemCoupler(const core::Geometry& geometry, const FemOptions& options)
    : geometry_(geometry), model_(checked_model(geometry, options, status_)) {
  if (!status_) return;
  wall_loss_ = options.wall_loss;
  junction_faces_ = options.junction_faces && !(options.wall_loss && options.wall_loss->perfect_faces);
}

core::Expected<FemPoint> FemCoupler::point(double f_hz) const {
  QuarterWorkspace workspace;
  return point(f_hz, workspace);
}

core::Expected<FemPoint> FemCoupler::point(double f_hz, QuarterWorkspace& workspace) const {
  if (!status_) return status_.error();
  FemPoint p;
  p.result.f_hz = f_hz;
  p.result.computed = false;
  const double kc2 = cutoff_wavenumber_squared(f_hz, geometry_.a);
  auto reflection = [&](Wall s1, Wall end) -> core::Expected<Reflection> {
    if (!wall_loss_) return quarter_reflection(model_, kc2, s1, end, workspace);
    const WallImpedance walls{physics::surface_impedance(f_hz, *wall_loss_, physics::si()), junction_faces_};
    return lossy_quarter_reflection(model_, f_hz, geometry_.a, walls, s1, end, workspace);
  };
  const core::Expected<Reflection> es = reflection(Wall::electric, Wall::electric);
  const core::Expected<Reflection> eo = reflection(Wall::electric, Wall::magnetic);
  const core::Expected<Reflection> ms = reflection(Wall::magnetic, Wall::electric);
  const core::Expected<Reflection> mo = reflection(Wall::magnetic, Wall::magnetic);
  for (const core::Expected<Reflection>* r : {&es, &eo, &ms, &mo}) {
    if (!*r) return r->error();
    p.unknowns = std::max(p.unknowns, (*r)->unknowns);
  }
  p.quarters = {es->value, eo->value, ms->value, mo->value};
  // Even excitation about S2 (equal E_y at both ends) sees an open S2, odd excitation a short.
  const std::complex<double> e11 = 0.5 * (eo->value + es->value), e12 = 0.5 * (eo->value - es->value);
  const std::complex<double> m11 = 0.5 * (mo->value + ms->value), m12 = 0.5 * (mo->value - ms->value);
  p.result.s1 = {0.5 * (e11 + m11), 0.5 * (e11 - m11), 0.5 * (e12 + m12), 0.5 * (e12 - m12)};
  p.result.s3 = {p.result.s1[0], p.result.s1[1]};
  // The port section l[0] in guide wavelengths: sqrt((f/c)^2 - (1/2a)^2) = beta / (2 pi).
  p.result.port_wavelengths = geometry_.l[0] * std::sqrt(kc2) / (2.0 * std::numbers::pi);
  if (wall_loss_) {
    // The port sections beyond z = 0 are plain lossy guides of the port's height.
    const std::complex<double> gamma = physics::fundamental_propagation(
        f_hz, geometry_.a, geometry_.b[0], physics::surface_impedance(f_hz, *wall_loss_, physics::si()), physics::si());
    p.result.port_propagation = {gamma, gamma};
    p.result.port_lengths = {geometry_.l[0], geometry_.l[0]};
  }
  p.result.computed = true;
  return p;
}

namespace {

// A ratio not above 1 leaves the coarse mesh refused (density 0).
FemOptions coarser(FemOptions options, double ratio) {
  options.mesh.density = ratio > 1.0 ? options.mesh.density / ratio : 0.0;
  return options;
}

}  // namespace

int estimate_order(const QuarterProfile& profile, int element_order) {
  // Quartics are used at densities where they are not yet in their asymptotic range.
  if (element_order >= 4) return 2;
  // Heights closer than this (relative to the port's) make one line of the mesh, as in quarter_mesh.
  constexpr double same_height = 1e-9;
  double height = profile.port_height;
  bool s1 = false;
  for (const Stretch& s : profile.stretches) {
    if (s.top_is_s1 != s1 && std::abs(s.height - height) <= same_height * profile.port_height) return 2;
    height = s.height;
    s1 = s.top_is_s1;
  }
  return 3;
}

EstimatedFemCoupler::EstimatedFemCoupler(const core::Geometry& geometry, const FemOptions& options, double ratio)
    : fine_(geometry, options), coarse_(geometry, coarser(options, ratio)),
      divisor_(std::pow(ratio, fine_.status() ? estimate_order(fine_.model().profile, options.mesh.order) : 3) - 1.0) {}

bool EstimatedFemCoupler::shares_workspace() const { return !fine_.model().chunks.empty() && !coarse_.model().chunks.empty(); }

core::Expected<FemPoint> EstimatedFemCoupler::point(double f_hz, Workspace& workspace) const {
  core::Expected<FemPoint> p = fine_.point(f_hz, workspace.fine);
  if (!p) return p;
  // Perfect walls: the runs' symbolic analyses are the models', so one workspace serves both
  // meshes and a worker holds the scratch of the larger only. Lossy walls keep their analysis in
  // the workspace, one per mesh.
  return combine(std::move(p), coarse_.point(f_hz, shares_workspace() ? workspace.fine : workspace.coarse));
}

core::Expected<FemPoint> EstimatedFemCoupler::combine(core::Expected<FemPoint> p, const core::Expected<FemPoint>& q) const {
  if (!p) return p;
  if (!q) return q.error();
  double change = 0.0;
  for (std::size_t k = 0; k < 4; ++k) change = std::max(change, std::abs(p->result.s1[k] - q->result.s1[k]));
  p->result.estimated_error = change / divisor_;
  return p;
}

}  // namespace velmor::fem
