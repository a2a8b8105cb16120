#pragma once
// Small independent readers of what a run writes: the data records of the result files, the
// Touchstone file, the CSV file and the traces of the SVG plot.

#include <array>
#include <map>
#include <string>
#include <vector>

namespace velmor::testing {

// A printed number and half a unit of its last printed digit.
struct PrintedValue {
  double value = 0.0;
  double half_unit = 0.0;
};

// One data record: the four magnitudes (linear or dB), the phases of S13 and S14, f in GHz.
struct DataRecord {
  std::array<PrintedValue, 4> magnitudes;
  std::array<PrintedValue, 2> phases;
  PrintedValue f_ghz;
};

// The data records of "vlms.dat" or "vlms_db.dat" (the lines after the column header).
std::vector<DataRecord> read_data_records(const std::string& bytes);

struct Cartesian {
  double re = 0.0;
  double im = 0.0;
};

struct TouchstonePoint {
  double f_ghz = 0.0;
  std::array<std::array<Cartesian, 4>, 4> s{};         // s[row][column], as complex values
  std::array<std::array<std::string, 4>, 4> text{};    // each pair as written, for exact comparison
  bool marked_interpolated = false;                    // a comment line saying so came before it
};

struct TouchstoneFile {
  std::vector<std::string> header_comments;  // comment lines before the option line
  std::string option_line;
  std::vector<TouchstonePoint> points;
};

// Reads a 4-port Touchstone 1.1 file: comment lines, the option line (its format decides how
// the pairs are read), then per frequency four lines of 9, 8, 8 and 8 numbers. Throws
// std::runtime_error naming the line at fault when the layout is not that.
TouchstoneFile read_touchstone(const std::string& bytes);

struct CsvFile {
  std::string header;
  std::vector<std::vector<std::string>> rows;
};
CsvFile read_csv(const std::string& bytes);

// Vertices (x, y) of every trace of the plot, by the trace's data-trace name; a trace drawn as
// several polylines has their vertices in order.
std::map<std::string, std::vector<std::array<double, 2>>> plot_traces(const std::string& svg);

double modulus(const Cartesian& c);
double degrees(const Cartesian& c);
// The difference of two angles in degrees, reduced to (-180, 180].
double angle_difference(double a, double b);

}  // namespace velmor::testing
