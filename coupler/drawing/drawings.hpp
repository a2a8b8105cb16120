#pragma once
// The drawings of a coupler for the workshop, all in millimetres and in the frame of outline.hpp
// (x along the line from the port-1 face, y across from the outer wall of the guide of ports 1
// and 3, z normal to the E-plane):
//
// - STEP of the air (the channel of the whole coupler: the E-plane outline extruded by a) and of
//   one half of an E-plane split block (a box from x = 0 to L, so that the four ports open on its
//   two end faces, with the channel cut a/2 deep into its top face z = thickness; the other half
//   is its mirror image). Built with Gmsh's OpenCASCADE kernel.
// - DXF of the E-plane outline (dxflib): the channel as closed polylines on layer "CHANNEL", a
//   linear dimension of every named dimension and the plane between the guides on layer
//   "DIMENSIONS".
// - SVG of the same with dimension lines, for a first look in a browser.
//
// Every file is written under a temporary name and renamed into place.
//
// Gmsh keeps one model in process-wide state that is not safe to use from two threads: every
// use of it here is serialised by one mutex inside this library (the one process-wide object of
// this layer), and Gmsh is initialised and finalised within each call. A caller that uses Gmsh
// itself must not do so while a STEP file is being written or read here. Each call leaves the
// process's stack limit and the calling thread's floating-point environment as it found them;
// it does take OpenCASCADE's standard-output printer away for good (a library does not write to
// standard output), which also quietens a Gmsh the caller uses itself.

#include <filesystem>
#include <string>

#include "coupler/core/error.hpp"
#include "coupler/core/line_geometry.hpp"
#include "coupler/drawing/outline.hpp"

namespace velmor::drawing {

// Outer size of the half block, 0 for the default.
struct BlockOptions {
  double width_m = 0.0;      // across the line (y); default 2t + 2a, the channel centred in it
  double thickness_m = 0.0;  // normal to the split plane (z); default a, so a/2 of metal under the channel
};

struct Box {
  double x0 = 0.0, y0 = 0.0, z0 = 0.0, x1 = 0.0, y1 = 0.0, z1 = 0.0;  // m
};

// The box of the half block of a line with these options. Failure: a line drawable() refuses, a
// width not above 2t or a thickness not above a/2 (no metal left around the channel), or a value
// that is not finite.
core::Expected<Box> block_box(const core::LineGeometry& line, const BlockOptions& options);

// STEP of the air of the whole coupler: one solid, volume air_area(line) * a.
core::Status write_air_step(const core::LineGeometry& line, const std::filesystem::path& file);

// STEP of one half of the split block: one solid, the box less the channel's half,
// volume box - air_area(line) * a / 2.
core::Status write_block_step(const core::LineGeometry& line, const BlockOptions& options,
                              const std::filesystem::path& file);

// What a STEP file holds, read back through Gmsh: its solids' total volume (m^3) and the
// bounding box of its vertices (m). For tests and for a check after writing.
struct StepContents {
  int solids = 0;
  double volume_m3 = 0.0;
  Box bounds;
};
core::Expected<StepContents> read_step(const std::filesystem::path& file);

// DXF (AutoCAD 2000, $INSUNITS millimetres) of the E-plane outline with its dimensions.
core::Status write_dxf(const core::LineGeometry& line, const std::filesystem::path& file);

// The SVG drawing of an outline, and the same written to a file.
std::string svg_drawing_text(const Outline& outline);
core::Status write_svg(const core::LineGeometry& line, const std::filesystem::path& file);

}  // namespace velmor::drawing

namespace velmor::drawing {

// The drawings written beside a design: the channel, the half block of default size, the DXF
// and the SVG drawing (design.svg is the plot of the design's sweep, hence the other name).
inline constexpr const char* air_step_name = "design.step";
inline constexpr const char* block_step_name = "design_block.step";
inline constexpr const char* dxf_name = "design.dxf";
inline constexpr const char* svg_name = "design_outline.svg";

// Writes those four into folder (which must exist); stops at the first failure and returns it.
core::Status write_design_drawings(const std::filesystem::path& folder, const core::Geometry& quarter);

}  // namespace velmor::drawing
