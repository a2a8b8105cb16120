#pragma once
// The S-parameter files of every command, over the engines' point results: a Touchstone 1.1 file
// of the whole 4 x 4 matrix and a CSV table of the parameters of port 1, both with the phase
// reference chosen and the per-point estimate of the error of |S|. Rows are formed in fixed
// storage, so a sweep may write them as its points arrive.

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "coupler/core/point_result.hpp"
#include "coupler/output/reference_plane.hpp"

namespace velmor::output {

enum class TouchstoneFormat {
  magnitude_angle,  // MA: magnitude, angle in degrees
  decibel_angle,    // DB: 20 log10 magnitude, angle in degrees
  real_imaginary,   // RI: real and imaginary parts
};

// "MA", "DB" or "RI" (any case); nothing for another text.
std::optional<TouchstoneFormat> touchstone_format_named(std::string_view name);
const char* touchstone_format_name(TouchstoneFormat format);

// Magnitude in dB shown for a magnitude of exactly zero, as the legacy dB records show it.
inline constexpr double ZERO_MAGNITUDE_DB = -999.9;

struct SParameterLayout {
  TouchstoneFormat format = TouchstoneFormat::magnitude_angle;
  ReferencePlane plane;
  PortGuide guide;  // needed for a plane at a distance
  // Numbers as 32-bit values (an engine that computes in single precision) or as doubles; each
  // printed in the shortest form that reads back as the same value.
  bool single_precision = false;
  // The frequencies are those of a 32-bit sweep, f1 + i * df in single precision (see grid_ghz).
  bool single_precision_grid = false;
  // The points carry an estimate of the error of |S| (a CSV column and a comment per frequency);
  // otherwise the column is left empty.
  bool estimates = true;
  // Lossy walls: the CSV adds the insertion loss -10 log10(|S13|^2 + |S14|^2) in dB and the
  // dissipated power 1 - sum |S1j|^2 as its last two columns.
  bool dissipation = false;
};

// 20 log10 |v|, ZERO_MAGNITUDE_DB for zero.
double decibels(double magnitude);
// arg v in degrees in (-180, 180].
double degrees(std::complex<double> v);

class TouchstoneWriter {
 public:
  TouchstoneWriter(std::ostream& out, const SParameterLayout& layout) : out_(out), layout_(layout) {}

  // The caller's comment lines (without the "! "), then the port numbering, the symmetry of the
  // rows, the phase reference, the normalisation, the format and the option line
  // "# GHZ S <format> R 50".
  void header(std::span<const std::string> comments);
  // The four rows of one frequency, after a comment with its estimated error (if the layout has
  // estimates) and the note, if any, as a comment line ("interpolated across the avoided band:").
  void point(const core::PointResult& p, std::string_view note = {});

 private:
  std::ostream& out_;
  SParameterLayout layout_;
};

inline constexpr const char* CSV_HEADER =
    "frequency_GHz,S11_dB,S12_dB,S13_dB,S14_dB,S11_deg,S12_deg,S13_deg,S14_deg,point,estimated_error\n";
inline constexpr const char* CSV_LOSS_COLUMNS = ",insertion_loss_dB,dissipated_power";

// A CSV file whose first line is its header: anything said about the run goes to the Touchstone
// file or the console, so csv readers take the file as it is.
class CsvWriter {
 public:
  CsvWriter(std::ostream& out, const SParameterLayout& layout) : out_(out), layout_(layout) {}
  void header();
  // One row; `kind` fills the point column ("computed", "interpolated", ...).
  void point(const core::PointResult& p, std::string_view kind);

 private:
  std::ostream& out_;
  SParameterLayout layout_;
};

}  // namespace velmor::output
