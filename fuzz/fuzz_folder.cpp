/*
 * Provides scratch space for fuzz targets, as a temporary folder for input files and an anonymous
 * file in memory whose contents can be read back. Both own a descriptor from construction to
 * destruction. Failed setup and writes abort the process, as does a broken expectation, so the
 * fuzzer sees a crash.
 */
#include "fuzz/fuzz_folder.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velmor::fuzzing {
namespace {

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

FuzzFolder::FuzzFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmor-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  path_ = pattern;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) die("open folder");
}

FuzzFolder::~FuzzFolder() {
  ::close(fd_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void FuzzFolder::write_file(const char* name, const std::uint8_t* data, std::size_t size) const {
  const int fd = ::openat(fd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create input");
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // Interrupted writes are retried, and partial ones continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("write input");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void FuzzFolder::remove_files(std::initializer_list<const char*> names) const {
  for (const char* name : names) {
    // A file that is already absent is accepted.
    if (::unlinkat(fd_, name, 0) != 0 && errno != ENOENT) die("remove");
  }
}

MemoryFile::MemoryFile(const char* name) {
  fd_ = ::memfd_create(name, MFD_CLOEXEC);
  if (fd_ < 0) die("memfd_create");
}

MemoryFile::~MemoryFile() { ::close(fd_); }

void MemoryFile::clear() const {
  // Truncating does not move the offset; without the rewind, the next write would leave a gap of
  // zeros in front.
  if (::ftruncate(fd_, 0) != 0) die("ftruncate");
  ::lseek(fd_, 0, SEEK_SET);
}

std::string MemoryFile::contents() const {
  std::string bytes;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread leaves the file's own offset untouched.
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\nbroken expectation: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace velmor::fuzzing
