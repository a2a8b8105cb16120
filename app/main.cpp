#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>

#include "app/command_line.hpp"
#include "app/description_reading.hpp"
#include "app/design_command.hpp"
#include "app/sweep_progress.hpp"
#include "app/tolerance_command.hpp"
#include "app/verify_command.hpp"
#include "coupler/commands/description_commands.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/engines/standard_engines.hpp"

namespace {

// velmor convert IN OUT
int run_convert_command(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "velmor convert IN OUT: converts a coupler description between the legacy form (vlmdat.dat)\n"
                 "and the named form (a .toml file), each chosen by its file name.\n";
    return 0;
  }
  if (argc != 3) {
    std::cerr << "velmor convert: give the description to read and the one to write: velmor convert IN OUT\n";
    return velmor::exports::USAGE_STATUS;
  }
  return velmor::description::convert_description(argv[1], argv[2], std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    const char* command = argv[1];
    if (std::strcmp(command, "design") == 0) return velmor::app::run_design_command(argc - 1, argv + 1);
    if (std::strcmp(command, "tolerance") == 0) {
      velmor::app::ToleranceServices services;
      services.read_description = velmor::app::read_any_description;
      services.progress_on_terminal = isatty(STDERR_FILENO) != 0;
      return velmor::app::run_tolerance_command(argc - 1, argv + 1, services, std::cout, std::cerr);
    }
    if (std::strcmp(command, "verify") == 0) {
      return velmor::app::run_verify_command(argc - 1, argv + 1, velmor::app::read_any_description, std::cout,
                                             std::cerr);
    }
    if (std::strcmp(command, "convert") == 0) return run_convert_command(argc - 1, argv + 1);
  }
  velmor::app::CommandLine command = velmor::app::parse_command_line(argc, argv);
  if (command.exit_status) return *command.exit_status;
  // The engines of this program, made here and handed down.
  const velmor::core::EngineRegistry engines = velmor::engines::standard_engines();
  std::unique_ptr<velmor::core::Engine> engine;
  if (!command.engine.empty()) {
    velmor::core::EngineConfig config;
    config.max_density = command.request.max_density;
    auto made = engines.make(command.engine, config);
    if (!made) {
      std::cerr << "velmor: --engine: " << made.error().message << "\n";
      return velmor::exports::USAGE_STATUS;
    }
    engine = std::move(made).value();
    command.request.engine = engine.get();
  }
  // A progress line only where a person watches standard error.
  velmor::app::SweepProgress progress(std::cerr);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  if (terminal) {
    command.request.progress = &progress;
    command.request.on_rung = [&progress](int rung, std::size_t points) { progress.on_rung(rung, points); };
    command.request.on_point = [&progress] { progress.advance(); };
    command.request.on_sweep_end = [&progress] { progress.finish(); };
  }
  if (!command.description.empty()) {
    return velmor::description::run_description(command.description, command.request, std::cerr);
  }
  if (command.request.bare()) {
    return velmor::run_analysis(velmor::records::RunStreams{}, terminal ? &progress : nullptr, command.request.threads);
  }
  return velmor::exports::run_with_exports(command.request, std::cerr);
}
