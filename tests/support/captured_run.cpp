#include "tests/support/captured_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "coupler/records/run_control.hpp"

namespace velmor::testing {

std::string drain(int fd) {
  std::string bytes;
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
  const int fd = dup(fileno(f));
  fclose(f);
  return fd;
}

CapturedRun capture_run(const std::function<void(records::RecordEngine&)>& body) {
  records::RunStreams streams;
  streams.console_fd = anonymous_file();
  streams.error_fd = anonymous_file();
  CapturedRun run;
  run.status = records::run_program(body, streams);
  run.console = drain(streams.console_fd);
  run.errors = drain(streams.error_fd);
  return run;
}

}  // namespace velmor::testing
