/*
 * Reads a coupler description of either format into one DescriptionRead, so that callers need not
 * know which it was. A failed read returns early with the failure text set and the geometry and
 * band unassigned.
 */
#include "app/description_reading.hpp"

#include <variant>

#include "coupler/commands/description_commands.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/driver/run_analysis.hpp"

namespace velmor::app {

DescriptionRead read_any_description(const std::filesystem::path& path) {
  DescriptionRead read;
  if (description::is_named_description(path)) {
    const auto named = description::read_named_description(path);
    if (!named) {
      read.failure = named.error().message;
      // Set for named descriptions only; a legacy failure carries just its text.
      read.beyond_limit = named.error().code == core::ErrorCode::limit_exceeded;
      return read;
    }
    read.quarter = named->geometry;
    read.band = named->band;
    return read;
  }
  const auto legacy = read_description_file(path.string());
  if (const auto* failure = std::get_if<DescriptionFailure>(&legacy)) {
    read.failure = failure->text;
    return read;
  }
  const auto& description = std::get<ReadDescription>(legacy);
  read.quarter = description.written_geometry;
  read.band = description.written_band;
  return read;
}

}  // namespace velmor::app
