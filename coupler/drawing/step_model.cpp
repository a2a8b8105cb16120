// STEP through Gmsh's OpenCASCADE kernel. Gmsh's model lives in process-wide state, so every
// session with it runs under one lock, from initialise to finalise.

#include <Message.hxx>
#include <Message_PrinterOStream.hxx>
#include <gmsh.h>
#include <sys/resource.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "coupler/drawing/atomic_file.hpp"
#include "coupler/drawing/drawings.hpp"

namespace velmor::drawing {
namespace {

constexpr double mm_per_m = 1e3;

// The one process-wide object of this layer: Gmsh cannot be initialised twice at once, nor its
// model be used from two threads.
std::mutex& gmsh_lock() {
  static std::mutex lock;
  return lock;
}

// One Gmsh session, quiet, ended however the work ends, and leaving the process as it found it:
// Gmsh's initialisation raises the soft stack limit of the whole process, and its arithmetic
// leaves floating-point flags on the calling thread that an analysis run later on the same thread
// must not see.
class GmshSession {
 public:
  GmshSession() : guard_(gmsh_lock()) {
    std::fegetenv(&environment_);
    stack_kept_ = ::getrlimit(RLIMIT_STACK, &stack_) == 0;
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    gmsh::option::setNumber("General.Verbosity", 0);
    // OpenCASCADE's STEP translator reports to standard output through its own messenger, which
    // Gmsh's options do not reach; a library must not write there.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    gmsh::model::add("coupler");
  }
  ~GmshSession() {
    try {
      gmsh::finalize();
    } catch (...) {
    }
    if (stack_kept_) ::setrlimit(RLIMIT_STACK, &stack_);
    std::fesetenv(&environment_);
  }
  GmshSession(const GmshSession&) = delete;
  GmshSession& operator=(const GmshSession&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
  std::fenv_t environment_{};
  rlimit stack_{};
  bool stack_kept_ = false;
};

std::string what_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown failure";
  }
}

core::Error gmsh_error(const std::filesystem::path& file, const std::string& cause) {
  return core::Error{core::ErrorCode::io_failure, "cannot write " + file.string() + ": Gmsh: " + cause, file.string(),
                     0};
}

// A closed polygon (mm) at height z as an OpenCASCADE wire; returns its curve loop.
int add_loop(const std::vector<Point>& polygon, double x_shift_mm, double z_mm) {
  std::vector<int> points, lines;
  for (const Point& p : polygon)
    points.push_back(gmsh::model::occ::addPoint(p.x * mm_per_m + x_shift_mm, p.y * mm_per_m, z_mm));
  for (std::size_t i = 0; i < points.size(); ++i) lines.push_back(gmsh::model::occ::addLine(points[i], points[(i + 1) % points.size()]));
  return gmsh::model::occ::addCurveLoop(lines);
}

// The channel: the outline moved by x_shift_mm along the line, at z_mm, extruded by dz_mm. Returns
// the volumes made.
gmsh::vectorpair add_channel(const Outline& o, double x_shift_mm, double z_mm, double dz_mm) {
  std::vector<int> loops{add_loop(o.outer, x_shift_mm, z_mm)};
  // Gmsh takes the holes of a plane surface turning the same way as its boundary: given the
  // other way, it adds their area instead of taking it away.
  for (const auto& island : o.islands) loops.push_back(add_loop({island.rbegin(), island.rend()}, x_shift_mm, z_mm));
  const int face = gmsh::model::occ::addPlaneSurface(loops);
  gmsh::vectorpair made, volumes;
  gmsh::model::occ::extrude({{2, face}}, 0.0, 0.0, dz_mm, made);
  for (const auto& dt : made)
    if (dt.first == 3) volumes.push_back(dt);
  return volumes;
}

core::Status export_model(const std::filesystem::path& file) {
  // Gmsh chooses the format by the extension: the temporary file says STEP whatever the target
  // is called.
  const std::filesystem::path temporary = std::filesystem::path(temporary_beside(file)).replace_extension(".step");
  try {
    gmsh::model::occ::synchronize();
    gmsh::write(temporary.string());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return gmsh_error(file, what_of(std::current_exception()));
  }
  if (!std::filesystem::exists(temporary)) return gmsh_error(file, "no file was written");
  return replace_with(temporary, file);
}

bool positive(double v) { return std::isfinite(v) && v > 0.0; }

std::string millimetres(double metres) {
  char text[40];
  std::snprintf(text, sizeof text, "%.4f mm", metres * mm_per_m);
  return text;
}

}  // namespace

core::Expected<Box> block_box(const core::LineGeometry& line, const BlockOptions& options) {
  if (const core::Status ok = drawable(line); !ok) return ok.error();
  const double width = options.width_m == 0.0 ? 2.0 * line.t + 2.0 * line.a : options.width_m;
  const double thickness = options.thickness_m == 0.0 ? line.a : options.thickness_m;
  if (!positive(width) || !(width > 2.0 * line.t))
    return core::Error{core::ErrorCode::invalid_argument,
                       "the block width must be above 2t = " + millimetres(2.0 * line.t) +
                           ", the channel's height across the line",
                       "--block-width", 0};
  if (!positive(thickness) || !(thickness > 0.5 * line.a))
    return core::Error{core::ErrorCode::invalid_argument,
                       "the block thickness must be above a/2 = " + millimetres(0.5 * line.a) +
                           ", the depth of the channel",
                       "--block-thickness", 0};
  double length = 0.0;
  for (const double l : line.l) length += l;
  for (const double h : line.h) length += h;
  const double margin = 0.5 * (width - 2.0 * line.t);
  return Box{0.0, -margin, 0.0, length, 2.0 * line.t + margin, thickness};
}

core::Status write_air_step(const core::LineGeometry& line, const std::filesystem::path& file) {
  const core::Expected<Outline> o = outline(line);
  if (!o) return o.error();
  try {
    GmshSession session;
    add_channel(*o, 0.0, 0.0, o->depth * mm_per_m);
    return export_model(file);
  } catch (...) {
    return gmsh_error(file, what_of(std::current_exception()));
  }
}

core::Status write_block_step(const core::LineGeometry& line, const BlockOptions& options,
                              const std::filesystem::path& file) {
  const core::Expected<Outline> o = outline(line);
  if (!o) return o.error();
  const core::Expected<Box> box = block_box(line, options);
  if (!box) return box.error();
  core::LineGeometry longer = line;
  longer.l.front() += line.a;
  longer.l.back() += line.a;
  const core::Expected<Outline> tool_outline = outline(longer);
  if (!tool_outline) return tool_outline.error();
  try {
    GmshSession session;
    const Box& b = *box;
    const int block = gmsh::model::occ::addBox(b.x0 * mm_per_m, b.y0 * mm_per_m, b.z0 * mm_per_m,
                                               (b.x1 - b.x0) * mm_per_m, (b.y1 - b.y0) * mm_per_m,
                                               (b.z1 - b.z0) * mm_per_m);
    // The tool reaches a/2 beyond the split plane and its port guides a beyond the end faces,
    // so that no face of it coincides with a face of the block: the cut is the same, and the
    // boolean has no coplanar faces to resolve (which OpenCASCADE gets wrong here).
    const double floor_mm = (b.z1 - 0.5 * line.a) * mm_per_m;
    const double reach_mm = line.a * mm_per_m;
    const gmsh::vectorpair tool = add_channel(*tool_outline, -reach_mm, floor_mm, line.a * mm_per_m);
    gmsh::vectorpair result;
    std::vector<gmsh::vectorpair> map;
    gmsh::model::occ::cut({{3, block}}, tool, result, map);
    return export_model(file);
  } catch (...) {
    return gmsh_error(file, what_of(std::current_exception()));
  }
}

core::Expected<StepContents> read_step(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return core::Error{core::ErrorCode::not_found, "cannot read " + file.string() + ": no such file", file.string(), 0};
  try {
    GmshSession session;
    gmsh::vectorpair shapes;
    gmsh::model::occ::importShapes(file.string(), shapes, true, "step");
    gmsh::model::occ::synchronize();
    StepContents c;
    for (const auto& dt : shapes) {
      if (dt.first != 3) continue;
      double mass = 0.0;
      gmsh::model::occ::getMass(3, dt.second, mass);
      c.volume_m3 += mass / (mm_per_m * mm_per_m * mm_per_m);
      ++c.solids;
    }
    gmsh::vectorpair points;
    gmsh::model::getEntities(points, 0);
    constexpr double inf = std::numeric_limits<double>::infinity();
    Box& bb = c.bounds;
    bb = {inf, inf, inf, -inf, -inf, -inf};
    for (const auto& dt : points) {
      std::vector<double> xyz;
      gmsh::model::getValue(0, dt.second, {}, xyz);
      if (xyz.size() < 3) continue;
      bb.x0 = std::min(bb.x0, xyz[0] / mm_per_m);
      bb.y0 = std::min(bb.y0, xyz[1] / mm_per_m);
      bb.z0 = std::min(bb.z0, xyz[2] / mm_per_m);
      bb.x1 = std::max(bb.x1, xyz[0] / mm_per_m);
      bb.y1 = std::max(bb.y1, xyz[1] / mm_per_m);
      bb.z1 = std::max(bb.z1, xyz[2] / mm_per_m);
    }
    return c;
  } catch (...) {
    return core::Error{core::ErrorCode::io_failure,
                       "cannot read " + file.string() + ": Gmsh: " + what_of(std::current_exception()), file.string(),
                       0};
  }
}

}  // namespace velmor::drawing
