/*
 * Turns command-line text about lossy walls into the wall description the engines take. The work
 * is in two stages: one function binds the options to the fields of a WallOptions, and after the
 * parse the other reads those fields and builds the result. A conductivity or a metal name is what
 * makes the walls lossy; the other settings only refine them. Failures come back as error values,
 * not exceptions.
 */
#include "app/wall_options.hpp"

#include "app/option_checks.hpp"
#include "coupler/physics/conductor.hpp"

namespace velmor::app {

// The parser keeps references to the fields of `o` and writes them during the parse, so `o` must
// outlive it.
void add_wall_options(CLI::App& cli, WallOptions& o, CLI::Option* needs) {
  CLI::Option* sigma = cli.add_option("--conductivity", o.conductivity,
                                      "Lossy walls of this conductivity, S/m, for the converged engine and the finite elements "
                                      "(--engine fem, verify); the legacy and ideal-line engines refuse them (default: "
                                      "perfect conductors)")
                           ->check(real_in(0.0, 1e12, "S/m", Bound::open))
                           ->type_name("S_PER_M");
  CLI::Option* metal = cli.add_option("--metal", o.metal,
                                      "Lossy walls of a metal: aluminium, brass, copper, gold or silver (values at 20 degC)")
                           ->type_name("NAME");
  // With both refused together at the parse, the conductivity has a single source.
  metal->excludes(sigma);
  CLI::Option* rough = cli.add_option("--roughness", o.roughness_mm, "Rms roughness of the walls, mm (default 0: smooth)")
                           ->check(real_in(0.0, 1.0, "mm"))
                           ->type_name("RMS");
  // The transform replaces what was typed by the list's own spelling (GROISS becomes groiss),
  // which the exact comparisons in wall_loss_of rely on.
  CLI::Option* model = cli.add_option("--roughness-model", o.roughness_model,
                                      "How roughness raises the loss: groiss (default) or hammerstad")
                           ->transform(CLI::IsMember({"groiss", "hammerstad"}, CLI::ignore_case).description(""))
                           ->type_name("groiss|hammerstad");
  CLI::Option* plating = cli.add_option("--plating", o.plating,
                                        "A plating on the block's metal, METAL:THICKNESS with the thickness in mm "
                                        "(gold:0.003)")
                             ->type_name("METAL:THICKNESS");
  CLI::Option* faces = cli.add_flag("--perfect-faces", o.perfect_faces,
                                    "Take the faces across the line (the branch guides' side walls from the sections' "
                                    "tops to the plane of symmetry, the septa's ends) as perfect conductors, the other "
                                    "walls lossy: leaves out their loss, 30 to 40 % of the whole on WR-10 (default: "
                                    "every wall lossy)");
  if (needs != nullptr) {
    for (CLI::Option* option : {sigma, metal, rough, model, plating, faces}) option->needs(needs);
  }
}

core::Expected<std::optional<core::WallLoss>> wall_loss_of(const WallOptions& o) {
  const bool walls = o.conductivity > 0.0 || !o.metal.empty();
  if (!walls) {
    // Settings are recognised by differing from their defaults, so --roughness 0 or
    // --roughness-model groiss without a metal still passes as perfect conductors.
    if (o.roughness_mm > 0.0 || !o.plating.empty() || o.roughness_model != "groiss" || o.perfect_faces) {
      return core::Error{core::ErrorCode::invalid_argument,
                         "--roughness, --roughness-model, --plating and --perfect-faces describe lossy walls: give "
                         "their metal with --metal NAME or --conductivity S_PER_M",
                         "--metal", 0};
    }
    // An empty optional is a success meaning perfect conductors, distinct from the error above.
    return std::optional<core::WallLoss>{};
  }
  core::WallLoss loss;
  // A metal name takes precedence here if a caller fills both fields without the parser.
  if (!o.metal.empty()) {
    const auto sigma = physics::metal_conductivity(echoed(o.metal), "--metal");
    if (!sigma) return sigma.error();
    loss.metal = o.metal;
    loss.conductivity = *sigma;
  } else {
    loss.conductivity = o.conductivity;
  }
  // Millimetres to metres: 0.0005 mm becomes 5e-7 m.
  loss.roughness_m = o.roughness_mm * 1e-3;
  loss.perfect_faces = o.perfect_faces;
  loss.roughness_model = o.roughness_model == "hammerstad" ? core::RoughnessModel::hammerstad : core::RoughnessModel::groiss;
  if (!o.plating.empty()) {
    const auto plating = physics::parse_plating(echoed(o.plating), "--plating");
    if (!plating) return plating.error();
    loss.plating = *plating;
  }
  // Checked last, once every field is set, so the check sees the walls as a whole.
  if (const core::Status ok = physics::check_wall_loss(loss); !ok) return ok.error();
  return std::optional<core::WallLoss>{loss};
}

}  // namespace velmor::app
