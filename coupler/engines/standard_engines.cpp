/*
 * Builds the registry that maps an engine's name to a factory taking the configuration. Each
 * factory decides what to do with lossy walls when the engine is made, so an unsupported request
 * fails before any sweep starts. The engines without a loss model return an error, the finite
 * elements choose between two constructors, and the converged engine receives the whole
 * configuration.
 */
#include "coupler/engines/standard_engines.hpp"

#include "coupler/engines/converged_engine.hpp"
#include "coupler/engines/fem_engine.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "coupler/engines/legacy_engine.hpp"

namespace velmor::engines {

namespace {

// An engine of perfect conductors asked for lossy walls says so rather than ignoring them.
core::Error no_wall_loss(const char* engine) {
  return core::Error{core::ErrorCode::invalid_argument,
                     std::string("the ") + engine +
                         " engine has no conductor-loss model: run lossy walls with the converged or the fem engine",
                     "--engine", 0};
}

}  // namespace

core::EngineRegistry standard_engines() {
  core::EngineRegistry r;
  r.add("legacy", "the legacy program's mode matching: at most 15 modes, 32-bit, couplers symmetric about S2",
        [](const core::EngineConfig& c) -> core::Expected<std::unique_ptr<core::Engine>> {
          // make_legacy_engine takes no arguments, so this is the last place where the wall loss
          // can still be noticed.
          if (c.wall_loss) return no_wall_loss("legacy");
          return make_legacy_engine();
        });
  r.add("converged", "double-precision mode matching converged to the accuracy asked, with a per-point estimate",
        [](const core::EngineConfig& c) -> core::Expected<std::unique_ptr<core::Engine>> {
          // Passed on whole, since the density caps and the choice of constants in the
          // configuration are meant for this engine.
          return make_converged_engine(c);
        });
  r.add("fem", "finite elements of the quarter section, couplers symmetric about S2 (slow, independent)",
        [](const core::EngineConfig& c) -> core::Expected<std::unique_ptr<core::Engine>> {
          // Only the wall loss is read here; the mesh densities are constants of the engine and
          // cannot be configured.
          if (c.wall_loss) return make_lossy_fem_engine(*c.wall_loss);
          return make_fem_engine();
        });
  r.add("ideal-line", "ideal transmission-line model: single mode, ideal series junctions (fast, approximate)",
        [](const core::EngineConfig& c) -> core::Expected<std::unique_ptr<core::Engine>> {
          if (c.wall_loss) return no_wall_loss("ideal-line");
          return make_ideal_line_engine();
        });
  return r;
}

}  // namespace velmor::engines
