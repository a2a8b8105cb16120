#include "coupler/commands/description_commands.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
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

// Whole or not at all: a full disk leaves no empty description under the name.
bool write_text(const fs::path& path, const std::string& text, std::ostream& errors) {
  if (const auto written = output::write_file("description", path.string(), text); !written) {
    errors << "velmor: " << written.error().message << "\n";
    return false;
  }
  return true;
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
bool move_result(const fs::path& from, const fs::path& to, std::ostream& errors) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return true;  // a run that ended before opening it
  fs::rename(from, to, ec);
  if (ec) {
    errors << "velmor: cannot put " << to.string() << " beside the description: " << ec.message() << "\n";
    return false;
  }
  return true;
}

}  // namespace

bool is_named_description(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".toml";
}

int run_description(const fs::path& description, exports::ExportRequest request, std::ostream& errors) {
  if (!request.directory.empty()) {
    errors << "velmor: --description and --dir cannot be given together: the results go beside the description\n";
    return exports::USAGE_STATUS;
  }
  std::error_code ec;
  if (!fs::is_regular_file(description, ec)) {
    errors << "velmor: the description " << description.string() << " does not exist or is not a file\n";
    return exports::USAGE_STATUS;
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

  std::string input;
  if (is_named_description(description)) {
    const auto named = read_named_description(description);
    if (!named) {
      errors << "velmor: " << named.error().message << "\n";
      return named.error().code == core::ErrorCode::limit_exceeded ? exports::USAGE_STATUS : 1;
    }
    const auto text = legacy_description_text(named->geometry, named->band);
    if (!text) {
      errors << "velmor: " << description.string() << ": " << text.error().message << "\n";
      return 1;
    }
    input = *text;
  } else {
    std::ifstream in(description, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      errors << "velmor: cannot read " << description.string() << "\n";
      return 1;
    }
    input = bytes.str();
  }

  const ScratchFolder scratch(folder);
  if (scratch.path().empty()) {
    errors << "velmor: cannot make a scratch folder in " << folder.string() << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (!write_text(scratch.path() / run_input, input, errors)) return 1;
  request.directory = scratch.path().string();
  request.description_name = description.string();
  int status = exports::run_with_exports(request, errors);
  for (const char* name : run_results) {
    if (!move_result(scratch.path() / name, folder / name, errors)) status = 1;
  }
  return status;
}

int convert_description(const fs::path& in, const fs::path& out, std::ostream& errors) {
  std::error_code ec;
  // A name the user typed is shown back by its first 80 characters at most.
  const std::string name = in.string().size() > 80 ? in.string().substr(0, 80) + "..." : in.string();
  if (!fs::exists(in, ec)) {
    errors << "velmor: " << name << " not found: give the description to convert\n";
    return 1;
  }
  if (!fs::is_regular_file(in, ec)) {
    errors << "velmor: " << name << " is not a file: give the description to convert\n";
    return 1;
  }
  const auto d = read_any(in);
  if (!d) {
    errors << "velmor: " << d.error().message << "\n";
    return 1;
  }
  const auto text = is_named_description(out) ? named_description_text(d->geometry, d->band)
                                               : legacy_description_text(d->geometry, d->band);
  if (!text) {
    errors << "velmor: " << out.string() << ": " << text.error().message << "\n";
    return 1;
  }
  return write_text(out, *text, errors) ? 0 : 1;
}

}  // namespace velmor::description
