/*
 * Turns a coupler description into workshop files or a printed list of dimensions, for two
 * commands that share their options, their parsing and their reading of the description. Each
 * command fills a Source from the command line, resolves it to one path, has the caller's reader
 * turn that file into a quarter geometry and goes on only if the quarter is drawable. The drawing
 * command then unfolds the quarter into the whole line and hands that to one writer per requested
 * file. Mistakes in the command line are looked for before the description is opened, so they give
 * status 2 even when the description is unreadable as well.
 */
#include "app/drawing_command.hpp"

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "coupler/core/file_names.hpp"
#include "coupler/drawing/drawings.hpp"
#include "coupler/drawing/line_dimensions.hpp"

namespace velmor::app {
namespace {

constexpr int usage_status = 2;
constexpr double m_per_mm = 1e-3;
constexpr const char* default_description = core::file_names::legacy_description;

constexpr const char* DRAWING_DESCRIPTION =
    "velmor drawing: the whole coupler drawn for the workshop, in millimetres. x runs along the line\n"
    "from the port-1 face, y across from the outer broad wall of the guide of ports 1 and 3, z normal\n"
    "to the E-plane. Dimensions carry the names of velmor describe.";

constexpr const char* DRAWING_FOOTER =
    "Exit status: 0 every file written, 1 the description cannot be read or drawn or a file cannot\n"
    "be written, 2 a wrong command line.\n"
    "Example: velmor drawing --dir design_4 --step channel.step --block block.step --dxf outline.dxf";

constexpr const char* DESCRIBE_DESCRIPTION =
    "velmor describe: every dimension of the whole coupler from port 1 to port 3, named once (the\n"
    "names velmor tolerance uses), with the entry of the quarter description each comes from.";

// The options both commands share: where the description is.
struct Source {
  // Empty means not given. The options exclude each other, so after a successful parse at most one
  // of the two is set.
  std::string dir, description;
};

// CLI11 keeps references to the fields of `s` and fills them during the parse, so the Source must
// outlive the parse of `cli`.
void add_source_options(CLI::App& cli, Source& s) {
  auto* dir = cli.add_option("--dir", s.dir, "Folder of the coupler: its vlmdat.dat (a design folder has one)")
                  ->type_name("FOLDER");
  // Giving both options is a parse error, which ends the command with the usage status instead of
  // letting one silently win.
  cli.add_option("--description", s.description, "Coupler description, legacy or named (.toml)")
      ->type_name("FILE")
      ->excludes(dir);
}

// The file wins over the folder, and with neither the default name is taken relative to the
// current folder: `--dir design_4` gives the default name inside design_4.
std::filesystem::path description_path(const Source& s) {
  if (!s.description.empty()) return s.description;
  if (!s.dir.empty()) return std::filesystem::path(s.dir) / default_description;
  return default_description;
}

// Parses; returns the exit status when the command ends here.
std::optional<int> parse(CLI::App& cli, int argc, char** argv, std::ostream& out, std::ostream& err) {
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports a help request as an exception that is itself a ParseError, so this handler
    // has to come first; after the general one, --help would be printed as an error with status 2.
    out << cli.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << cli.get_name() << ": " << e.what() << "\n";
    return usage_status;
  }
  // No status means the command line was accepted and the command goes on.
  return std::nullopt;
}

// On failure the reason is already on `err` when this returns empty, so callers only have to turn
// it into status 1.
std::optional<core::Geometry> read_quarter(const Source& s, const QuarterReader& read, const char* command,
                                           std::ostream& err) {
  const core::Expected<core::Geometry> quarter = read(description_path(s));
  if (!quarter) {
    err << command << ": " << quarter.error().message << "\n";
    return std::nullopt;
  }
  // A description can be read without error and still not be drawable. The test stands here so
  // that both commands refuse such a quarter before they compute anything from it. This message
  // gets the path put in front, while the reader's message above is printed as it comes.
  if (const core::Status ok = drawing::drawable(*quarter); !ok) {
    err << command << ": " << description_path(s).string() << ": " << ok.error().message << "\n";
    return std::nullopt;
  }
  return *quarter;
}

}  // namespace

int run_drawing_command(int argc, char** argv, const QuarterReader& read, std::ostream& out, std::ostream& err) {
  Source source;
  // An empty name means the file was not asked for; the checks and the writers below all go by
  // that.
  std::string step, block, dxf, svg;
  // Zero stands for "use the default size". It cannot be confused with a typed value, because the
  // options accept positive numbers only.
  double block_width = 0.0, block_thickness = 0.0;
  CLI::App cli{DRAWING_DESCRIPTION, "velmor drawing"};
  cli.footer(DRAWING_FOOTER);
  cli.set_help_flag("-h,--help", "Print this help and end");
  add_source_options(cli, source);
  cli.add_option("--step", step, "STEP file of the air of the whole coupler: the E-plane outline extruded by a")
      ->type_name("FILE");
  cli.add_option("--block", block,
                 "STEP file of one half of an E-plane split block: a box from the port-1 to the port-3 face\n"
                 "with the channel cut a/2 deep into its top face (the split plane); the other half is its mirror")
      ->type_name("FILE");
  // The check's own description is blanked so that the help shows MM alone and not CLI11's wording
  // of the check beside it.
  cli.add_option("--block-width", block_width, "Width of the block across the line, the channel centred (mm; default 2t + 2a)")
      ->check(CLI::PositiveNumber.description(""))
      ->type_name("MM");
  cli.add_option("--block-thickness", block_thickness,
                 "Thickness of the half block normal to the split plane (mm; default a: a/2 of metal under the channel)")
      ->check(CLI::PositiveNumber.description(""))
      ->type_name("MM");
  cli.add_option("--dxf", dxf, "DXF file of the E-plane outline: the channel on layer CHANNEL, dimensions on DIMENSIONS")
      ->type_name("FILE");
  cli.add_option("--svg", svg, "SVG drawing of the E-plane outline with dimension lines, for a first look")
      ->type_name("FILE");
  if (const std::optional<int> status = parse(cli, argc, argv, out, err)) return *status;
  if (step.empty() && block.empty() && dxf.empty() && svg.empty()) {
    err << "velmor drawing: name at least one file to write: --step, --block, --dxf or --svg\n";
    return usage_status;
  }
  // A size above zero can only have been typed, so this catches a block size that would otherwise
  // be ignored without a word.
  if (block.empty() && (block_width > 0.0 || block_thickness > 0.0)) {
    err << "velmor drawing: --block-width and --block-thickness size the block: give --block FILE too\n";
    return usage_status;
  }

  // No output may replace the description or another output of the same run.
  const auto where = [](const std::filesystem::path& p, std::error_code& ec) {
    // Brings different spellings of one file to the same path: `a.step` and `sub/../a.step`
    // compare equal, and symbolic links in the part that exists are followed. The weak form is
    // needed because an output usually does not exist yet.
    return std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  };
  std::error_code description_ec;
  // Holds the description first and then each output as it is accepted, each with the words a
  // message uses for it.
  std::vector<std::pair<std::string, std::filesystem::path>> seen{
      {"the description", where(description_path(source), description_ec)}};
  // The first entry spells out the pair type, which the braced entries after it take over.
  for (const auto& [option, file] : {std::pair<const char*, const std::string*>{"--step", &step}, {"--block", &block},
                                     {"--dxf", &dxf}, {"--svg", &svg}}) {
    if (file->empty()) continue;
    std::error_code ec;
    const std::filesystem::path canonical = where(*file, ec);
    for (const auto& [what, other] : seen) {
      // Each file is compared with those before it: for `--step a.step --dxf a.step` the clash is
      // found at --dxf, and the message says it would overwrite `--step a.step`. Nothing has been
      // written at this point.
      if (!ec && canonical == other) {
        err << "velmor drawing: " << option << " " << *file << " would overwrite " << what << ": give another file\n";
        return usage_status;
      }
    }
    seen.emplace_back(std::string(option) + " " + *file, canonical);
  }

  const std::optional<core::Geometry> quarter = read_quarter(source, read, "velmor drawing", err);
  if (!quarter) return 1;
  const core::LineGeometry line = core::unfold(*quarter);
  // The command line is in millimetres and the geometry in metres, so 40 becomes 0.04; a zero
  // stays zero and still asks for the default.
  const drawing::BlockOptions options{block_width * m_per_mm, block_thickness * m_per_mm};
  if (!block.empty()) {
    // Only the verdict is used here, not the box. Asking before the first writer runs means that a
    // block size that does not fit ends with status 2 and no file written, not with some of the
    // files in place.
    if (const core::Expected<drawing::Box> box = drawing::block_box(line, options); !box) {
      err << "velmor drawing: " << box.error().item << ": " << box.error().message << "\n";
      return usage_status;
    }
  }
  int status = 0;
  // A failed file sets the status to 1 and a later success does not set it back, so the remaining
  // files are still tried and the exit status tells whether all were written.
  const auto report = [&](const core::Status& written, const std::string& file) {
    if (written) {
      out << "velmor drawing: wrote " << file << "\n";
    } else {
      err << "velmor drawing: " << written.error().message << "\n";
      status = 1;
    }
  };
  if (!step.empty()) report(drawing::write_air_step(line, step), step);
  if (!block.empty()) report(drawing::write_block_step(line, options, block), block);
  if (!dxf.empty()) report(drawing::write_dxf(line, dxf), dxf);
  if (!svg.empty()) report(drawing::write_svg(line, svg), svg);
  return status;
}

int run_describe_command(int argc, char** argv, const QuarterReader& read, std::ostream& out, std::ostream& err) {
  Source source;
  CLI::App cli{DESCRIBE_DESCRIPTION, "velmor describe"};
  cli.set_help_flag("-h,--help", "Print this help and end");
  add_source_options(cli, source);
  if (const std::optional<int> status = parse(cli, argc, argv, out, err)) return *status;
  const std::optional<core::Geometry> quarter = read_quarter(source, read, "velmor describe", err);
  if (!quarter) return 1;
  // The text is made from the quarter itself, without unfolding it here as the drawing command
  // does.
  out << "velmor describe: " << description_path(source).string() << ", " << quarter->branch_count
      << " branches\n\n"
      << drawing::line_dimensions_text(*quarter);
  return 0;
}

}  // namespace velmor::app
