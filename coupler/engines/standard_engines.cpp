#include "coupler/engines/standard_engines.hpp"

#include "coupler/engines/converged_engine.hpp"
#include "coupler/engines/fem_engine.hpp"
#include "coupler/engines/ideal_line_engine.hpp"
#include "coupler/engines/legacy_engine.hpp"

namespace velmor::engines {

core::EngineRegistry standard_engines() {
  core::EngineRegistry r;
  r.add("legacy", "the legacy program's mode matching: at most 15 modes, 32-bit, couplers symmetric about S2",
        [](const core::EngineConfig&) -> core::Expected<std::unique_ptr<core::Engine>> { return make_legacy_engine(); });
  r.add("converged", "double-precision mode matching converged to the accuracy asked, with a per-point estimate",
        [](const core::EngineConfig& c) -> core::Expected<std::unique_ptr<core::Engine>> {
          return make_converged_engine(c);
        });
  r.add("fem", "finite elements of the quarter section, couplers symmetric about S2 (slow, independent)",
        [](const core::EngineConfig&) -> core::Expected<std::unique_ptr<core::Engine>> { return make_fem_engine(); });
  r.add("ideal-line", "ideal transmission-line model: single mode, ideal series junctions (fast, approximate)",
        [](const core::EngineConfig&) -> core::Expected<std::unique_ptr<core::Engine>> {
          return make_ideal_line_engine();
        });
  return r;
}

}  // namespace velmor::engines
