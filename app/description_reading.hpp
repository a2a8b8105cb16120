#pragma once
// A coupler description of either kind read for the commands that analyse it: a name ending in
// ".toml" is a named description, any other a legacy one (read as a legacy run reads it).

#include <filesystem>

#include "app/tolerance_command.hpp"

namespace velmor::app {

DescriptionRead read_any_description(const std::filesystem::path& path);

}  // namespace velmor::app
