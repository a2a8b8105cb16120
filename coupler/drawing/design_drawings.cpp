/*
 * Unfolds a quarter geometry into the whole line and writes its four drawings in turn.
 */
#include "coupler/drawing/drawings.hpp"

namespace velmor::drawing {

core::Status write_design_drawings(const std::filesystem::path& folder, const core::Geometry& quarter) {
  // Checked first, so a refused geometry writes nothing; a later failure leaves the earlier
  // drawings in place.
  if (const core::Status ok = drawable(quarter); !ok) return ok;
  const core::LineGeometry line = core::unfold(quarter);
  if (core::Status s = write_air_step(line, folder / air_step_name); !s) return s;
  if (core::Status s = write_block_step(line, {}, folder / block_step_name); !s) return s;
  if (core::Status s = write_dxf(line, folder / dxf_name); !s) return s;
  return write_svg(line, folder / svg_name);
}

}  // namespace velmor::drawing
