#pragma once
// The engine modules of the wider vector units, found beside the program (or the Python module)
// that loads them, and the engines made from the chosen one. A unit whose module is missing, of
// another build or unloadable falls back to the baseline compiled into the program, which is
// always there; the reason is kept for `velmor --version`.

#include <memory>
#include <string>

#include "coupler/core/engine.hpp"
#include "coupler/dispatch/module_table.hpp"
#include "coupler/dispatch/vector_unit.hpp"

namespace velmor::dispatch {

// A shared module of this build by its file name, looked for beside the binary holding this code
// (the program, a test, the Python module) and then in the build tree's module folder, opened
// with RTLD_LOCAL; its entry `entry_name` is called and must return a table whose first members
// are an int equal to `abi` and the build's stamp. nullptr with the reason in *why otherwise.
// Modules stay loaded for the life of the process.
const void* open_module_table(const std::string& file_name, const char* entry_name, int abi, std::string* why);

// The build's stamp, which every module of this build carries.
const char* build_stamp();

// The module of one unit, loaded (once per process: the loader keeps it) if the processor
// supports the unit; nullptr with the reason in *why otherwise, and always for the baseline.
const velmor_engine_module* open_module(VectorUnit unit, std::string* why = nullptr);

// The unit the engines of this process run on, chosen on first use from VELMOR_ISA and the
// processor, and the module that holds them (nullptr: the baseline in the program).
struct ChosenUnit {
  VectorUnit unit = VectorUnit::baseline;
  const velmor_engine_module* module = nullptr;
  std::string description;  // e.g. "avx2 (AVX2 and FMA; the widest this processor supports)"
};
const ChosenUnit& chosen_unit();

// Engines on the chosen unit; nullptr where it is the baseline (the caller makes its own).
std::unique_ptr<core::Engine> converged_on_chosen_unit(const core::EngineConfig& config);
std::unique_ptr<core::Engine> fem_on_chosen_unit();

}  // namespace velmor::dispatch
