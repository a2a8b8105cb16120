#pragma once
// The finite-element engine compiled into the program (the baseline unit), whatever unit
// make_fem_engine chose: for comparing the units.

#include <memory>

#include "coupler/core/engine.hpp"

namespace velmor::engines {
std::unique_ptr<core::Engine> make_fem_engine_in_program();
}  // namespace velmor::engines
