// DXF through dxflib: the smallest complete AutoCAD 2000 file that CAD/CAM programs open (header,
// tables of line types, layers, text and dimension styles, the model and paper space blocks),
// then the channel and its dimensions.

#include <dxflib/dl_dxf.h>

#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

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

// A linear dimension in mm: what it measures, where its line and text go.
struct Dimension {
  std::string name, value;
  double x1, y1, x2, y2;  // the measured points
  double lx1, ly1, lx2, ly2;  // the ends of the dimension line
  double tx, ty;              // the middle of the text
  bool along_x;
  std::string block;  // the anonymous block of its graphics, "*D1", ...
};

Dimension dimension_of(const DimensionMark& m, double text_height, int number) {
  Dimension d;
  d.name = m.name;
  char value[32];
  std::snprintf(value, sizeof value, "%.4f", m.value_m * mm_per_m);
  d.value = value;
  d.x1 = m.from.x * mm_per_m;
  d.y1 = m.from.y * mm_per_m;
  d.x2 = m.to.x * mm_per_m;
  d.y2 = m.to.y * mm_per_m;
  const double off = m.offset * mm_per_m;
  d.along_x = m.along_x;
  if (m.along_x) {
    d.lx1 = d.x1, d.lx2 = d.x2, d.ly1 = d.ly2 = d.y1 + off;
    d.tx = 0.5 * (d.x1 + d.x2), d.ty = d.ly1 + 0.6 * text_height;
  } else {
    d.ly1 = d.y1, d.ly2 = d.y2, d.lx1 = d.lx2 = d.x1 + off;
    d.tx = d.lx1 - 0.6 * text_height, d.ty = 0.5 * (d.y1 + d.y2);
  }
  d.block = "*D" + std::to_string(number);
  return d;
}

// The graphics a CAD program shows for a dimension, as its anonymous block: extension lines,
// the dimension line with open arrows and the text with the value. On layer 0 in colour BYBLOCK,
// so that they take the layer of the dimension.
void dimension_block(DL_Dxf& dxf, DL_WriterA& w, const Dimension& d, double text_height) {
  const DL_Attributes by_block("0", 0, -2, "BYBLOCK", 1.0);
  dxf.writeBlock(w, DL_BlockData(d.block, 1, 0.0, 0.0, 0.0));
  if (d.x1 != d.lx1 || d.y1 != d.ly1) dxf.writeLine(w, DL_LineData(d.x1, d.y1, 0.0, d.lx1, d.ly1, 0.0), by_block);
  if (d.x2 != d.lx2 || d.y2 != d.ly2) dxf.writeLine(w, DL_LineData(d.x2, d.y2, 0.0, d.lx2, d.ly2, 0.0), by_block);
  dxf.writeLine(w, DL_LineData(d.lx1, d.ly1, 0.0, d.lx2, d.ly2, 0.0), by_block);
  const double arrow = 0.8 * text_height, half = 0.25 * text_height;
  const double ux = d.along_x ? 1.0 : 0.0, uy = d.along_x ? 0.0 : 1.0;  // from end 1 to end 2
  for (const auto& [x, y, sign] : {std::tuple{d.lx1, d.ly1, 1.0}, std::tuple{d.lx2, d.ly2, -1.0}}) {
    const double bx = x + sign * arrow * ux, by = y + sign * arrow * uy;
    dxf.writeLine(w, DL_LineData(x, y, 0.0, bx - half * uy, by + half * ux, 0.0), by_block);
    dxf.writeLine(w, DL_LineData(x, y, 0.0, bx + half * uy, by - half * ux, 0.0), by_block);
  }
  const double angle = d.along_x ? 0.0 : 90.0;
  dxf.writeText(w, DL_TextData(d.tx, d.ty, 0.0, d.tx, d.ty, 0.0, text_height, 1.0, 0, 1, 2, d.name + " = " + d.value,
                               "Standard", angle * std::numbers::pi / 180.0),
                by_block);
  dxf.writeEndBlock(w, d.block);
}

// The DIMENSION entity, written group by group: dxflib's own writer leaves out the name of the
// geometry block, without which CAD programs drop the dimension.
void dimension_entity(DL_WriterA& w, const Dimension& d) {
  w.entity("DIMENSION");
  w.subClass("AcDbEntity");
  w.entityAttributes(on(dimension_layer, 256));
  w.subClass("AcDbDimension");
  w.dxfString(2, d.block);
  w.coord(10, d.lx2, d.ly2);  // a point of the dimension line
  w.coord(11, d.tx, d.ty);    // the middle of the text
  w.dxfInt(70, 32);           // rotated linear; the block is this dimension's alone
  w.dxfInt(71, 5);            // text attached at its middle
  // "<>" stands for the measured value, as CAD programs show it.
  w.dxfString(1, d.name + " = <>");
  w.dxfString(3, "Standard");
  w.subClass("AcDbAlignedDimension");
  w.coord(13, d.x1, d.y1);
  w.coord(14, d.x2, d.y2);
  w.dxfReal(50, d.along_x ? 0.0 : 90.0);  // degrees
  w.subClass("AcDbRotatedDimension");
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
    std::vector<Dimension> dimensions;
    for (const DimensionMark& m : o.marks)
      dimensions.push_back(dimension_of(m, text_height, static_cast<int>(dimensions.size()) + 1));
    dxf.writeBlockRecord(w);
    for (const Dimension& d : dimensions) dxf.writeBlockRecord(w, d.block);
    w.tableEnd();
    w.sectionEnd();

    w.sectionBlocks();
    dxf.writeBlock(w, DL_BlockData("*Model_Space", 0, 0.0, 0.0, 0.0));
    dxf.writeEndBlock(w, "*Model_Space");
    dxf.writeBlock(w, DL_BlockData("*Paper_Space", 0, 0.0, 0.0, 0.0));
    dxf.writeEndBlock(w, "*Paper_Space");
    dxf.writeBlock(w, DL_BlockData("*Paper_Space0", 0, 0.0, 0.0, 0.0));
    dxf.writeEndBlock(w, "*Paper_Space0");
    for (const Dimension& d : dimensions) dimension_block(dxf, w, d, text_height);
    w.sectionEnd();

    w.sectionEntities();
    polygon(dxf, w, o.outer);
    for (const auto& island : o.islands) polygon(dxf, w, island);
    // The plane between the guides, which t is measured to.
    const double s1 = 0.5 * o.height * mm_per_m;
    dxf.writeLine(w, DL_LineData(0.0, s1, 0.0, o.length * mm_per_m, s1, 0.0), on(dimension_layer, 256));
    for (const Dimension& d : dimensions) dimension_entity(w, d);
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
