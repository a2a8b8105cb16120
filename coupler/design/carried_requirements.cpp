/*
 * Converts requirements between a design request and a description's table, and looks that table
 * up for a path, where absence gives an empty optional and a failed read an error.
 */
#include "coupler/design/carried_requirements.hpp"

#include <system_error>

namespace velmor::design {

description::DescriptionRequirements carried_requirements(const DesignRequest& r) {
  // Filled by position: the order must follow the struct's fields, since two swapped doubles would
  // still compile.
  return {r.targets.coupling_db,    r.targets.balance_db, r.targets.return_loss_db,
          r.targets.isolation_db,   r.frame.f1_hz,        r.frame.f2_hz};
}

CarriedRequirements requirements_of(const description::DescriptionRequirements& t,
                                    const std::filesystem::path& source) {
  CarriedRequirements c;
  c.targets = {t.coupling_db, t.balance_db, t.return_loss_db, t.isolation_db};
  c.band_start_hz = t.band_start_hz;
  c.band_stop_hz = t.band_stop_hz;
  c.source = source;
  return c;
}

core::Expected<std::optional<CarriedRequirements>> find_carried_requirements(const std::filesystem::path& path) {
  std::filesystem::path named = path;
  if (path.extension() != ".toml") {
    named = (path.has_parent_path() ? path.parent_path() : std::filesystem::path(".")) / design_description_name;
    std::error_code ec;
    // With ec nothing is thrown, and a file whose status cannot be read counts as absent; a
    // missing .toml path skips this test and fails in the reader.
    if (!std::filesystem::is_regular_file(named, ec)) return std::optional<CarriedRequirements>{};
    // For a bare "x.txt", messages and source then show "design.toml", not "./design.toml".
    if (path.parent_path().empty()) named = design_description_name;
  }
  const description::Expected<description::Description> read = description::read_named_description(named);
  if (!read) return core::Error{core::ErrorCode::invalid_argument, read.error().message, read.error().item, read.error().line};
  if (!read->requirements) return std::optional<CarriedRequirements>{};
  return std::optional<CarriedRequirements>{requirements_of(*read->requirements, named)};
}

}  // namespace velmor::design
