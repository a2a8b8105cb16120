// The entry of the STEP module: the Gmsh writer and reader of this build (step_model.cpp).
#include "coupler/drawing/step_module.hpp"

namespace {

const velmor_step_module TABLE = {velmor::drawing::velmor_step_module_abi, VELMOR_MODULE_STAMP,
                                  &velmor::drawing::write_air_step, &velmor::drawing::write_block_step,
                                  &velmor::drawing::read_step, &velmor::drawing::block_box};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* velmor_step_module_v1() { return &TABLE; }
