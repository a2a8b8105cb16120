#pragma once
// What an engine module exposes: one C function, velmor_engine_module_v1, returning this table
// (as const void*, the one entry type of every module).
// Everything else in a module is local to it (hidden visibility, a version script and
// -Bsymbolic), so its copies of the engines, of Eigen and of the standard library's templates
// never meet the program's. The stamp ties a module to the build of the program that loads it:
// the core types passed across (geometry, settings, results) must have one layout on both sides.

#include "coupler/core/engine.hpp"

extern "C" {

struct velmor_engine_module {
  int abi;            // velmor_engine_module_abi
  const char* stamp;  // the build's stamp, equal to the program's
  const char* unit;   // "avx2", "avx512"
  // New engines, owned by the caller (deleted through core::Engine's virtual destructor).
  velmor::core::Engine* (*make_converged)(const velmor::core::EngineConfig* config);
  velmor::core::Engine* (*make_fem)();
};

// The entry's type, the same for every module: `const void* entry()`, returning its table.
typedef const void* (*velmor_module_entry)();

}  // extern "C"

namespace velmor::dispatch {
inline constexpr int velmor_engine_module_abi = 1;
inline constexpr const char* module_entry_name = "velmor_engine_module_v1";
}  // namespace velmor::dispatch
