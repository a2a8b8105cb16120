// The entry of an engine module: the engines of this build, compiled for the module's vector unit.
#include <memory>

#include "coupler/dispatch/module_table.hpp"
#include "coupler/engines/converged_engine.hpp"
#include "coupler/engines/fem_engine.hpp"

namespace {

velmor::core::Engine* make_converged(const velmor::core::EngineConfig* config) {
  return velmor::engines::make_converged_engine(*config).release();
}

velmor::core::Engine* make_fem() { return velmor::engines::make_fem_engine().release(); }

const velmor_engine_module TABLE = {velmor::dispatch::velmor_engine_module_abi, VELMOR_MODULE_STAMP,
                                    VELMOR_MODULE_UNIT, &make_converged, &make_fem};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* velmor_engine_module_v1() { return &TABLE; }
