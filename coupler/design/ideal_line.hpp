#pragma once
// The ideal transmission-line model the classical synthesis works in: the equivalent circuit of
// the ideal-line engine, under the names the design has always used.

#include "coupler/engines/ideal_line.hpp"

namespace velmor::design {

using engines::equivalent_line_point;
using engines::equivalent_line_sweep;
using engines::LineElement;
using engines::te10_phase_constant;

}  // namespace velmor::design
