// velmor-design: the design command on its own.
#include "app/design_command.hpp"

int main(int argc, char** argv) { return velmor::app::run_design_command(argc, argv); }
