#include <iostream>

#include "app/command_line.hpp"
#include "coupler/driver/run_analysis.hpp"

int main(int argc, char** argv) {
  const velmor::app::CommandLine command = velmor::app::parse_command_line(argc, argv);
  if (command.exit_status) return *command.exit_status;
  if (command.request.bare()) return velmor::run_analysis();
  return velmor::exports::run_with_exports(command.request, std::cerr);
}
