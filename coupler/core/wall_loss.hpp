#pragma once
// The metal of a coupler's walls, as a run asks for it: the block's conductivity, its surface
// roughness and an optional plating. Plain data; coupler/physics/conductor.hpp turns it into a
// surface impedance and each guide mode's attenuation.

#include <optional>
#include <string>

namespace velmor::core {

// How the roughness raises the surface resistance.
enum class RoughnessModel {
  groiss,      // K = 1 + exp(-(delta / (2 Rq))^1.6)
  hammerstad,  // K = 1 + (2/pi) atan(1.4 (Rq / delta)^2)
};

// A layer of another metal on the block (gold on aluminium is the common split block).
struct Plating {
  std::string metal;          // its name, for the reports
  double conductivity = 0.0;  // S/m
  double thickness_m = 0.0;   // m
};

struct WallLoss {
  std::string metal;          // the block's metal by name, empty for a conductivity given as a number
  double conductivity = 0.0;  // S/m of the block
  double roughness_m = 0.0;   // rms height of the surface, m; 0: a smooth wall
  RoughnessModel roughness_model = RoughnessModel::groiss;
  std::optional<Plating> plating;
  // The faces across the line (the branch guides' side walls from a section's top to the plane
  // of symmetry, and the septa's ends) taken as perfect conductors, the rest of the walls lossy:
  // it leaves out 30 ... 40 % of the loss of a WR-10 coupler, for a comparison with a model that
  // neglects those faces. Every engine with a conductor-loss model reads it.
  bool perfect_faces = false;
};

}  // namespace velmor::core
