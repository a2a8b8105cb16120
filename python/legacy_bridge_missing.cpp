// The legacy engine is not part of this build: every request for it says so.
#include "python/legacy_bridge.hpp"

namespace velmor::python {

const bool has_legacy_engine = false;

std::optional<std::string> legacy_geometry_refusal(const core::Geometry&, bool) { return std::nullopt; }

LegacySweep legacy_sweep(const core::Geometry&, const std::vector<double>&, int) {
  LegacySweep s;
  s.failure = "the legacy engine is not part of this build of velmor";
  return s;
}

description::Expected<description::Description> read_legacy_file(const std::string& path) {
  return description::description_error(
      path + ": legacy descriptions cannot be read: the legacy engine is not part of this build", {}, 0);
}

}  // namespace velmor::python
