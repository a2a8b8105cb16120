/*
 * Writes output files so that a regular destination is replaced only after its new bytes have been
 * written without error. Text passes through a Buffer into a temporary file beside the target,
 * which commit() syncs, closes and renames, and which abandon() or destruction removes. A FileSet
 * refuses paths that clash with one another or with protected ones, then takes its PendingFiles
 * through add, open, stream and commit in that order. Write errors are held in the Buffer and
 * surface at flush() or commit().
 */
#include "coupler/output/file_set.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <streambuf>

namespace velmor::output {
namespace {

namespace fs = std::filesystem;

// Paths are compared as absolute names with links resolved, so a.txt and ./a.txt give one key. A
// missing tail is only normalised, and if resolving fails the key falls back to the lexical form.
std::string comparison_key(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path(path);
  const fs::path r = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : r).string();
}

// A name in the folder of `path` that no other writer will pick: the process, a random part.
std::string temporary_name(const std::string& path) {
  const fs::path p(path);
  thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag;
  for (int i = 0; i < 10; ++i) tag += digits[random() % 36];
  std::string name(".");
  name += p.filename().string();
  name += TEMPORARY_MARK;
  name += std::to_string(::getpid());
  name += '-';
  name += tag;
  // Staying in the target's own folder keeps the later rename() within one file system.
  return (p.parent_path() / name).string();
}

}  // namespace

// A stream buffer over a file descriptor that keeps the cause of its first failure.
class PendingFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd) { setp(data_.data(), data_.data() + data_.size()); }
  int cause() const { return cause_; }

  int sync() override { return flush_all() ? 0 : -1; }

 protected:
  // Called when the 65536-byte buffer is full; a successful flush empties it, so c has room. An
  // eof argument asks for the flush alone.
  int_type overflow(int_type c) override {
    if (!flush_all()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

 private:
  // write() may take fewer bytes than offered: if 4096 of 65536 go out, p moves on and 61440
  // remain for the next turn. Once cause_ is set, later calls write nothing, drop what was
  // buffered and return false.
  bool flush_all() {
    const char* p = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && cause_ == 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        cause_ = errno;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    setp(data_.data(), data_.data() + data_.size());
    return cause_ == 0;
  }

  int fd_;
  int cause_ = 0;
  std::array<char, 65536> data_{};
};

PendingFile::PendingFile(std::string what, std::string path) : what_(std::move(what)), path_(std::move(path)) {}

PendingFile::~PendingFile() { abandon(); }

core::Error PendingFile::failure(const char* action, int cause) const {
  core::Error e;
  e.code = core::ErrorCode::io_failure;
  e.item = path_;
  e.message = "cannot " + std::string(action) + " the " + what_ + " file " + path_ + ": " + std::strerror(cause);
  return e;
}

core::Status PendingFile::open() {
  if (fd_ >= 0) return {};
  // A link is followed: the file it names is replaced, the link kept.
  target_ = path_;
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return failure("create", EISDIR);
    if (!S_ISREG(info.st_mode)) {
      // A device, a pipe or a socket (/dev/stdout, /dev/null, a FIFO a reader waits on) takes the
      // bytes as they come: there is no file to replace, so none is made beside it.
      direct_ = true;
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return failure("open", errno);
      buffer_ = std::make_unique<Buffer>(fd_);
      stream_ = std::make_unique<std::ostream>(buffer_.get());
      return {};
    }
    std::error_code ec;
    const fs::path resolved = fs::canonical(fs::path(path_), ec);
    if (!ec) target_ = resolved.string();
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary_ = temporary_name(target_);
    // O_EXCL makes the call fail rather than open a file that already has this name; only that
    // clash earns another random name, up to 16 tries.
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST) {
      const int cause = errno;
      temporary_.clear();
      return failure("create", cause);
    }
  }
  if (fd_ < 0) return failure("create", EEXIST);
  buffer_ = std::make_unique<Buffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return {};
}

// Valid only between a successful open() and the commit() or abandon() that ends it, since stream_
// is null otherwise.
std::ostream& PendingFile::stream() { return *stream_; }

core::Status PendingFile::flush() {
  if (fd_ < 0) return failure("write", EBADF);
  stream_->flush();
  if (const int cause = buffer_->cause(); cause != 0) return failure("write", cause);
  return {};
}

core::Status PendingFile::commit() {
  if (fd_ < 0) return failure("write", EBADF);
  stream_->flush();
  int cause = buffer_->cause();
  // Syncing before the rename keeps the target's name from referring to bytes not yet on disk.
  // EINVAL and EROFS mean the descriptor does not support syncing and are not counted as failures.
  if (cause == 0 && !direct_ && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) cause = errno;
  if (::close(fd_) != 0 && cause == 0 && errno != EINTR) cause = errno;
  // Cleared whatever close() returned, so that abandon() does not close a number that may have
  // been reused.
  fd_ = -1;
  if (cause != 0) {
    abandon();
    return failure("write", cause);
  }
  if (direct_) {
    stream_.reset();
    buffer_.reset();
    return {};
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    cause = errno;
    abandon();
    return failure("rename into place", cause);
  }
  // The temporary name no longer exists; forgetting it keeps the destructor from unlinking it.
  temporary_.clear();
  stream_.reset();
  buffer_.reset();
  return {};
}

// May be called repeatedly or after commit(), as each step does nothing once its resource is gone.
// Bytes still buffered are discarded, because destroying the Buffer does not flush it.
void PendingFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  stream_.reset();
  buffer_.reset();
}

FileSet::~FileSet() { abandon(); }

void FileSet::protect(const std::string& path, std::string owner) { taken_.push_back({comparison_key(path), std::move(owner)}); }

core::Status FileSet::check(const std::string& what, const std::string& path) const {
  const std::string key = comparison_key(path);
  for (const Taken& t : taken_) {
    if (t.key == key) {
      core::Error e;
      e.code = core::ErrorCode::invalid_argument;
      e.item = path;
      e.message = "the " + what + " file " + path + " would overwrite " + t.owner;
      return e;
    }
  }
  return {};
}

core::Expected<std::size_t> FileSet::add(std::string what, std::string path) {
  if (auto clash = check(what, path); !clash) return clash.error();
  // The label must be built before what and path are moved from.
  taken_.push_back({comparison_key(path), "the " + what + " file " + path});
  files_.push_back(std::make_unique<PendingFile>(std::move(what), std::move(path)));
  return files_.size() - 1;
}

core::Status FileSet::open() {
  for (auto& f : files_) {
    if (auto s = f->open(); !s) {
      abandon();
      return s;
    }
  }
  return {};
}

std::ostream& FileSet::stream(std::size_t index) { return files_[index]->stream(); }

core::Status FileSet::commit() {
  core::Status first;
  for (auto& f : files_) {
    if (!f->is_open()) continue;
    // A failure does not stop the loop: the remaining files are still committed, and the first
    // error is returned.
    if (auto s = f->commit(); !s && first) first = s;
  }
  return first;
}

void FileSet::abandon() {
  for (auto& f : files_) f->abandon();
}

core::Status write_file(const std::string& what, const std::string& path, std::string_view text) {
  PendingFile file(what, path);
  if (auto s = file.open(); !s) return s;
  // The write is not checked here because the Buffer remembers a failure and commit() reports it.
  file.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
  return file.commit();
}

core::Status write_files(std::span<const FileText> files) {
  FileSet set;
  for (const FileText& f : files) {
    const auto added = set.add(f.what, f.path);
    if (!added) return added.error();
  }
  if (auto opened = set.open(); !opened) return opened;
  for (std::size_t i = 0; i < files.size(); ++i) {
    set.stream(i).write(files[i].text.data(), static_cast<std::streamsize>(files[i].text.size()));
  }
  // Everything is written before the first rename: each file's bytes reach the disk first.
  for (std::size_t i = 0; i < set.size(); ++i) {
    // Returning here destroys the set, which removes the temporaries before any regular target has
    // been replaced.
    if (auto flushed = set.file(i).flush(); !flushed) return flushed;
  }
  return set.commit();
}

}  // namespace velmor::output
