#pragma once
// The ideal transmission-line model (ideal_line.hpp) behind the common interface: exact for its
// own model (estimate 0), a whole line symmetric about S2 or not, in microseconds.

#include <memory>

#include "coupler/core/engine.hpp"

namespace velmor::engines {

std::unique_ptr<core::Engine> make_ideal_line_engine();

}  // namespace velmor::engines
