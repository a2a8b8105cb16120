// design, tolerance and verify interrupted at random moments of their work, by SIGINT and by
// SIGTERM: each ends with the status a shell gives the signal (130, 143) and one line that says
// so, leaves every result file either absent or whole, and no temporary name or empty folder.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace velmor::testing {
namespace {

namespace fs = std::filesystem;

// Under the sanitizers every step is about ten times slower, the design's synthesis (between two
// evaluations, about 0.2 s) too.
#if defined(__SANITIZE_ADDRESS__)
constexpr double slowdown = 12.0;
#else
constexpr double slowdown = 1.0;
#endif

// velmor started in `folder`, standard output discarded, standard error to `err_file`.
pid_t start_velmor(const std::vector<std::string>& args, const std::string& folder, const std::string& err_file) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(folder.c_str()) != 0) ::_exit(127);
  const int null = ::open("/dev/null", O_WRONLY);
  const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(null, 1);
  ::dup2(err, 2);
  std::vector<char*> argv{const_cast<char*>(VELMOR_EXECUTABLE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(VELMOR_EXECUTABLE, argv.data());
  ::_exit(127);
}

// Whether the process has its own handlers for SIGINT and SIGTERM (the SigCgt mask of
// /proc/PID/status): from then on a signal is the run's to handle, not the default's.
bool catches_interrupts(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    const unsigned long long wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    return (mask & wanted) == wanted;
  }
  return false;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t fields(const std::string& row, char separator) {
  std::size_t n = 1;
  for (char c : row) n += c == separator ? 1 : 0;
  return n;
}

// A result file is whole: it ends where its kind of file ends, and a table has every row.
void expect_whole(const fs::path& path, std::uint64_t samples, const std::string& at) {
  const std::string bytes = read_whole(path);
  const std::string name = path.filename().string();
  ASSERT_FALSE(bytes.empty()) << at << ": " << name << " is empty";
  EXPECT_EQ(bytes.back(), '\n') << at << ": " << name << " ends inside a line";
  if (name.ends_with(".svg")) {
    EXPECT_TRUE(bytes.ends_with("</svg>\n")) << at << ": " << name << " is cut short";
  }
  const std::vector<std::string> lines = lines_of(bytes);
  if (name == "tolerance.csv") {
    EXPECT_EQ(lines.size(), samples + 1) << at << ": a row per sample under the header";
    for (const std::string& row : lines) {
      EXPECT_EQ(fields(row, ','), fields(lines[0], ',')) << at << ": " << row;
      // Whole means a run's parts, not the stand-ins of an interrupted one.
      EXPECT_EQ(row.find("interrupted"), std::string::npos) << at << ": " << row;
    }
  }
  if (name == "tolerance.txt") {
    EXPECT_NE(bytes.find("yield:"), std::string::npos) << at;
  }
  if (name == "verify.txt") {
    EXPECT_NE(bytes.find("verdict:"), std::string::npos) << at;
  }
  if (name == "design.txt") {
    EXPECT_NE(bytes.find("fast sweeps"), std::string::npos) << at;
  }
  if (name.ends_with(".s4p")) {
    // Every data row: the frequency and 16 complex values.
    std::size_t rows = 0;
    for (const std::string& row : lines) {
      if (row.empty() || row[0] == '!' || row[0] == '#') continue;
      std::istringstream in(row);
      std::size_t n = 0;
      for (double x; in >> x;) ++n;
      EXPECT_EQ(n, 33u) << at << ": " << row;
      ++rows;
    }
    EXPECT_GT(rows, 0u) << at;
  }
}

struct Command {
  const char* name;
  std::vector<std::string> args;
  std::vector<const char*> results;  // relative to the run's folder
  std::uint64_t samples;             // rows of tolerance.csv
  int window_ms;                     // the signal comes within this long of the handlers (the run takes longer)
};

const std::string design_folder = std::string(VELMOR_SOURCE_DIR) + "/examples/design_3db_4_branch";

const Command commands[] = {
    {"design",
     {"design", "--coupling", "3", "--branches", "8", "--band", "8.5:11.5", "--threads", "2", "--out", "out"},
     {"out/vlmdat.dat", "out/design.toml", "out/design.txt", "out/design.s4p", "out/design.svg"},
     0,
     1500},
    {"tolerance",
     {"tolerance", "--dir", "d", "--sigma", "0.01", "--samples", "1500", "--threads", "2"},
     {"d/tolerance.txt", "d/tolerance.csv", "d/tolerance.svg"},
     1500,
     1000},
    {"verify", {"verify", "--dir", "d", "--points", "100", "--threads", "2"}, {"d/verify.txt", "d/verify.svg"}, 0, 1500},
};

// Every entry under the folder, hidden ones included.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(e.path(), folder).string());
  return names;
}

TEST(Interruption, DesignToleranceAndVerifyStopAtTheirNextStepAndLeaveOnlyWholeFiles) {
  const ScratchDir dir;
  std::mt19937 random(20261226);
  for (const Command& command : commands) {
    int interrupted = 0;
    for (int round = 0; round < 3; ++round) {
      const int signal_sent = round == 1 ? SIGTERM : SIGINT;
      const fs::path folder = fs::path(dir.path()) / (std::string(command.name) + std::to_string(round));
      fs::create_directories(folder / "d");
      for (const char* file : {"vlmdat.dat", "design.toml"}) fs::copy_file(design_folder + "/" + file, folder / "d" / file);
      const std::string err_file = dir.path() + "/" + command.name + std::to_string(round) + ".err";
      const pid_t pid = start_velmor(command.args, folder.string(), err_file);
      ASSERT_GT(pid, 0);
      for (int waited = 0; !catches_interrupts(pid) && waited < 4000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(0, command.window_ms)(random)));
      const auto sent = std::chrono::steady_clock::now();
      ::kill(pid, signal_sent);
      int wait_status = 0;
      ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
      const double stopping_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      const std::string at = std::string(command.name) + " round " + std::to_string(round);
      ASSERT_TRUE(WIFEXITED(wait_status)) << at << ": ended by the signal itself, not by the command";
      const int status = WEXITSTATUS(wait_status);
      const std::string err = read_whole(err_file);
      for (const std::string& name : entries(folder)) {
        EXPECT_EQ(name.find(".velmor-"), std::string::npos) << at << ": " << name << " is left behind";
      }
      if (status == 128 + signal_sent) {
        ++interrupted;
        EXPECT_LT(stopping_s, 1.5 * slowdown) << at << ": the command went on long after the signal";
        const std::string said = std::string("velmor ") + command.name + ": interrupted by " +
                                 (signal_sent == SIGINT ? "SIGINT" : "SIGTERM") + ": ";
        EXPECT_NE(err.find(said), std::string::npos) << at << ": " << err;
        EXPECT_TRUE(err.ends_with("no file is left cut short\n")) << at << ": the last line says it: " << err;
      } else {
        // Over before the signal came: a design's status says whether it met, a check's whether
        // the methods agreed.
        EXPECT_TRUE(status == 0 || status == 1) << at << ": status " << status << "\n" << err;
      }
      for (const char* result : command.results) {
        if (fs::exists(folder / result)) expect_whole(folder / result, command.samples, at);
      }
      // A design stopped before its files leaves no folder it made for them.
      if (command.name == std::string("design") && fs::exists(folder / "out")) {
        EXPECT_FALSE(fs::is_empty(folder / "out")) << at << ": an empty --out folder is left";
      }
    }
    EXPECT_GE(interrupted, 2) << command.name << ": too few rounds were still running when the signal came";
  }
}

// A disk that fills up under a design: the cause is said, and no design is left half written,
// nor the folder made for it.
TEST(Interruption, AFullDiskLeavesNoHalfWrittenDesign) {
  const ScratchDir dir;
  fs::create_directory("disk");
  if (::mount("tmpfs", "disk", "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the full-disk case is not tried";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{dir.path() + "/disk"};
  const std::string err_file = dir.path() + "/design.err";
  const pid_t pid = start_velmor({"design", "--coupling", "3", "--branches", "1", "--band", "9.5:10.5", "--threads", "2",
                                  "--out", "disk/des"},
                                 dir.path(), err_file);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 1);
  const std::string err = read_whole(err_file);
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("disk/des")) << "a folder of a design that was never written";
  for (const std::string& name : entries("disk")) EXPECT_EQ(name.find(".velmor-"), std::string::npos) << name;
}

}  // namespace
}  // namespace velmor::testing
