#pragma once
// The converged double-precision mode matching (coupler/converged) behind the common interface.
// Accuracy 0: one run at fixed mode counts (the legacy rule's density 1, or the counts held by
// held_near), each point's estimate the change of |S| from a run at half the counts. Accuracy
// above 0: the ladder of counts until the largest estimate is below it (sweep_to_accuracy),
// capped at the configured density.

#include <memory>

#include "coupler/core/engine.hpp"

namespace velmor::engines {

inline constexpr double converged_default_max_density = 32.0;
inline constexpr double converged_fast_density = 1.0;  // default of the fast setting, relative to the legacy rule

// config.max_density (0: the default) caps the ladder, config.fast_density (0: the default) sets
// the counts of accuracy 0 and held_near; config.legacy_constants runs with the legacy engine's
// single-precision constants.
std::unique_ptr<core::Engine> make_converged_engine(const core::EngineConfig& config = {});

}  // namespace velmor::engines
