#pragma once
// A drawing file appears whole or not at all: it is written under a temporary name in the folder
// of the target and then renamed over it, so a reader (a CAM program watching the folder) never
// sees half a file and a failed write leaves an older file as it was.

#include <filesystem>
#include <string_view>

#include "coupler/core/error.hpp"

namespace velmor::drawing {

// A name in the folder of `target`, unique to this process and thread, ending in the target's
// extension (some writers choose the format by it).
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Renames `temporary` over `target`; on failure removes `temporary`. The error names the target.
core::Status replace_with(const std::filesystem::path& temporary, const std::filesystem::path& target);

// `bytes` into `target` through a temporary file.
core::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velmor::drawing
