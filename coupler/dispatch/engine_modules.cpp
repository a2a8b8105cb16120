#include "coupler/dispatch/engine_modules.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace velmor::dispatch {

namespace {

std::string module_file_name(VectorUnit unit) {
  return "velmor-engines-" + std::string(unit_name(unit)) + ".so";
}

// The folder of the shared object holding this code (the Python module), if it is one: for the
// program itself the loader knows only argv[0], which may be a bare name found on PATH.
std::filesystem::path own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::filesystem::path p(info.dli_fname);
  if (!p.is_absolute()) return {};
  return p.parent_path();
}

// The folder of the running program, however it was started.
std::filesystem::path program_folder() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p.parent_path();
}

std::vector<std::filesystem::path> module_folders() {
  std::vector<std::filesystem::path> folders;
  if (std::filesystem::path own = own_folder(); !own.empty()) folders.push_back(own);
  if (std::filesystem::path program = program_folder(); !program.empty() && (folders.empty() || folders[0] != program)) {
    folders.push_back(program);
  }
#ifdef VELMOR_BUILD_MODULE_DIR
  // Tests and benchmarks of a build tree live in folders of their own (the program's own folder
  // is this one: look there once).
  const std::filesystem::path build_folder(VELMOR_BUILD_MODULE_DIR);
  if (std::find(folders.begin(), folders.end(), build_folder) == folders.end()) folders.push_back(build_folder);
#endif
  return folders;
}

// The head every module table starts with.
struct TableHead {
  int abi;
  const char* stamp;
};

const void* open_table(const std::string& name, const char* entry_name, int abi, std::string& why) {
  std::string tried;
  for (const std::filesystem::path& folder : module_folders()) {
    const std::filesystem::path file = folder / name;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      tried += (tried.empty() ? "" : ", ") + folder.string();
      continue;
    }
    // RTLD_LOCAL: nothing of the module is seen by later loads; it exports one entry anyway.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      why = "cannot load " + file.string() + ": " + (error != nullptr ? error : "unknown error");
      return nullptr;
    }
    auto entry = reinterpret_cast<velmor_module_entry>(dlsym(handle, entry_name));
    const void* table = entry != nullptr ? entry() : nullptr;
    const auto* head = static_cast<const TableHead*>(table);
    if (head == nullptr || head->abi != abi || head->stamp == nullptr || std::strcmp(head->stamp, VELMOR_MODULE_STAMP) != 0) {
      why = file.string() + " is not a module of this build";
      dlclose(handle);
      return nullptr;
    }
    why = file.string();
    return table;  // kept loaded: what it makes lives in it
  }
  why = name + " not found in " + tried;
  return nullptr;
}

const velmor_engine_module* load(VectorUnit unit, std::string& why) {
  if (unit == VectorUnit::baseline) {
    why = "the baseline is compiled into the program";
    return nullptr;
  }
  if (!processor_supports(unit)) {
    why = "this processor does not support " + std::string(unit_name(unit));
    return nullptr;
  }
  if (!VELMOR_WIDER_UNITS_BUILT) {
    why = "this build has no module for " + std::string(unit_name(unit));
    return nullptr;
  }
  const auto* table = static_cast<const velmor_engine_module*>(
      open_table(module_file_name(unit), module_entry_name, velmor_engine_module_abi, why));
  if (table != nullptr && (table->make_converged == nullptr || table->make_fem == nullptr)) {
    why = "an engine module without its engines";
    return nullptr;
  }
  return table;
}

std::string unit_words(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::avx2: return "AVX2 and FMA";
    case VectorUnit::avx512: return "AVX-512 F, DQ, VL and BW";
    case VectorUnit::baseline: break;
  }
  return "portable SSE2";
}

ChosenUnit choose() {
  const UnitRequest request = requested_unit();
  ChosenUnit chosen;
  // The widest unit at or below the one asked for whose module loads.
  for (int u = static_cast<int>(request.unit); u > 0; --u) {
    std::string why;
    if (const velmor_engine_module* m = open_module(static_cast<VectorUnit>(u), &why)) {
      chosen.unit = static_cast<VectorUnit>(u);
      chosen.module = m;
      chosen.description = std::string(unit_name(chosen.unit)) + " (" + unit_words(chosen.unit) + "; " +
                           request.why + "; " + why + ")";
      return chosen;
    }
    if (u == static_cast<int>(request.unit)) {
      chosen.description = std::string(unit_name(VectorUnit::baseline)) + " (" + unit_words(VectorUnit::baseline) +
                           "; " + std::string(unit_name(request.unit)) + " wanted (" + request.why + ") but " + why + ")";
    }
  }
  if (chosen.description.empty()) {
    chosen.description = std::string(unit_name(VectorUnit::baseline)) + " (" + unit_words(VectorUnit::baseline) +
                         "; " + request.why + ")";
  }
  return chosen;
}

}  // namespace

const void* open_module_table(const std::string& file_name, const char* entry_name, int abi, std::string* why) {
  std::string reason;
  const void* table = open_table(file_name, entry_name, abi, reason);
  if (why != nullptr) *why = reason;
  return table;
}

const char* build_stamp() { return VELMOR_MODULE_STAMP; }

const velmor_engine_module* open_module(VectorUnit unit, std::string* why) {
  std::string reason;
  const velmor_engine_module* m = load(unit, reason);
  if (why != nullptr) *why = reason;
  return m;
}

const ChosenUnit& chosen_unit() {
  // Fixed for the life of the process once made: every engine of a run is on one unit.
  static const ChosenUnit chosen = choose();
  return chosen;
}

std::unique_ptr<core::Engine> converged_on_chosen_unit(const core::EngineConfig& config) {
  const ChosenUnit& c = chosen_unit();
  if (c.module == nullptr) return nullptr;
  return std::unique_ptr<core::Engine>(c.module->make_converged(&config));
}

std::unique_ptr<core::Engine> fem_on_chosen_unit() {
  const ChosenUnit& c = chosen_unit();
  if (c.module == nullptr) return nullptr;
  return std::unique_ptr<core::Engine>(c.module->make_fem());
}

}  // namespace velmor::dispatch
