/*
 * Runs programs as child processes and reduces how each one ended to a single int. Both runners
 * hand spawn() two descriptors for the child's output, and touch them again only after the child
 * has ended.
 */
#include "tests/export/velmor_process.hpp"

#include "tests/support/anonymous_file.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace velmor::testing {
namespace {

// Runs argv[0] (looked up on the PATH when it has no slash) in `folder`; output to the two fds.
int spawn(const std::vector<std::string>& command, const std::string& folder, int out_fd, int err_fd) {
  std::vector<char*> argv;
  // The pointers borrow the strings of `command`; execvp needs the closing null and does not write
  // through them.
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start a process");
  if (pid == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the parent. Status 126 means the
    // folder could not be entered, 127 that execvp failed.
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // Exit code 3 gives 3; death by a signal gives -1.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

ProcessResult run_velmor(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> command{VELMOR_EXECUTABLE};
  command.insert(command.end(), args.begin(), args.end());
  const int out_fd = anonymous_file();
  const int err_fd = anonymous_file();
  ProcessResult r;
  r.status = spawn(command, folder, out_fd, err_fd);
  r.out = drain(out_fd);
  r.err = drain(err_fd);
  return r;
}

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

int run_program_quietly(const std::vector<std::string>& command) {
  const int out_fd = anonymous_file();
  const int err_fd = anonymous_file();
  const int status = spawn(command, ".", out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  return status;
}

}  // namespace velmor::testing
