#pragma once
// The STEP writer and reader run in a shared module of their own, velmor-step.so beside the
// program, loaded on the first STEP file asked for: Gmsh and OpenCASCADE (some 90 libraries and
// about 47 MB of resident memory at start-up) then weigh only on the runs that draw. The module
// exports one C function, velmor_step_module_v1, returning this table (as const void*); the forwarding functions
// of drawings.hpp call through it.

#include <filesystem>

#include "coupler/core/error.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/drawing/drawings.hpp"

extern "C" {

struct velmor_step_module {
  int abi;            // velmor_step_module_abi
  const char* stamp;  // the build's stamp
  velmor::core::Status (*write_air_step)(const velmor::core::LineGeometry& line, const std::filesystem::path& file);
  velmor::core::Status (*write_block_step)(const velmor::core::LineGeometry& line, const velmor::drawing::BlockOptions& options,
                                           const std::filesystem::path& file);
  velmor::core::Expected<velmor::drawing::StepContents> (*read_step)(const std::filesystem::path& file);
  velmor::core::Expected<velmor::drawing::Box> (*block_box)(const velmor::core::LineGeometry& line,
                                                            const velmor::drawing::BlockOptions& options);
};

}  // extern "C"

namespace velmor::drawing {
inline constexpr int velmor_step_module_abi = 1;
inline constexpr const char* step_module_file = "velmor-step.so";
inline constexpr const char* step_module_entry = "velmor_step_module_v1";
}  // namespace velmor::drawing
