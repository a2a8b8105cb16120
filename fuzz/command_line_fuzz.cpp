// The command line of every subcommand from arbitrary bytes: the first byte picks the command
// (bare run, design, tolerance, verify), the rest are its arguments, split at NUL bytes. Parsing
// ends in a status of 0, 1 or 2 and never runs anything: the commands read no description here
// and design stops once its options are checked. Every message line stays short, however long
// the values given.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/design_command.hpp"
#include "app/tolerance_command.hpp"
#include "app/verify_command.hpp"
#include "fuzz/fuzz_folder.hpp"

namespace {

using velmor::fuzzing::fail;
namespace app = velmor::app;

app::DescriptionRead no_description(const std::filesystem::path&) {
  return app::DescriptionRead{{}, {}, "not read while fuzzing"};
}

void check_messages(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 600) fail("a message line stays short", line.substr(0, 200));
  }
}

void check_status(int status) {
  if (status < 0 || status > 2) fail("the status of a parse is 0, 1 or 2", std::to_string(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int command = data[0] % 4;
  std::vector<std::string> words{command == 0 ? "velmor" : command == 1 ? "design" : command == 2 ? "tolerance" : "verify"};
  std::string word;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  std::ostringstream out, err;
  switch (command) {
    case 0: {
      const app::CommandLine parsed = app::parse_command_line(argc, argv.data());
      if (parsed.exit_status) check_status(*parsed.exit_status);
      break;
    }
    case 1:
      check_status(app::run_design_command(argc, argv.data(), true));
      break;
    case 2: {
      app::ToleranceServices services;
      services.read_description = no_description;
      check_status(app::run_tolerance_command(argc, argv.data(), services, out, err));
      break;
    }
    default:
      check_status(app::run_verify_command(argc, argv.data(), no_description, out, err));
      break;
  }
  check_messages(err.str());
  return 0;
}
