/*
 * Makes nameless files as bare descriptors and reads them back whole from the start.
 */
#include "tests/support/anonymous_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace velmor::testing {

std::string drain(int fd) {
  std::string bytes;
  // Writes leave the offset at their end.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

int anonymous_file() {
  FILE* f = tmpfile();
  if (f == nullptr) throw std::runtime_error("cannot create a capture file");
  // The duplicate keeps the file alive once fclose closes the stream's own descriptor.
  const int fd = dup(fileno(f));
  fclose(f);
  return fd;
}

}  // namespace velmor::testing
