// Files are whole or absent under their final names: after a commit, after a failure, on a full
// disk and with two processes writing the same name at once.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>

#include "coupler/output/file_set.hpp"
#include "temp_folder.hpp"

namespace velmor::output {
namespace {

using testing::read_whole;
using testing::TempFolder;
using testing::write_whole;

TEST(FileSet, CommitPutsEveryFileInPlaceAndLeavesNothingElse) {
  TempFolder folder;
  FileSet files;
  const auto a = files.add("Touchstone", folder / "a.s4p");
  const auto b = files.add("CSV", folder / "b.csv");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(files.open());
  files.stream(*a) << "matrix\n";
  files.stream(*b) << "header\n";
  EXPECT_EQ(folder.names().size(), 2u);  // the temporary files, not yet the final names
  EXPECT_FALSE(std::filesystem::exists(folder / "a.s4p"));
  ASSERT_TRUE(files.commit());
  EXPECT_EQ(read_whole(folder / "a.s4p"), "matrix\n");
  EXPECT_EQ(read_whole(folder / "b.csv"), "header\n");
  // Still two names, now the final ones: a temporary left beside its target would raise the count.
  EXPECT_EQ(folder.names().size(), 2u);
}

TEST(FileSet, AFileNotCommittedLeavesThePreviousOneAsItWas) {
  TempFolder folder;
  write_whole(folder / "plot.svg", "previous run\n");
  {
    // The inner block ends the set's life without a commit, so its destruction has to remove the
    // temporary and leave plot.svg alone.
    FileSet files;
    const auto i = files.add("plot", folder / "plot.svg");
    ASSERT_TRUE(i && files.open());
    files.stream(*i) << "half a plo";
  }  // the run failed before it could commit
  EXPECT_EQ(read_whole(folder / "plot.svg"), "previous run\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"plot.svg"});
}

TEST(FileSet, RefusesANameTakenByAnInputOrAnotherOutputHoweverSpelt) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "sub");
  FileSet files;
  // Neither c.toml nor out.csv exists on disk in this test, so the clashes below must be found
  // from the paths, not by comparing existing files.
  files.protect(folder / "c.toml", "the description " + (folder / "c.toml"));
  ASSERT_TRUE(files.add("CSV", folder / "out.csv"));
  struct Case {
    std::string path;
    std::string owner;
  };
  const Case cases[] = {
      {folder / "sub/../c.toml", "the description"},
      {folder.path() + "//./c.toml", "the description"},
      {folder / "sub/../out.csv", "the CSV file"},
  };
  for (const Case& c : cases) {
    const auto added = files.add("Touchstone", c.path);
    ASSERT_FALSE(added) << c.path;
    // A position of 0 means that the message begins with this text; what follows the owner, such
    // as the path after "the description", is left open.
    EXPECT_EQ(added.error().message.find("the Touchstone file " + c.path + " would overwrite " + c.owner), 0u)
        << added.error().message;
  }
  // The same last name in another folder is a different file. Accepting it also shows that the
  // refusals left the set usable.
  EXPECT_TRUE(files.add("Touchstone", folder / "sub/c.toml"));
}

TEST(FileSet, FailuresGiveTheSystemsCause) {
  TempFolder folder;
  // Naming an impossible path is no error yet; the missing folder is reported by open.
  PendingFile missing("plot", folder / "no such folder/plot.svg");
  const auto opened = missing.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, core::ErrorCode::io_failure);
  EXPECT_EQ(opened.error().message,
            "cannot create the plot file " + (folder / "no such folder/plot.svg") + ": No such file or directory");
  std::filesystem::create_directory(folder / "taken");
  const auto folder_named = write_file("CSV", folder / "taken", "x");
  ASSERT_FALSE(folder_named);
  EXPECT_NE(folder_named.error().message.find(": Is a directory"), std::string::npos);
}

TEST(FileSet, DevicesAreWrittenInPlaceAndLinksKept) {
  // A device is never replaced by a regular file: /dev/full stays the device, and says why.
  const auto full = write_file("CSV", "/dev/full", std::string(100000, 'x'));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "cannot write the CSV file /dev/full: No space left on device");
  struct stat info {};
  ASSERT_EQ(::stat("/dev/full", &info), 0);
  // Renaming a temporary over the device would have left a regular file here.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_TRUE(write_file("plot", "/dev/null", "<svg/>"));

  TempFolder folder;
  std::filesystem::create_directory(folder / "results");
  write_whole(folder / "results/coupler.s4p", "old\n");
  // The relative target is resolved from the folder that holds the link, not from the working
  // directory.
  std::filesystem::create_symlink("results/coupler.s4p", folder / "latest.s4p");
  ASSERT_TRUE(write_file("Touchstone", folder / "latest.s4p", "new\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "latest.s4p"));
  EXPECT_EQ(read_whole(folder / "results/coupler.s4p"), "new\n");
  // One entry means that the target was updated and no temporary stayed beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "results"), {}), 1);
}

TEST(FileSet, FullDiskLeavesThePreviousFileAndSaysWhy) {
  TempFolder folder;
  const std::string disk = folder / "disk";
  std::filesystem::create_directory(disk);
  // Mounting needs privileges that a test run may lack, so a refusal skips the test instead of
  // failing it.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the full-disk case is not tried";
  }
  // Locals are destroyed in reverse order, also when an ASSERT returns early: files goes first and
  // no longer keeps the tmpfs busy, then this guard unmounts it, then folder is destroyed.
  // Declaring the guard after files would break that order.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{disk};
  write_whole(disk + "/tolerance.csv", "previous\n");
  FileSet files;
  const auto big = files.add("tolerance table", disk + "/tolerance.csv");
  const auto small = files.add("plot", disk + "/tolerance.svg");
  ASSERT_TRUE(big && small && files.open());
  const std::string row(100, 'x');
  // 2000 rows of 101 bytes make 202000 bytes for a disk of 65536. The stream is not checked here,
  // because the failure has to come out of commit.
  for (int i = 0; i < 2000; ++i) files.stream(*big) << row << "\n";
  files.stream(*small) << "<svg/>\n";
  const auto committed = files.commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message,
            "cannot write the tolerance table file " + disk + "/tolerance.csv: No space left on device");
  EXPECT_EQ(read_whole(disk + "/tolerance.csv"), "previous\n");
  EXPECT_EQ(read_whole(disk + "/tolerance.svg"), "<svg/>\n");  // the file that fitted is not lost
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(disk)) names.push_back(e.path().filename().string());
  // The old table and the new plot: the temporary of the failed table must be gone.
  EXPECT_EQ(names.size(), 2u);
}

TEST(FileSet, TwoProcessesWritingOneNameLeaveOneWholeFile) {
  TempFolder folder;
  const std::string path = folder / "vlms.s4p";
  // Each process repeats its own letter, so a mixed or shortened file matches neither body.
  const auto body = [](char c) { return std::string(300000, c) + "\n"; };
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      bool ok = true;
      // A child stops at its first failed write. It then leaves through _exit, which runs no
      // destructors, so its copy of folder cannot act on the directory the parent still uses.
      for (int round = 0; round < 30 && ok; ++round) ok = static_cast<bool>(write_file("Touchstone", path, body("ab"[k])));
      ::_exit(ok ? 0 : 1);
    }
  }
  // While they write, every read finds nothing yet or one whole file.
  int reads = 0;
  for (int alive = 2; alive > 0;) {
    const std::string seen = read_whole(path);
    if (!seen.empty()) {
      EXPECT_TRUE(seen == body('a') || seen == body('b')) << "a file of " << seen.size() << " bytes";
      ++reads;
    }
    alive = 0;
    for (pid_t child : children) {
      // With WNOHANG the call returns 0 while the child runs, its pid once when it has ended, and
      // -1 after that, so a child already collected is not counted again.
      if (::waitpid(child, nullptr, WNOHANG) == 0) ++alive;
    }
  }
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  const std::string last = read_whole(path);
  // Which process finishes last is not fixed, so either body is accepted.
  EXPECT_TRUE(last == body('a') || last == body('b'));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"vlms.s4p"});
  (void)reads;
}

}  // namespace
}  // namespace velmor::output
