#pragma once
// The converged engine compiled into the program (the baseline unit), whatever unit
// make_converged_engine chose: for comparing the units.

#include <memory>

#include "coupler/core/engine.hpp"

namespace velmor::engines {
std::unique_ptr<core::Engine> make_converged_engine_in_program(const core::EngineConfig& config);
}  // namespace velmor::engines
