/*
 * Turns an option text into a reference plane, words that plane for file comments, and moves the
 * phases of a point's 4 x 4 matrix to it. The parser reduces each length to metres, so the later
 * steps meet one unit. The matrix step then picks one of three routes: port ends are left to the
 * core, lossy guides use the gammas carried by the point, and otherwise a single TE10 factor
 * serves all sixteen entries.
 */
#include "coupler/output/reference_plane.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

#include "coupler/output/number_text.hpp"

namespace velmor::output {
namespace {

// At most 80 characters of the rejected text are quoted, with the ellipsis inside the quotes, so a
// very long argument cannot swamp the message.
core::Error plane_error(const std::string& item, std::string_view text) {
  core::Error e;
  e.code = core::ErrorCode::invalid_argument;
  e.item = item;
  const std::string shown(text.substr(0, 80));
  e.message = item + ": \"" + shown + (text.size() > 80 ? "...\"" : "\"") +
              " is not a reference plane: give ports, junctions or a finite distance with its unit (m, mm or um), "
              "e.g. 10mm";
  return e;
}

}  // namespace

core::Expected<ReferencePlane> reference_plane_named(std::string_view text, const std::string& item) {
  if (text == "ports") return ReferencePlane{ReferencePlane::Kind::ports, 0.0};
  if (text == "junctions") return ReferencePlane{ReferencePlane::Kind::junctions, 0.0};
  double value = 0.0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const auto [rest, ec] = std::from_chars(begin, end, value);
  // from_chars also accepts "inf" and "nan", hence the separate finiteness test; it skips no
  // leading blank and takes no plus sign, so " 10mm" and "+10mm" are refused here.
  if (ec != std::errc() || rest == begin || !std::isfinite(value)) return plane_error(item, text);
  // The whole remainder must equal a unit: "10 mm" leaves " mm" and a bare "0" leaves nothing, and
  // both are refused because scale stays 0.
  const std::string_view unit(rest, static_cast<std::size_t>(end - rest));
  double scale = 0.0;
  if (unit == "m") scale = 1.0;
  if (unit == "mm") scale = 1e-3;
  if (unit == "um") scale = 1e-6;
  if (scale == 0.0) return plane_error(item, text);
  return ReferencePlane{ReferencePlane::Kind::distance, value * scale};
}

std::string reference_plane_text(const ReferencePlane& plane) {
  switch (plane.kind) {
    case ReferencePlane::Kind::junctions:
      return "Phase reference: the outermost branch junctions at every port (--reference-plane junctions)";
    case ReferencePlane::Kind::distance:
      return "Phase reference: " + shortest(plane.distance_m) +
             " m outward from the outermost branch junctions at every port (--reference-plane " +
             shortest(plane.distance_m * 1e3) + "mm)";
    case ReferencePlane::Kind::ports:
      break;
  }
  return "Phase reference: the outer ends of the port sections, length l1 beyond the outermost junctions at every "
         "port (--reference-plane ports)";
}

// Needs a positive a_m. For a_m = 0.02 at 10 GHz, k is about 209.6 and kc about 157.1 rad/m, which
// gives beta of about 138.7 rad/m.
std::complex<double> phase_constant(const PortGuide& guide, double f_hz) {
  const double k = 2.0 * std::numbers::pi * f_hz / guide.c_m_per_s;
  const double kc = std::numbers::pi / guide.a_m;
  const double beta2 = k * k - kc * kc;
  return beta2 >= 0.0 ? std::complex<double>(std::sqrt(beta2), 0.0) : std::complex<double>(0.0, -std::sqrt(-beta2));
}

namespace {

// On lossy walls each side's port guide has its own gamma, and an entry crosses the stretches of
// its two ports: S_ij exp(-gamma_i d_i - gamma_j d_j), ports 1 and 2 on the port-1 side.
Matrix4 lossy_referred_matrix(const core::PointResult& p, const ReferencePlane& plane) {
  Matrix4 m = core::full_matrix(p);
  if (plane.kind == ReferencePlane::Kind::junctions) return m;
  const std::array<std::complex<double>, 2> side = {p.port_propagation[0] * plane.distance_m,
                                                    p.port_propagation[1] * plane.distance_m};
  for (std::size_t i = 0; i < 4; ++i) {
    // Integer division maps ports 1 and 2 to side 0 and ports 3 and 4 to side 1, so S12 takes side
    // 0 twice while S13 takes each side once.
    for (std::size_t j = 0; j < 4; ++j) m[i][j] *= std::exp(-side[i / 2] - side[j / 2]);
  }
  return m;
}

}  // namespace

Matrix4 referred_matrix(const core::PointResult& p, const ReferencePlane& plane, const PortGuide& guide) {
  if (plane.kind == ReferencePlane::Kind::ports) return core::full_matrix(core::at_port_ends(p));
  if (core::has_lossy_ports(p)) return lossy_referred_matrix(p, plane);
  Matrix4 m = core::full_matrix(p);
  // Every port is moved alike, so every entry crosses two port stretches: one in, one out.
  std::complex<double> turn(1.0, 0.0);
  switch (plane.kind) {
    case ReferencePlane::Kind::ports:
      break;  // above
    case ReferencePlane::Kind::distance:
      // With beta 138.7 rad/m and 10 mm outward, the turn is -2.77 rad, about -159 degrees. Below
      // cut-off the two factors of -j make the exponent real, so a positive distance shrinks the
      // entry.
      turn = std::exp(std::complex<double>(0.0, -2.0) * phase_constant(guide, p.f_hz) * plane.distance_m);
      break;
    case ReferencePlane::Kind::junctions:
      break;
  }
  for (auto& row : m) {
    for (auto& v : row) v *= turn;
  }
  return m;
}

}  // namespace velmor::output
