/*
 * Runs the convert and run commands on real files in a scratch folder and checks what they leave
 * on disk and what they report. A fixture gives each test its own folder, in which a description
 * is written, handed to a command and its results read back as bytes. The descriptions of one
 * four-branch coupler, in named and legacy form, serve as inputs, so results reached by different
 * routes can be compared with each other. Refusals are checked by code, item or message text and
 * by the absence of output.
 */
#include "coupler/commands/description_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "coupler/description/legacy_text.hpp"
#include "coupler/description/named_description.hpp"

namespace velmor::description {
namespace {

namespace fs = std::filesystem;

const char* const four_branch_named = R"(branches = 4
a = "22.86 mm"
t = "15 mm"
b = ["10.16 mm", "8 mm", "7.5 mm"]
l = ["10 mm", "11 mm", "11.5 mm"]
h = ["3 mm", "4.5 mm"]
[band]
start = "8.2 GHz"
stop = "12.4 GHz"
step = "100 MHz"
)";

// The same coupler as a legacy file, written as a user would (trailing zeros and all).
const char* const four_branch_legacy =
    "4\n0.02286\n0.0150\n0.01016\n0.0080\n0.0075\n0.010\n0.011\n0.0115\n0.0030\n0.0045\n8.2\n12.4\n0.1\n";

class DescriptionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at once in separate processes out of
    // each other's folders.
    root_ = fs::temp_directory_path() / ("velmor_commands_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a folder of this name; an absent one is no
    // error.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder(const std::string& name) const {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // command opens it. Binary mode keeps every LF as it is.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // A file that cannot be opened reads as an empty string, so callers that compare two files must
  // first make sure there is something in them.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A run with its console transcript sent away from the test's own output.
  static int quiet_run(const fs::path& description, std::ostream& errors) {
    // Text already buffered goes to the real output before descriptor 1 is redirected; otherwise
    // it would end up in /dev/null.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    const core::Expected<int> status = run_description(description, {}, errors);
    // What the run left in the stdio buffer must go to /dev/null before descriptor 1 is restored,
    // or it would appear in the test's output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (!status) errors << status.error().message;
    // A refusal gives -1, with its message in errors, so a caller expecting 0 sees why the run did
    // not start.
    return status ? *status : -1;
  }

  fs::path root_;
};

TEST_F(DescriptionCommands, ConvertBothWaysKeepsEveryValue) {
  const fs::path named = folder("in") / "coupler.toml";
  write(named, four_branch_named);
  const fs::path legacy = folder("out") / "coupler.dat";
  const core::Status to_legacy = convert_description(named, legacy);
  ASSERT_TRUE(to_legacy) << to_legacy.error().message;
  const auto original = parse_named_description(four_branch_named, "coupler.toml");
  ASSERT_TRUE(original);
  EXPECT_EQ(read(legacy), *legacy_description_text(original->geometry, original->band));

  // The upper-case extension must also select the named form: the file is read back as one below.
  const fs::path back = folder("out") / "back.TOML";
  const core::Status to_named = convert_description(legacy, back);
  ASSERT_TRUE(to_named) << to_named.error().message;
  const auto again = read_named_description(back);
  ASSERT_TRUE(again) << again.error().message;
  // Lengths come back as the decimals of the legacy file, which the legacy engine reads as the
  // same floats; the band exactly.
  EXPECT_EQ(static_cast<float>(again->geometry.a), static_cast<float>(original->geometry.a));
  EXPECT_EQ(static_cast<float>(again->geometry.b[2]), static_cast<float>(original->geometry.b[2]));
  EXPECT_EQ(again->band.start_hz, original->band.start_hz);
  EXPECT_EQ(again->band.step_hz, original->band.step_hz);
}

TEST_F(DescriptionCommands, ConvertSaysWhatIsWrongAndLeavesNoFile) {
  const fs::path bad = folder("in") / "bad.toml";
  // The six characters replaced include both quotes. Only the case of the unit changes, so b[1] is
  // the one entry at fault.
  write(bad, std::string(four_branch_named).replace(std::string(four_branch_named).find("\"8 mm\""), 6, "\"8 MM\""));
  const core::Status refused = convert_description(bad, root_ / "out.dat");
  ASSERT_FALSE(refused);
  // rfind from position 0 gives 0 only when the message begins with this text.
  EXPECT_EQ(refused.error().message.rfind(bad.string() + ", line 4: b[1]", 0), 0u) << refused.error().message;
  EXPECT_FALSE(fs::exists(root_ / "out.dat"));

  const core::Status missing = convert_description(root_ / "none.dat", root_ / "out.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, core::ErrorCode::not_found);
  EXPECT_NE(missing.error().message.find("none.dat"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(fs::exists(root_ / "out.toml"));
}

// Running a named description and running its conversion as vlmdat.dat give the same records.
TEST_F(DescriptionCommands, NamedRunGivesTheRecordsOfItsLegacyConversion) {
  // The records are written beside the description, so each of the three runs has its own folder
  // and none overwrites another's.
  const fs::path named = folder("named") / "coupler.toml";
  write(named, four_branch_named);
  std::ostringstream errors;
  ASSERT_EQ(quiet_run(named, errors), 0) << errors.str();

  const fs::path legacy_folder = folder("legacy");
  ASSERT_TRUE(convert_description(named, legacy_folder / "vlmdat.dat"));
  ASSERT_EQ(quiet_run(legacy_folder / "vlmdat.dat", errors), 0) << errors.str();

  // And a legacy file under another name, run as it is: the user's own decimals.
  const fs::path other = folder("other") / "four.dat";
  write(other, four_branch_legacy);
  ASSERT_EQ(quiet_run(other, errors), 0) << errors.str();

  for (const char* name : {"vlms.dat", "vlms_db.dat"}) {
    const std::string expected = read(legacy_folder / name);
    // Without this, files missing from every folder would read as equal empty strings and pass.
    ASSERT_GT(expected.size(), 1000u) << name;
    EXPECT_EQ(read(named.parent_path() / name), expected) << name;
    EXPECT_EQ(read(other.parent_path() / name), expected) << name;
  }
  // Nothing of the scratch folders is left.
  for (const fs::path& f : {named.parent_path(), other.parent_path()}) {
    for (const auto& entry : fs::directory_iterator(f)) {
      EXPECT_EQ(entry.path().filename().string().rfind(".velmor-run-", 0), std::string::npos) << entry.path();
    }
  }
}

TEST_F(DescriptionCommands, RunRefusesAFolderOptionAndAMissingDescription) {
  const fs::path named = folder("x") / "coupler.toml";
  write(named, four_branch_named);
  exports::ExportRequest with_folder;
  with_folder.directory = root_.string();
  // Each refusal is said in its error and nothing else is written on the run's stream.
  std::ostringstream errors;
  // Called directly, since quiet_run would add the refusal's message to errors, which must stay
  // empty to the end.
  const core::Expected<int> with_dir = run_description(named, with_folder, errors);
  ASSERT_FALSE(with_dir);
  EXPECT_EQ(with_dir.error().item, "--dir");
  EXPECT_NE(with_dir.error().message.find("--dir"), std::string::npos);
  const core::Expected<int> missing = run_description(root_ / "none.toml", {}, errors);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, core::ErrorCode::not_found);
  EXPECT_NE(missing.error().message.find("none.toml does not exist"), std::string::npos) << missing.error().message;

  const fs::path bad = folder("y") / "bad.toml";
  write(bad, "branches = 4\n");
  const core::Expected<int> unread = run_description(bad, {}, errors);
  ASSERT_FALSE(unread);
  EXPECT_NE(unread.error().message.find("missing key a"), std::string::npos) << unread.error().message;
  EXPECT_FALSE(fs::exists(bad.parent_path() / "vlms.dat"));
  EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace velmor::description
