#pragma once
// Files written whole or not at all. Each file of a set is written to a temporary name in its own
// folder and renamed to its final name only when it is complete, so a run that fails, is
// interrupted or meets a full disk never leaves a truncated file under the final name: the reader
// finds either the previous file or the whole new one. Two processes writing the same name each
// write their own temporary file; the last rename wins and the file is always one of them, whole.
//
// Every failure carries the system's cause ("No space left on device"). A name that is a link
// replaces the file it names; a device or a pipe (/dev/stdout, a FIFO) is written in place, as
// there is no file to replace.

#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coupler/core/error.hpp"

namespace velmor::output {

// Marks the temporary files, so that a folder listing shows what they are.
inline constexpr std::string_view TEMPORARY_MARK = ".velmor-part-";

// One file being written: a stream whose failures keep errno.
class PendingFile {
 public:
  PendingFile(std::string what, std::string path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& what() const { return what_; }   // "Touchstone", "CSV", "plot", ...
  const std::string& path() const { return path_; }   // the final name
  const std::string& temporary_path() const { return temporary_; }
  bool is_open() const { return fd_ >= 0; }

  // Creates the temporary file beside the final one.
  core::Status open();
  std::ostream& stream();
  // Writes what is buffered to the temporary file; the system's cause if it could not.
  core::Status flush();
  // Writes what is buffered, syncs it to the disk and renames it to the final name.
  core::Status commit();
  // Removes the temporary file; the final name is left as it was.
  void abandon();

 private:
  class Buffer;
  core::Error failure(const char* action, int cause) const;

  std::string what_;
  std::string path_;
  std::string target_;     // the regular file replaced: the final name, its link followed
  std::string temporary_;
  bool direct_ = false;    // not a regular file (a device, a pipe): written in place
  int fd_ = -1;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// The files of one run, with the guard that none of them overwrites an input or another result of
// the same run.
class FileSet {
 public:
  FileSet() = default;
  ~FileSet();  // abandons every file not committed
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // A file the run reads or writes by other means (the description, the legacy result files):
  // no file of the set may take its name. `owner` says what it is ("the description c.toml").
  void protect(const std::string& path, std::string owner);

  // Adds a file; refuses (ErrorCode::invalid_argument, naming both) a path that is one of the
  // protected ones or already in the set, whichever spelling names it.
  core::Expected<std::size_t> add(std::string what, std::string path);
  // The same check without adding: whether `path` would overwrite a protected file or one of the set.
  core::Status check(const std::string& what, const std::string& path) const;

  // Creates every temporary file, or removes those made and says why one could not be.
  core::Status open();
  std::ostream& stream(std::size_t index);
  PendingFile& file(std::size_t index) { return *files_[index]; }
  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }

  // Renames every complete file to its final name; the first failure is returned after the
  // other files have been committed (a full disk for one file does not lose the others).
  core::Status commit();
  void abandon();

 private:
  struct Taken {
    std::string key;    // the path made absolute and normal, for comparison
    std::string owner;  // how a message names it
  };
  std::vector<Taken> taken_;
  std::vector<std::unique_ptr<PendingFile>> files_;
};

// A whole text as one file, written atomically: the common case of a report made in memory.
core::Status write_file(const std::string& what, const std::string& path, std::string_view text);

// The files of one report made in memory: every temporary file is written before any is renamed,
// so a full disk leaves the previous set (not a new description beside an empty report); the
// first failure is returned, with its cause.
struct FileText {
  std::string what;  // how a message names it: "report", "plot", ...
  std::string path;
  std::string_view text;
};
core::Status write_files(std::span<const FileText> files);

}  // namespace velmor::output
