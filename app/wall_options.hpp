#pragma once
// The options of lossy walls, shared by the commands that sweep the converged engine or the
// finite elements:
// --conductivity S_PER_M or --metal NAME, --roughness RMS (mm), --roughness-model
// groiss|hammerstad, --plating METAL:THICKNESS (mm) and --perfect-faces.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "coupler/core/error.hpp"
#include "coupler/core/wall_loss.hpp"

namespace velmor::app {

struct WallOptions {
  double conductivity = 0.0;  // S/m; 0: not given
  std::string metal;
  double roughness_mm = 0.0;
  std::string roughness_model = "groiss";
  std::string plating;
  bool perfect_faces = false;
};

// Declares the options on `cli`, every one needing `needs` if given (the option that chooses the
// converged engine).
void add_wall_options(CLI::App& cli, WallOptions& options, CLI::Option* needs = nullptr);

// The walls asked for, none for perfect conductors; ErrorCode::invalid_argument naming the option
// at fault (roughness or a plating without a metal, an unknown metal).
core::Expected<std::optional<core::WallLoss>> wall_loss_of(const WallOptions& options);

}  // namespace velmor::app
