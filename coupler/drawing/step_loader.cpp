// The STEP functions as the program sees them: forwarded to the STEP module, loaded on first use.
#include <string>

#include "coupler/dispatch/engine_modules.hpp"
#include "coupler/drawing/step_module.hpp"

namespace velmor::drawing {
namespace {

// A null module means that loading failed, and why then holds the reason for missing() to quote.
struct Loaded {
  const velmor_step_module* module = nullptr;
  std::string why;
};

// The static is initialised once even if several threads call first. A failure is kept as well, so
// later calls report it without trying again.
const Loaded& loaded() {
  // Opened once for the process; the loader keeps the module.
  static const Loaded once = [] {
    Loaded l;
    // The cast checks nothing about the table's layout; the ABI number is handed to the loader
    // along with the file and entry names.
    l.module = static_cast<const velmor_step_module*>(
        dispatch::open_module_table(step_module_file, step_module_entry, velmor_step_module_abi, &l.why));
    return l;
  }();
  return once;
}

// Meant for a null module only, as it quotes the loader's reason in the middle of its sentence.
core::Error missing(const std::filesystem::path& file) {
  return core::Error{core::ErrorCode::internal,
                     "cannot write or read the STEP file " + file.string() + ": its writer " + loaded().why +
                         " (reinstall velmor: the module belongs beside the program)",
                     file.string()};
}

}  // namespace

// Like the other forwarders, tests the table before calling through it.
core::Status write_air_step(const core::LineGeometry& line, const std::filesystem::path& file) {
  if (loaded().module == nullptr) return missing(file);
  return loaded().module->write_air_step(line, file);
}

core::Status write_block_step(const core::LineGeometry& line, const BlockOptions& options,
                              const std::filesystem::path& file) {
  if (loaded().module == nullptr) return missing(file);
  return loaded().module->write_block_step(line, options, file);
}

core::Expected<StepContents> read_step(const std::filesystem::path& file) {
  if (loaded().module == nullptr) return missing(file);
  return loaded().module->read_step(file);
}

core::Expected<Box> block_box(const core::LineGeometry& line, const BlockOptions& options) {
  if (loaded().module == nullptr) return missing("the block");
  // No file is involved, so words take the place of the path in the error.
  return loaded().module->block_box(line, options);
}

}  // namespace velmor::drawing
