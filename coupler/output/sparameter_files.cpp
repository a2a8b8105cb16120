/*
 * Formats point results as Touchstone text and as CSV rows. Both writers first have the matrix
 * referred to the layout's plane, then build each data row in a fixed buffer and send it to the
 * stream in one write. The layout is copied into each writer and decides number precision, the
 * Touchstone value pair and the optional columns. A writer's header has to be called before its
 * first point, since point writes no heading itself.
 */
#include "coupler/output/sparameter_files.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "coupler/core/band.hpp"
#include "coupler/output/number_text.hpp"

namespace velmor::output {
namespace {

// One line in fixed storage.
class Line {
 public:
  // Characters beyond the buffer's 1024 are dropped, never written past its end.
  Line& text(std::string_view s) {
    for (char c : s) {
      if (length_ < chars_.size()) chars_[length_++] = c;
    }
    return *this;
  }
  // With single set, the value is narrowed before printing, so the float nearest 0.1 prints as
  // "0.1" and not with the extra digits its double form would show. If the text does not fit,
  // length_ stays as it was and the line holds no partial number.
  Line& number(double v, bool single) {
    char* begin = chars_.data() + length_;
    char* end = chars_.data() + chars_.size();
    const auto r = single ? std::to_chars(begin, end, static_cast<float>(v)) : std::to_chars(begin, end, v);
    if (r.ec == std::errc()) length_ = static_cast<std::size_t>(r.ptr - chars_.data());
    return *this;
  }
  // Two significant digits rounded up, so as never to understate the error: "3.2e-05".
  Line& estimate(double v) {
    char text[32];
    // Zero, negative and non-finite values have no usable logarithm, so they are printed directly.
    if (!(v > 0.0) || !std::isfinite(v)) {
      std::snprintf(text, sizeof text, "%.1e", v);
      return this->text(text);
    }
    int exponent = static_cast<int>(std::floor(std::log10(v)));
    // For 3.14e-05 the exponent is -5 and the quotient 31.4, which ceil lifts to 32, printed as
    // "3.2e-05". The factor just below one keeps a quotient such as 32.000000000000004, a rounding
    // residue, from becoming 33.
    double tenths = std::ceil(v / std::pow(10.0, exponent - 1) * (1.0 - 1e-12));
    // Rounding up can reach the next decade: 9.95e-05 gives 99.5, then 100, and is rewritten as
    // "1.0e-04".
    if (tenths >= 100.0) {
      tenths = 10.0;
      ++exponent;
    }
    std::snprintf(text, sizeof text, "%.1fe%c%02d", tenths / 10.0, exponent < 0 ? '-' : '+', std::abs(exponent));
    return this->text(text);
  }
  // The frequency in GHz as the sweep meant it.
  Line& frequency(double f_hz, const SParameterLayout& layout) {
    // On a double grid a plain division is enough; on a 32-bit grid the cast recovers the float
    // that grid_ghz needs to find its shortest decimal.
    if (!layout.single_precision_grid) return number(f_hz / core::hz_per_ghz, layout.single_precision);
    // Short enough to stay in the string's own storage: nothing allocated per row.
    return text(grid_ghz(static_cast<float>(f_hz)));
  }
  std::string_view view() const { return {chars_.data(), length_}; }
  void write_to(std::ostream& out) {
    text("\n");
    out.write(chars_.data(), static_cast<std::streamsize>(length_));
  }

 private:
  std::array<char, 1024> chars_;  // the first length_ are the line
  std::size_t length_ = 0;
};

void comment(std::ostream& out, std::string_view text) { Line().text("! ").text(text).write_to(out); }

const char* format_description(TouchstoneFormat format) {
  switch (format) {
    case TouchstoneFormat::decibel_angle:
      return "DB: 20 log10 of the magnitude (-999.9 stands for a magnitude of zero), angle in degrees";
    case TouchstoneFormat::real_imaginary:
      return "RI: real and imaginary parts";
    case TouchstoneFormat::magnitude_angle:
      break;
  }
  return "MA: magnitude, angle in degrees";
}

// Writes the two numbers with one blank between and none before, since point puts the separator in
// front of each pair.
void entry(Line& l, std::complex<double> v, const SParameterLayout& layout) {
  const bool single = layout.single_precision;
  switch (layout.format) {
    case TouchstoneFormat::magnitude_angle:
      l.number(std::abs(v), single).text(" ").number(degrees(v), single);
      return;
    case TouchstoneFormat::decibel_angle:
      l.number(decibels(std::abs(v)), single).text(" ").number(degrees(v), single);
      return;
    case TouchstoneFormat::real_imaginary:
      l.number(v.real(), single).text(" ").number(v.imag(), single);
      return;
  }
}

}  // namespace

std::optional<TouchstoneFormat> touchstone_format_named(std::string_view name) {
  // Checked first because the loop reads name[0] and name[1] without a further test.
  if (name.size() != 2) return std::nullopt;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const std::string_view names[] = {"MA", "DB", "RI"};
  // Runs parallel to names: the two arrays must keep the same order.
  const TouchstoneFormat formats[] = {TouchstoneFormat::magnitude_angle, TouchstoneFormat::decibel_angle,
                                      TouchstoneFormat::real_imaginary};
  for (std::size_t i = 0; i < 3; ++i) {
    if (upper(name[0]) == names[i][0] && upper(name[1]) == names[i][1]) return formats[i];
  }
  return std::nullopt;
}

const char* touchstone_format_name(TouchstoneFormat format) {
  switch (format) {
    case TouchstoneFormat::decibel_angle:
      return "DB";
    case TouchstoneFormat::real_imaginary:
      return "RI";
    case TouchstoneFormat::magnitude_angle:
      break;
  }
  return "MA";
}

// The test keeps log10(0), minus infinity, out of the files; a magnitude of 0.5 gives about -6.02.
double decibels(double magnitude) { return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : ZERO_MAGNITUDE_DB; }

double degrees(std::complex<double> v) {
  double d = std::arg(v) * 180.0 / std::numbers::pi;
  // arg returns -pi for a negative real part with an imaginary part of negative zero; adding 360
  // shows it as 180, so equal values do not print with opposite signs.
  if (d <= -180.0) d += 360.0;
  return d;
}

void TouchstoneWriter::header(std::span<const std::string> comments) {
  for (const std::string& c : comments) {
    Line l;
    l.text("! ");
    // Control characters would end the comment line early and make a data line of the rest.
    for (char ch : c) l.text(static_cast<unsigned char>(ch) < 0x20 ? std::string_view("?") : std::string_view(&ch, 1));
    l.write_to(out_);
  }
  comment(out_, "Ports: 1 input; 2 near end of the other guide (isolated); 3 far end of the same guide (through);");
  comment(out_, "  4 far end of the other guide (coupled)");
  comment(out_, "The coupler is reciprocal and symmetric about both of its planes: at every frequency the rows are");
  comment(out_, "  [S11 S12 S13 S14], [S12 S11 S14 S13], [S13 S14 S11 S12], [S14 S13 S12 S11]");
  comment(out_, reference_plane_text(layout_.plane));
  comment(out_, "  every parameter crosses the stretch between the junctions and the plane twice, one port in and one out");
  comment(out_, "Normalisation: amplitudes of the transverse electric field referred to the modal admittances of");
  comment(out_, "  the port guides, alike at all four ports; the R 50 of the option line is a placeholder that");
  comment(out_, "  the format requires, not an impedance these parameters are referred to");
  if (layout_.estimates) comment(out_, "Each frequency is preceded by the estimated error of its |S| (absolute)");
  Line f;
  f.text("! Format ").text(format_description(layout_.format)).write_to(out_);
  // The option line is written last, so the data rows from point follow it directly.
  Line option;
  option.text("# GHZ S ").text(touchstone_format_name(layout_.format)).text(" R 50").write_to(out_);
}

void TouchstoneWriter::point(const core::PointResult& p, std::string_view note) {
  if (layout_.estimates) {
    Line e;
    e.text("! estimated error of |S| at ").frequency(p.f_hz, layout_).text(" GHz: ").estimate(p.estimated_error);
    e.write_to(out_);
  }
  if (!note.empty()) comment(out_, note);
  const Matrix4 m = referred_matrix(p, layout_.plane, layout_.guide);
  // The matrix holds six distinct values (S11 S12 S13 S14 S33 S34): each is formed once.
  constexpr std::size_t DISTINCT[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 4, 5}, {3, 2, 5, 4}};
  // S33 and S34 have slots of their own because lossy port guides can differ between the two
  // sides. As an example, S43 is row 3, column 2 of the table, slot 5, and so is read from
  // m[2][3].
  const std::complex<double> values[6] = {m[0][0], m[0][1], m[0][2], m[0][3], m[2][2], m[2][3]};
  Line pairs[6];
  // Each pair is turned into text once and then copied into the sixteen places of the matrix,
  // which also makes equal entries print identically.
  for (std::size_t k = 0; k < 6; ++k) entry(pairs[k], values[k], layout_);
  for (std::size_t row = 0; row < 4; ++row) {
    Line l;
    // Only the first of the four rows carries the frequency; the other three start with a blank
    // and belong to the same point.
    if (row == 0) {
      l.frequency(p.f_hz, layout_);
    } else {
      l.text(" ");
    }
    for (std::size_t column = 0; column < 4; ++column) l.text(" ").text(pairs[DISTINCT[row][column]].view());
    l.write_to(out_);
  }
}

void CsvWriter::header() {
  if (!layout_.dissipation) {
    out_ << CSV_HEADER;
    return;
  }
  const std::string_view plain(CSV_HEADER);
  // The last character of CSV_HEADER is its line break, cut off here so that the loss columns
  // continue the same line.
  out_ << plain.substr(0, plain.size() - 1) << CSV_LOSS_COLUMNS << '\n';
}

// The order of the fields has to match CSV_HEADER and CSV_LOSS_COLUMNS. Only the first matrix row,
// the parameters of port 1, is used.
void CsvWriter::point(const core::PointResult& p, std::string_view kind) {
  const Matrix4 m = referred_matrix(p, layout_.plane, layout_.guide);
  const bool single = layout_.single_precision;
  Line l;
  l.frequency(p.f_hz, layout_);
  for (std::size_t k = 0; k < 4; ++k) l.text(",").number(decibels(std::abs(m[0][k])), single);
  for (std::size_t k = 0; k < 4; ++k) l.text(",").number(degrees(m[0][k]), single);
  // The kind goes in without quoting, so it must hold no comma or line break. The comma after it
  // is written even when no estimate follows, which leaves an empty cell and keeps the column
  // count.
  l.text(",").text(kind).text(",");
  if (layout_.estimates) l.number(p.estimated_error, false);
  if (layout_.dissipation) {
    // The powers of the same S-matrix: on lossy walls they include the stretches of port guide
    // between the junctions and the plane.
    const double through = std::norm(m[0][2]) + std::norm(m[0][3]);
    l.text(",");
    // With |S13|^2 = |S14|^2 = 0.48, through is 0.96 and the loss about 0.18 dB. A point that was
    // not computed leaves this cell and the next empty, while their commas are still written.
    if (p.computed) l.number(-10.0 * std::log10(through), false);
    l.text(",");
    const double carried = std::norm(m[0][0]) + std::norm(m[0][1]) + through;
    // If S11 and S12 carry 0.01 together in that example, carried is 0.97 and 0.03 is dissipated.
    if (p.computed) l.number(1.0 - carried, false);
  }
  l.write_to(out_);
}

}  // namespace velmor::output
