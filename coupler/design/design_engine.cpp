#include "coupler/design/design_engine.hpp"

#include "coupler/design/ideal_line.hpp"

namespace velmor::design {

std::vector<core::PointResult> EquivalentLineEngine::sweep(const core::LineGeometry& line, std::span<const double> f_hz) {
  return equivalent_line_sweep(line, f_hz);
}

CheckedSweep EquivalentLineEngine::check(const core::LineGeometry& line, std::span<const double> f_hz) {
  return {equivalent_line_sweep(line, f_hz), 0.0, true, "ideal transmission-line model (single mode, ideal series junctions)"};
}

}  // namespace velmor::design
