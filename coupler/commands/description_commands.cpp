#include "coupler/commands/description_commands.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "coupler/core/file_names.hpp"
#include "coupler/description/legacy_text.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/output/file_set.hpp"

namespace velmor::description {
namespace {

namespace fs = std::filesystem;

constexpr const char* run_input = core::file_names::legacy_description;
constexpr const char* run_results[] = {core::file_names::linear_results, core::file_names::db_results};

// A description of either kind as the SI geometry and band.
Expected<Description> read_any(const fs::path& path) {
  if (is_named_description(path)) return read_named_description(path);
  auto read = read_description_file(path.string());
  if (const auto* failure = std::get_if<DescriptionFailure>(&read)) {
    return DescriptionError{core::ErrorCode::invalid_argument, path.string() + ": " + failure->text, {}, 0};
  }
  const auto& r = std::get<ReadDescription>(read);
  return Description{r.written_geometry, r.written_band};
}

core::Error failure(core::ErrorCode code, std::string message, std::string item) {
  return core::Error{code, std::move(message), std::move(item), 0};
}

// Whole or not at all: a full disk leaves no empty description under the name.
core::Status write_text(const fs::path& path, const std::string& text) {
  return output::write_file("description", path.string(), text);
}

// A folder of its own beside `near`, removed with everything in it when this goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& near) {
    std::string pattern = (near / ".velmor-run-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Moves a result file out of the scratch folder: a rename within one file system.
core::Status move_result(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return {};  // a run that ended before opening it
  fs::rename(from, to, ec);
  if (ec) {
    return failure(core::ErrorCode::io_failure,
                   "cannot put " + to.string() + " beside the description: " + ec.message(), to.string());
  }
  return {};
}

// The legacy text a description is run as: a named description's conversion, a legacy file's
// own bytes.
core::Expected<std::string> run_text(const fs::path& description) {
  if (is_named_description(description)) {
    const auto named = read_named_description(description);
    if (!named) return named.error();
    auto text = legacy_description_text(named->geometry, named->band);
    if (!text) {
      return failure(text.error().code, description.string() + ": " + text.error().message, text.error().item);
    }
    return std::move(text).value();
  }
  std::ifstream in(description, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return failure(core::ErrorCode::io_failure, "cannot read " + description.string(), description.string());
  return bytes.str();
}

}  // namespace

bool is_named_description(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".toml";
}

core::Expected<int> run_description(const fs::path& description, exports::ExportRequest request, std::ostream& errors) {
  if (!request.directory.empty()) {
    return failure(core::ErrorCode::invalid_argument,
                   "--description and --dir cannot be given together: the results go beside the description", "--dir");
  }
  std::error_code ec;
  if (!fs::is_regular_file(description, ec)) {
    return failure(core::ErrorCode::not_found,
                   "the description " + description.string() + " does not exist or is not a file", description.string());
  }
  const fs::path folder = description.has_parent_path() ? description.parent_path() : fs::path(".");
  // The description and the results it is run for are files of this run, whichever folder the
  // run itself works in.
  request.protected_files.emplace_back(description.string(), "the description " + description.string());
  for (const char* name : run_results) {
    request.protected_files.emplace_back((folder / name).string(), "the run's " + (folder / name).string());
  }
  if (!is_named_description(description) && description.filename() == run_input) {
    request.directory = folder.string();
    return exports::run_with_exports(request, errors);
  }

  const core::Expected<std::string> input = run_text(description);
  if (!input) return input.error();
  const ScratchFolder scratch(folder);
  if (scratch.path().empty()) {
    return failure(core::ErrorCode::io_failure,
                   "cannot make a scratch folder in " + folder.string() + ": " + std::strerror(errno), folder.string());
  }
  if (const core::Status written = write_text(scratch.path() / run_input, *input); !written) return written.error();
  request.directory = scratch.path().string();
  request.description_name = description.string();
  const int status = exports::run_with_exports(request, errors);
  // Both result files are put beside the description, the first failure said.
  core::Status moved;
  for (const char* name : run_results) {
    if (core::Status each = move_result(scratch.path() / name, folder / name); !each && moved) moved = std::move(each);
  }
  if (!moved) return moved.error();
  return status;
}

core::Status convert_description(const fs::path& in, const fs::path& out) {
  std::error_code ec;
  // A name the user typed is shown back by its first 80 characters at most.
  const std::string name = in.string().size() > 80 ? in.string().substr(0, 80) + "..." : in.string();
  if (!fs::exists(in, ec)) {
    return failure(core::ErrorCode::not_found, name + " not found: give the description to convert", name);
  }
  if (!fs::is_regular_file(in, ec)) {
    return failure(core::ErrorCode::invalid_argument, name + " is not a file: give the description to convert", name);
  }
  const auto d = read_any(in);
  if (!d) return d.error();
  const auto text = is_named_description(out) ? named_description_text(d->geometry, d->band)
                                               : legacy_description_text(d->geometry, d->band);
  if (!text) return failure(text.error().code, out.string() + ": " + text.error().message, text.error().item);
  return write_text(out, *text);
}

}  // namespace velmor::description
