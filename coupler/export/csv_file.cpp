/*
 * Writes the header and rows of the points table, building each row in a TextLine first and
 * sending it to the stream in one step.
 */
#include "coupler/export/csv_file.hpp"

#include "coupler/export/text_line.hpp"

namespace velmor::exports {

void write_csv_header(std::ostream& out) { out << CSV_HEADER; }

void write_csv_row(std::ostream& out, const ExportPoint& point) {
  TextLine l;
  l.number(point.f_ghz);
  for (float db : point.magnitudes_db) l.text(",").number(db);
  for (float phase : point.phases) l.text(",").number(phase);
  // Interpolated wins when both flags are set.
  l.text(point.interpolated ? ",interpolated\n" : point.not_lossless ? ",computed_not_lossless\n" : ",computed\n");
  l.write_to(out);
}

}  // namespace velmor::exports
