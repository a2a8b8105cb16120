/*
 * Writes a file by filling a temporary beside the target and renaming it into place.
 * write_file_atomically does both steps for bytes in memory; other writers can take a name from
 * temporary_beside and finish with replace_with.
 */
#include "coupler/drawing/atomic_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace velmor::drawing {

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  const std::size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  std::string name = ".";
  name += target.stem().string();
  name += ".partial-";
  name += std::to_string(::getpid());
  name += '-';
  // For design.step the name is .design.partial-PID-N.step; a thread gets the same name again for
  // the same target, so a leftover is truncated, not added to.
  name += std::to_string(thread % 1000000007u);
  name += target.extension().string();
  return target.parent_path() / name;
}

core::Status replace_with(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (!ec) return {};
  // A separate code keeps the rename's error in ec for the message below.
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return core::Error{core::ErrorCode::io_failure, "cannot write " + target.string() + ": " + ec.message(),
                     target.string(), 0};
}

core::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path temporary = temporary_beside(target);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
      return core::Error{core::ErrorCode::io_failure,
                         "cannot write " + target.string() + ": " + std::strerror(errno), target.string(), 0};
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk shows in the check below, before the rename could
    // replace the old file.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return core::Error{core::ErrorCode::io_failure, "cannot write " + target.string() + ": the write failed",
                         target.string(), 0};
    }
  }
  return replace_with(temporary, target);
}

}  // namespace velmor::drawing
