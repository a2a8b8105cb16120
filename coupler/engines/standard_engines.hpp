#pragma once
// The engines of this system in one registry: "legacy", "converged", "fem" and "ideal-line".
// The program (app/, the Python module) builds it once and hands it down; adding an engine is a
// target of its own and one line in standard_engines().

#include "coupler/core/engine.hpp"

namespace velmor::engines {

core::EngineRegistry standard_engines();

}  // namespace velmor::engines
