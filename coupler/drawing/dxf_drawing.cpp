// DXF through dxflib: the smallest complete AutoCAD 2000 file that CAD/CAM programs open (header,
// tables of line types, layers, text and dimension styles, the model and paper space blocks),
// then the channel and its dimensions.

#include <dxflib/dl_dxf.h>

#include <cstdio>
#include <memory>
#include <numbers>
#include <string>

#include "coupler/drawing/atomic_file.hpp"
#include "coupler/drawing/drawings.hpp"

namespace velmor::drawing {
namespace {

constexpr double mm_per_m = 1e3;
constexpr const char* channel_layer = "CHANNEL";
constexpr const char* dimension_layer = "DIMENSIONS";

DL_Attributes on(const char* layer, int colour) { return DL_Attributes(layer, colour, -1, "BYLAYER", 1.0); }

void polygon(DL_Dxf& dxf, DL_WriterA& w, const std::vector<Point>& points) {
  dxf.writePolyline(w, DL_PolylineData(static_cast<int>(points.size()), 0, 0, 1), on(channel_layer, 256));
  for (const Point& p : points) dxf.writeVertex(w, DL_VertexData(p.x * mm_per_m, p.y * mm_per_m, 0.0, 0.0));
  dxf.writePolylineEnd(w);
}

void dimension(DL_Dxf& dxf, DL_WriterA& w, const DimensionMark& m, double text_height) {
  const double x1 = m.from.x * mm_per_m, y1 = m.from.y * mm_per_m;
  const double x2 = m.to.x * mm_per_m, y2 = m.to.y * mm_per_m;
  const double off = m.offset * mm_per_m;
  // The dimension line passes through the definition point, the text sits at its middle.
  const double dx = m.along_x ? x2 : x2 + off, dy = m.along_x ? y2 + off : y2;
  const double mx = m.along_x ? 0.5 * (x1 + x2) : dx - 0.6 * text_height;
  const double my = m.along_x ? dy + 0.6 * text_height : 0.5 * (y1 + y2);
  // "<>" stands for the measured value, as CAD programs show it.
  const std::string text = m.name + " = <>";
  // dxflib takes the direction of a linear dimension in radians.
  const double angle = m.along_x ? 0.0 : 0.5 * std::numbers::pi;
  dxf.writeDimLinear(w, DL_DimensionData(dx, dy, 0.0, mx, my, 0.0, 0, 5, 1, 1.0, text, "Standard", 0.0),
                     DL_DimLinearData(x1, y1, 0.0, x2, y2, 0.0, angle, 0.0), on(dimension_layer, 256));
}

}  // namespace

core::Status write_dxf(const core::LineGeometry& line, const std::filesystem::path& file) {
  const core::Expected<Outline> drawn = outline(line);
  if (!drawn) return drawn.error();
  const Outline& o = *drawn;
  const double text_height = 0.03 * o.height * mm_per_m;
  const std::filesystem::path temporary = temporary_beside(file);
  {
    DL_Dxf dxf;
    std::unique_ptr<DL_WriterA> writer(dxf.out(temporary.string().c_str(), DL_Codes::AC1015));
    if (!writer)
      return core::Error{core::ErrorCode::io_failure, "cannot write " + file.string() + ": cannot create the file",
                         file.string(), 0};
    DL_WriterA& w = *writer;
    dxf.writeHeader(w);
    w.dxfString(9, "$INSUNITS");
    w.dxfInt(70, 4);  // millimetres
    w.dxfString(9, "$MEASUREMENT");
    w.dxfInt(70, 1);  // metric
    w.dxfString(9, "$DIMDEC");
    w.dxfInt(70, 4);  // 0.1 um in the dimension texts
    w.sectionEnd();

    w.sectionTables();
    dxf.writeVPort(w);
    w.tableLinetypes(3);
    dxf.writeLinetype(w, DL_LinetypeData("BYBLOCK", "", 0, 0, 0.0));
    dxf.writeLinetype(w, DL_LinetypeData("BYLAYER", "", 0, 0, 0.0));
    dxf.writeLinetype(w, DL_LinetypeData("CONTINUOUS", "Solid line", 0, 0, 0.0));
    w.tableEnd();
    w.tableLayers(3);
    dxf.writeLayer(w, DL_LayerData("0", 0), DL_Attributes("", 7, 100, "CONTINUOUS", 1.0));
    dxf.writeLayer(w, DL_LayerData(channel_layer, 0), DL_Attributes("", 5, 50, "CONTINUOUS", 1.0));
    dxf.writeLayer(w, DL_LayerData(dimension_layer, 0), DL_Attributes("", 1, 18, "CONTINUOUS", 1.0));
    w.tableEnd();
    w.tableStyle(1);
    dxf.writeStyle(w, DL_StyleData("Standard", 0, 0.0, 1.0, 0.0, 0, text_height, "txt", ""));
    w.tableEnd();
    dxf.writeView(w);
    dxf.writeUcs(w);
    w.tableAppid(1);
    dxf.writeAppid(w, "ACAD");
    w.tableEnd();
    dxf.writeDimStyle(w, text_height, 0.5 * text_height, 0.3 * text_height, 0.3 * text_height, text_height);
    dxf.writeBlockRecord(w);
    w.tableEnd();
    w.sectionEnd();

    w.sectionBlocks();
    dxf.writeBlock(w, DL_BlockData("*Model_Space", 0, 0.0, 0.0, 0.0));
    dxf.writeEndBlock(w, "*Model_Space");
    dxf.writeBlock(w, DL_BlockData("*Paper_Space", 0, 0.0, 0.0, 0.0));
    dxf.writeEndBlock(w, "*Paper_Space");
    dxf.writeBlock(w, DL_BlockData("*Paper_Space0", 0, 0.0, 0.0, 0.0));
    dxf.writeEndBlock(w, "*Paper_Space0");
    w.sectionEnd();

    w.sectionEntities();
    polygon(dxf, w, o.outer);
    for (const auto& island : o.islands) polygon(dxf, w, island);
    // The plane between the guides, which t is measured to.
    const double s1 = 0.5 * o.height * mm_per_m;
    dxf.writeLine(w, DL_LineData(0.0, s1, 0.0, o.length * mm_per_m, s1, 0.0), on(dimension_layer, 256));
    for (const DimensionMark& m : o.marks) dimension(dxf, w, m, text_height);
    char note[96];
    std::snprintf(note, sizeof note, "a = %.4f (channel depth, normal to this plane)", o.depth * mm_per_m);
    dxf.writeText(w,
                  DL_TextData(0.0, (o.height + 0.3 * o.height) * mm_per_m, 0.0, 0.0, 0.0, 0.0, text_height, 1.0, 0, 0,
                              0, note, "Standard", 0.0),
                  on(dimension_layer, 256));
    w.sectionEnd();
    dxf.writeObjects(w);
    dxf.writeObjectsEnd(w);
    w.dxfEOF();
    w.close();
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(temporary, ec) || std::filesystem::file_size(temporary, ec) == 0) {
    std::filesystem::remove(temporary, ec);
    return core::Error{core::ErrorCode::io_failure, "cannot write " + file.string() + ": the write failed",
                       file.string(), 0};
  }
  return replace_with(temporary, file);
}

}  // namespace velmor::drawing
