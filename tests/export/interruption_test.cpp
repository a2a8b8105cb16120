// Interrupted runs and runs whose outputs name their own files: whatever moment a SIGINT or
// SIGTERM arrives, the folder holds only whole files (the records up to the point reached, the
// extra outputs whole or absent) and no temporary or scratch file; the status says which
// signal ended the run. An output that would overwrite an input or a result of the run is
// refused before anything runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/export/export_fixture.hpp"
#include "tests/export/exported_files.hpp"

namespace velmor::testing {
namespace {

namespace fs = std::filesystem;

// velmor started in `folder` with its output streams discarded.
pid_t start_velmor(const std::vector<std::string>& args, const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(folder.c_str()) != 0) ::_exit(127);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::vector<char*> argv{const_cast<char*>(VELMOR_EXECUTABLE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(VELMOR_EXECUTABLE, argv.data());
  ::_exit(127);
}

// Every line ends with CR LF and the data records after the headers all have one length.
void expect_whole_records(const std::string& bytes, const std::string& what) {
  ASSERT_FALSE(bytes.empty()) << what;
  EXPECT_TRUE(bytes.ends_with("\r\n")) << what << " ends inside a record";
  const auto records = read_data_records(bytes);
  EXPECT_FALSE(records.empty()) << what;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Interruption : public ExportFixture {};

TEST_F(Interruption, ASignalAtAnyMomentLeavesOnlyWholeFiles) {
  // About 42000 points: long enough to be caught at any stage of the run.
  const std::string description = x_band("8.2", "12.4", "0.0001");
  std::mt19937 random(20261225);
  for (int round = 0; round < 8; ++round) {
    const std::string folder = dir.path() + "/run" + std::to_string(round);
    fs::create_directory(folder);
    // Half the rounds run a description of another name, which goes through a scratch folder.
    const bool named = round % 2 == 1;
    write_file(folder + (named ? "/c.dat" : "/vlmdat.dat"), description);
    std::vector<std::string> args{"--threads", "2", "--touchstone", "c.s4p", "--csv", "c.csv", "--plot", "c.svg"};
    if (named) args.insert(args.begin(), {"--description", "c.dat"});
    const int signal_sent = round % 4 < 2 ? SIGINT : SIGTERM;
    const pid_t pid = start_velmor(args, folder);
    ASSERT_GT(pid, 0);
    // The run has begun once it has made a file beside the description (its outputs' temporary
    // files, its scratch folder): only then are its handlers in place.
    for (int waited = 0; names_in(folder).size() < 2 && waited < 2000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
    ::kill(pid, signal_sent);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(WIFEXITED(wait_status)) << "round " << round << ": ended by a signal, not by the run";
    const int status = WEXITSTATUS(wait_status);
    const std::vector<std::string> names = names_in(folder);
    const std::string at = "round " + std::to_string(round) + " (status " + std::to_string(status) + ")";
    for (const std::string& n : names) {
      EXPECT_EQ(n.find(".velmor-"), std::string::npos) << at << ": " << n << " is left behind";
    }
    if (status == 0) continue;  // the run was over before the signal came
    EXPECT_EQ(status, 128 + signal_sent) << at;
    for (const char* output : {"c.s4p", "c.csv", "c.svg"}) {
      EXPECT_FALSE(fs::exists(folder + "/" + output)) << at << ": an output of part of the sweep";
    }
    // The records up to the interruption, whole, if the run had begun writing them.
    for (const char* result : {"vlms.dat", "vlms_db.dat"}) {
      const std::string bytes = read_if_there(folder + "/" + result);
      if (!bytes.empty()) expect_whole_records(bytes, at + " " + result);
    }
  }
}

TEST_F(Interruption, TwoRunsWritingOneFolderLeaveWholeFilesOfOneOfThem) {
  // Two descriptions of different sweeps beside each other, run at once into the same outputs.
  write_file("c1.dat", x_band("8.2", "12.4", "0.001"));
  write_file("c2.dat", x_band("9.0", "11.0", "0.0008"));
  const std::vector<std::string> outputs{"--touchstone", "same.s4p", "--csv", "same.csv", "--threads", "1"};
  const auto args_for = [&](const char* description) {
    std::vector<std::string> args{"--description", description};
    args.insert(args.end(), outputs.begin(), outputs.end());
    return args;
  };
  for (int round = 0; round < 2; ++round) {
    const pid_t first = start_velmor(args_for("c1.dat"), dir.path());
    const pid_t second = start_velmor(args_for("c2.dat"), dir.path());
    for (pid_t pid : {first, second}) {
      int wait_status = 0;
      ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
      EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    }
    const std::string together[] = {read_file("same.s4p"), read_file("same.csv"), read_file("vlms.dat")};
    std::array<std::string, 3> alone[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(run_velmor(args_for(k == 0 ? "c1.dat" : "c2.dat")).status, 0);
      alone[k] = {read_file("same.s4p"), read_file("same.csv"), read_file("vlms.dat")};
    }
    for (std::size_t f = 0; f < 3; ++f) {
      EXPECT_TRUE(together[f] == alone[0][f] || together[f] == alone[1][f])
          << "round " << round << ": file " << f << " is a mixture of the two runs (" << together[f].size() << " bytes)";
    }
    for (const std::string& n : names_in(dir.path())) EXPECT_EQ(n.find(".velmor-"), std::string::npos) << n;
  }
}

TEST_F(Interruption, ARefusedRunKeepsItsRecordsUnderTheirNames) {
  // The refusal's records are written and renamed at the end of the run, as every run's.
  write_file("vlmdat.dat", read_file(std::string(VELMOR_GOLDEN_DIR) + "/refusal_height_not_below_t/vlmdat.dat"));
  const ProcessResult run = run_velmor({"--csv", "c.csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file("vlms.dat"), read_file(std::string(VELMOR_GOLDEN_DIR) + "/refusal_height_not_below_t/vlms.dat"));
  for (const std::string& n : names_in(dir.path())) EXPECT_EQ(n.find(".velmor-"), std::string::npos) << n;
}

TEST_F(Interruption, AFullDiskLeavesThePreviousResultsAndSaysWhy) {
  fs::create_directory("disk");
  if (::mount("tmpfs", "disk", "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the full-disk case is not tried";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{dir.path() + "/disk"};
  write_file("disk/vlmdat.dat", x_band("8.2", "12.4", "0.001"));  // records of about 1 MB
  const std::string previous = "previous run\r\n";
  write_file("disk/vlms.dat", previous);
  write_file("disk/vlms_db.dat", previous);
  const ProcessResult run = run_velmor({"--dir", "disk", "--touchstone", "disk/c.s4p"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  // The file the disk refused keeps the previous run's bytes; the other holds the records written
  // before the run stopped, whole, as after any fault.
  int kept = 0;
  for (const char* result : {"disk/vlms.dat", "disk/vlms_db.dat"}) {
    const std::string bytes = read_file(result);
    if (bytes == previous) {
      ++kept;
      continue;
    }
    EXPECT_TRUE(bytes.ends_with("\r\n")) << result << " is cut inside a record";
  }
  EXPECT_GE(kept, 1) << "no result file cut short under its name";
  EXPECT_FALSE(file_exists("disk/c.s4p"));
  for (const std::string& n : names_in(dir.path() + "/disk")) EXPECT_EQ(n.find(".velmor-"), std::string::npos) << n;
}

TEST_F(Interruption, AnOutputNamingAFileOfTheRunIsRefusedBeforeItRuns) {
  write_file("c.dat", WHOLE_BAND);
  ASSERT_EQ(run_velmor({"convert", "c.dat", "c.toml"}).status, 0);
  const std::string toml = read_file("c.toml");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--description", "c.toml", "--csv", "c.toml"}, "the CSV file c.toml would overwrite the description c.toml"},
      {{"--description", "c.toml", "--touchstone", "vlms.dat"}, "the Touchstone file vlms.dat would overwrite the run's"},
      {{"--description", "./c.dat", "--plot", "vlms_db.dat"}, "the plot file vlms_db.dat would overwrite the run's"},
      {{"--description", "c.dat", "--csv", "x.csv", "--plot", "./x.csv"}, "the plot file ./x.csv would overwrite the CSV file x.csv"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = run_velmor(c.args);
    EXPECT_EQ(run.status, 2) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find("velmor: " + c.message), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists("vlms.dat")) << c.message << ": nothing may run";
  }
  EXPECT_EQ(read_file("c.toml"), toml);
}

}  // namespace
}  // namespace velmor::testing
