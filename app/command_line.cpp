/*
 * Turns the argument list of a plain velmor run into a filled ExportRequest, or into an exit
 * status when there is nothing left to run. CLI11 writes the values straight into the result,
 * except for the pair format, the phase plane and the wall options, which land in local variables
 * and are converted after a successful parse. A wrong option, plane or wall setting ends the same
 * way: a message on standard error, USAGE_STATUS and an early return. The request is then
 * incomplete, so a caller must look at exit_status before using it.
 */
#include "app/command_line.hpp"

#include <CLI/CLI.hpp>

#include "app/option_checks.hpp"
#include "app/wall_options.hpp"

#include <iostream>
#include <string>

#include "coupler/core/parallel.hpp"
#include "coupler/dispatch/engine_modules.hpp"

namespace velmor::app {
namespace {

constexpr const char* DESCRIPTION =
    "velmor: analysis of an E-plane waveguide branch-guide coupler by multimode mode matching.\n"
    "Reads the coupler description vlmdat.dat and writes vlms.dat (linear magnitudes), vlms_db.dat\n"
    "(magnitudes in dB) and the console transcript; the options add other outputs.";

constexpr const char* FOOTER =
    "Relative output paths are taken from the current folder, not from --dir.\n"
    "--accuracy TOL runs the converged engine (double precision, any number of modes) to an estimated\n"
    "error of |S| below TOL; without it the run is the legacy analysis, byte for byte.\n"
    "Commands: velmor design | tolerance | verify | convert | describe | drawing | serve ... (velmor COMMAND --help)\n"
    "Example: velmor --dir examples/design_3db_4_branch --touchstone coupler.s4p --csv coupler.csv --plot coupler.svg";

// An output option names a file: an empty name is refused, not taken as no output.
const CLI::Validator FILE_NAME(
    [](const std::string& name) { return name.empty() ? std::string("a file name is needed") : std::string(); }, "",
    "FILE");

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine result;
  // CLI11 keeps references to these fields and to the locals below until parse has run, so result
  // must stay in place and the locals must live in this scope.
  exports::ExportRequest& r = result.request;
  std::string format = "MA";

  CLI::App cli{DESCRIPTION, "velmor"};
  cli.footer(FOOTER);
  cli.set_version_flag(
      "--version",
      std::function<std::string()>([] {
        // Passed as a function, so the vector unit is looked up only when --version is given.
        return "velmor " VELMOR_VERSION "\nvector unit: " + velmor::dispatch::chosen_unit().description;
      }),
      "Print the version and the vector unit the engines run on, and exit");
  use_velmor_failure_message(cli, "velmor");
  // The stock validator is copied to blank its description; otherwise CLI11 would add its own
  // label to FOLDER in the help.
  cli.add_option("--dir", r.directory, "Folder of vlmdat.dat, where vlms.dat and vlms_db.dat go (default: the current one)")
      ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
      ->type_name("FOLDER");
  CLI::Option* description =
      cli.add_option("--description", result.description,
                     "Run this description file, legacy or named (.toml); the result files go beside it")
          ->check(CLI::Validator(CLI::ExistingFile).description(""))
          ->type_name("FILE");
  description->excludes("--dir");
  CLI::Option* touchstone =
      cli.add_option("--touchstone", r.touchstone_path, "Write the 4 x 4 S-matrix as a Touchstone 1.1 file")
          ->check(FILE_NAME)
      ->type_name("FILE");
  // The transform rewrites the typed text to the listed spelling, so "db" reaches the lookup after
  // the parse as "DB". Without --touchstone the option is refused.
  cli.add_option("--touchstone-format", format,
                 "Touchstone pairs: MA magnitude, angle (default); DB dB, angle; RI real, imaginary")
      ->transform(CLI::IsMember({"MA", "DB", "RI"}, CLI::ignore_case).description(""))
      ->type_name("MA|DB|RI")
      ->needs(touchstone);
  std::string plane = "ports";
  cli.add_option("--reference-plane", plane,
                 "Phase reference of the Touchstone and CSV files: ports (the outer ends of the port sections, "
                 "default), junctions (the outermost branch junctions) or a distance outward from the junctions "
                 "with its unit (m, mm, um)")
      ->type_name("ports|junctions|DISTANCE");
  cli.add_option("--csv", r.csv_path, "Write magnitudes (dB) and phases (degrees) as CSV")
      ->check(FILE_NAME)
      ->type_name("FILE");
  cli.add_option("--plot", r.plot_path, "Write an SVG plot of the magnitudes and of the phases")
      ->check(FILE_NAME)
      ->type_name("FILE");

  CLI::Option* accuracy =
      cli.add_option("--accuracy", r.accuracy,
                     "Converged analysis: raise the mode density until the estimated error of |S| is below TOL")
          ->check(real_in(1e-9, 0.1))
          ->type_name("TOL");
  WallOptions walls;
  add_wall_options(cli, walls, accuracy);
  // needs() looks the other option up by name at once, so --accuracy has to be declared before
  // this line. The engine name is not compared with a list here.
  cli.add_option("--engine", result.engine,
                 "Engine of the run to an accuracy: converged (default), fem, ideal-line or legacy")
      ->type_name("NAME")
      ->needs("--accuracy");
  cli.add_option("--max-density", r.max_density, "Cap of the converged engine's mode density (default 32)")
      ->check(real_in(1.0, 64.0))
      ->type_name("D");
  // The default is set before the parse, which overwrites it only when --threads is given; the
  // range check sees typed values only.
  r.threads = core::default_thread_count();
  cli.add_option("--threads", r.threads, "Worker threads of the sweep (default: the machine's cores)")
      ->check(whole_in(1, 1024))
      ->type_name("N");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);  // prints help, the version or the error
    // CLI11 has a separate code for each kind of error; they are folded into one usage status,
    // while help and version stay 0.
    result.exit_status = status == 0 ? 0 : exports::USAGE_STATUS;
    return result;
  }
  // The plane is read here and not by a validator, because the result is a value to keep as well
  // as a verdict. The default "ports" takes the same path.
  const auto chosen = output::reference_plane_named(plane, "--reference-plane");
  if (!chosen) {
    std::cerr << "velmor: " << chosen.error().message << "\n";
    result.exit_status = exports::USAGE_STATUS;
    return result;
  }
  r.plane = *chosen;
  auto wall_loss = wall_loss_of(walls);
  if (!wall_loss) {
    std::cerr << "velmor: " << wall_loss.error().message << "\n";
    result.exit_status = exports::USAGE_STATUS;
    return result;
  }
  r.wall_loss = *wall_loss;
  r.touchstone_format = exports::touchstone_format_named(format).value_or(exports::TouchstoneFormat::magnitude_angle);
  return result;
}

}  // namespace velmor::app
