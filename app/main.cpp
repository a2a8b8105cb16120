#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <variant>
#include <memory>

#include "app/command_line.hpp"
#include "app/description_reading.hpp"
#include "app/design_command.hpp"
#include "app/drawing_command.hpp"
#include "app/interruption.hpp"
#include "app/serve_command.hpp"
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
  const velmor::core::Status converted = velmor::description::convert_description(argv[1], argv[2]);
  if (converted) return 0;
  std::cerr << "velmor: " << converted.error().message << "\n";
  return 1;
}

// A description run: the run's own status, or the refusal said here. A request the command line
// should not have let through, a missing description and a band beyond the grid limit are
// mistakes in what was typed (the usage status); a description that cannot be read, converted or
// written beside is a failed run (1).
int run_description_command(const velmor::app::CommandLine& command) {
  const velmor::core::Expected<int> ran =
      velmor::description::run_description(command.description, command.request, std::cerr);
  if (ran) return *ran;
  std::cerr << "velmor: " << ran.error().message << "\n";
  switch (ran.error().code) {
    case velmor::core::ErrorCode::not_found:
    case velmor::core::ErrorCode::limit_exceeded:
      return velmor::exports::USAGE_STATUS;
    default:
      return ran.error().item == "--dir" ? velmor::exports::USAGE_STATUS : 1;
  }
}

// The description a run of the legacy kind reads: --description FILE, else vlmdat.dat in --dir or
// in the current folder.
std::filesystem::path run_input(const velmor::app::CommandLine& command) {
  if (!command.description.empty()) return command.description;
  if (command.request.directory.empty()) return velmor::app::DESCRIPTION_FILE;
  return std::filesystem::path(command.request.directory) / velmor::app::DESCRIPTION_FILE;
}

// What must hold before a run starts. A missing vlmdat.dat is said, never created; a band
// too large for the converged engine is refused before anything is allocated for it.
std::optional<int> refusal_before_the_run(const velmor::app::CommandLine& command, const std::filesystem::path& input) {
  std::error_code ec;
  if (command.description.empty() && !std::filesystem::exists(input, ec)) {
    std::cerr << "velmor: " << velmor::app::DESCRIPTION_FILE << " not found in "
              << (command.request.directory.empty() ? std::string(".") : command.request.directory) << "\n";
    return 1;
  }
  if (command.request.accuracy && !velmor::description::is_named_description(input)) {
    const velmor::app::DescriptionRead read = velmor::app::read_any_description(input);
    if (read.failure.empty()) {
      if (const velmor::core::Status grid = velmor::core::check_band(read.band, input.string()); !grid) {
        std::cerr << "velmor: " << grid.error().message << "\n";
        return velmor::exports::USAGE_STATUS;
      }
    }
  }
  return std::nullopt;
}

// A legacy sweep whose f1 is above its f2 computes f1 alone: the records stay as they always were,
// and the run says so and ends with status 1.
bool backwards_band_warning(const std::filesystem::path& input, std::ostream& err) {
  if (velmor::description::is_named_description(input)) return false;  // the named reader refuses it
  const auto read = velmor::read_description_file(input.string());
  const auto* description = std::get_if<velmor::ReadDescription>(&read);
  if (description == nullptr || !(description->written_band.start_hz > description->written_band.stop_hz)) return false;
  err << "velmor: " << input.string() << ": the sweep starts at f1 = "
      << velmor::core::ghz_text(description->written_band.start_hz) << " GHz, above its stop f2 = "
      << velmor::core::ghz_text(description->written_band.stop_hz)
      << " GHz, so only f1 was computed; write f1 below f2 to sweep the band\n";
  return true;
}

int run(int argc, char** argv) {
  if (argc >= 2) {
    const char* command = argv[1];
    // The long commands stop at their next evaluation, sample or point after an interrupt.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (std::strcmp(command, "design") == 0) {
      velmor::app::stop_at_interrupts();
      const int status = velmor::app::run_design_command(argc - 1, argv + 1, false, &velmor::app::interruption(), terminal);
      return velmor::app::after_interrupt(status, std::cerr, "velmor design",
                                          "the design stopped at its next evaluation; no file is left cut short");
    }
    if (std::strcmp(command, "tolerance") == 0) {
      velmor::app::ToleranceServices services;
      services.read_description = velmor::app::read_any_description;
      services.progress_on_terminal = terminal;
      services.cancel = &velmor::app::interruption();
      velmor::app::stop_at_interrupts();
      const int status = velmor::app::run_tolerance_command(argc - 1, argv + 1, services, std::cout, std::cerr);
      return velmor::app::after_interrupt(status, std::cerr, "velmor tolerance",
                                          "the run stopped at its next sample; no file is left cut short");
    }
    if (std::strcmp(command, "verify") == 0) {
      velmor::app::VerifyServices services;
      services.read_description = velmor::app::read_any_description;
      services.progress_on_terminal = terminal;
      services.cancel = &velmor::app::interruption();
      velmor::app::stop_at_interrupts();
      const int status = velmor::app::run_verify_command(argc - 1, argv + 1, services, std::cout, std::cerr);
      return velmor::app::after_interrupt(status, std::cerr, "velmor verify",
                                          "the check stopped at its next point; no file is left cut short");
    }
    if (std::strcmp(command, "serve") == 0) return velmor::app::run_serve_command(argc - 1, argv + 1);
    if (std::strcmp(command, "convert") == 0) return run_convert_command(argc - 1, argv + 1);
    if (std::strcmp(command, "drawing") == 0 || std::strcmp(command, "describe") == 0) {
      const velmor::app::QuarterReader read = [](const std::filesystem::path& path) -> velmor::core::Expected<velmor::core::Geometry> {
        velmor::app::DescriptionRead d = velmor::app::read_any_description(path);
        if (!d.failure.empty()) return velmor::core::Error{velmor::core::ErrorCode::invalid_argument, d.failure, path.string(), 0};
        return d.quarter;
      };
      const auto run = std::strcmp(command, "drawing") == 0 ? velmor::app::run_drawing_command : velmor::app::run_describe_command;
      return run(argc - 1, argv + 1, read, std::cout, std::cerr);
    }
  }
  velmor::app::CommandLine command = velmor::app::parse_command_line(argc, argv);
  if (command.exit_status) return *command.exit_status;
  // The engines of this program, made here and handed down.
  const velmor::core::EngineRegistry engines = velmor::engines::standard_engines();
  std::unique_ptr<velmor::core::Engine> engine;
  if (!command.engine.empty()) {
    velmor::core::EngineConfig config;
    config.max_density = command.request.max_density;
    config.wall_loss = command.request.wall_loss;
    auto made = engines.make(command.engine, config);
    if (!made) {
      std::cerr << "velmor: --engine: " << made.error().message << "\n";
      return velmor::exports::USAGE_STATUS;
    }
    engine = std::move(made).value();
    command.request.engine = engine.get();
  }
  // Then the input: a missing description is said before anything is created.
  const std::filesystem::path input = run_input(command);
  if (const std::optional<int> status = refusal_before_the_run(command, input)) return *status;
  velmor::app::stop_at_interrupts();
  command.request.cancel = &velmor::app::interruption();
  // A progress line where a person watches standard error, a message now and then in a log.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  velmor::app::SweepProgress progress(std::cerr, terminal ? velmor::progress::ProgressLine::Display::terminal_line
                                                          : velmor::progress::ProgressLine::Display::periodic_messages);
  command.request.progress = &progress;
  command.request.on_rung = [&progress](int rung, std::size_t points) {
    // The rung before has freed its workspaces; the allocator's arenas (one per worker) would
    // otherwise keep their pages, and the next rung's larger workspaces come on top.
    malloc_trim(0);
    progress.on_rung(rung, points);
  };
  command.request.on_point = [&progress] { progress.advance(); };
  command.request.on_sweep_end = [&progress] { progress.finish(); };
  int status = 0;
  if (!command.description.empty()) {
    status = run_description_command(command);
  } else if (command.request.bare()) {
    status = velmor::run_analysis(velmor::records::RunStreams{}, &progress, command.request.threads,
                                  &velmor::app::interruption());
  } else {
    status = velmor::exports::run_with_exports(command.request, std::cerr);
  }
  if (!command.request.accuracy && backwards_band_warning(input, std::cerr) && status == 0) status = 1;
  return velmor::app::after_interrupt(status, std::cerr, "velmor",
                                      "the run stopped at its next point; no file is left cut short");
}

}  // namespace

// The edge of the program: whatever a library did not expect ends here with a message and a
// status, never with an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "velmor: out of memory: the request needs more memory than this machine gives; ask for fewer "
                 "points, samples or modes\n";
  } catch (const std::exception& e) {
    std::cerr << "velmor: internal error: " << e.what() << "\n";
  }
  return 1;
}
