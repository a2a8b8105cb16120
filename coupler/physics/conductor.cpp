/*
 * Turns a described wall (metal, roughness, optional plating) into its complex surface impedance,
 * and that impedance into the loss of a guide mode. Names and plating text are resolved to numbers
 * first and failures come back as errors, whereas the numeric functions check almost nothing and
 * rely on check_wall_loss having passed. From there surface_impedance feeds lossy_beta_squared,
 * which adds the impedance times loss_weight to the lossless beta squared, and decaying_root picks
 * the wave. Impedances travel in exp(+j omega t) and are conjugated once, inside
 * lossy_beta_squared. Lengths are in metres inside and in millimetres in text.
 */
#include "coupler/physics/conductor.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "coupler/physics/guide_modes.hpp"

namespace velmor::physics {

namespace {

// Conductivities at 20 degC of the usual handbook tables (Pozar, Microwave Engineering, the
// table of conductivities of its appendix).
constexpr std::array<Metal, 5> known_metals{{
    {"aluminium", 3.816e7},
    {"brass", 2.564e7},
    {"copper", 5.813e7},
    {"gold", 4.098e7},
    {"silver", 6.173e7},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
  // of non-ASCII text can have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

core::Error invalid(const std::string& item, std::string message) {
  return core::Error{core::ErrorCode::invalid_argument, std::move(message), item, 0};
}

std::string known_names() {
  std::string names;
  for (const Metal& m : known_metals) names += (names.empty() ? "" : ", ") + std::string(m.name);
  return names;
}

}  // namespace

std::span<const Metal> metals() { return known_metals; }

core::Expected<double> metal_conductivity(std::string_view name, const std::string& item) {
  std::string wanted = lower(name);
  if (wanted == "aluminum") wanted = "aluminium";
  for (const Metal& m : known_metals) {
    if (wanted == m.name) return m.conductivity;
  }
  // The echoed name is cut to 40 bytes so that a long argument cannot swamp the message.
  return invalid(item, item + ": unknown metal \"" + std::string(name.substr(0, 40)) + "\": give one of " + known_names() +
                           ", or its conductivity with --conductivity");
}

core::Expected<core::Plating> parse_plating(std::string_view text, const std::string& item) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return invalid(item, item + " \"" + std::string(text.substr(0, 40)) +
                             "\": write METAL:THICKNESS with the thickness in mm, as gold:0.003");
  }
  const auto sigma = metal_conductivity(text.substr(0, colon), item);
  if (!sigma) return sigma.error();
  const std::string number(text.substr(colon + 1));
  char* end = nullptr;
  // strtod also accepts "inf" and "nan", so finiteness is tested separately below. For an empty
  // number it is not called and end stays null.
  const double mm = number.empty() ? 0.0 : std::strtod(number.c_str(), &end);
  // The whole text must be consumed: "0.003mm" stops at the "m" and is refused.
  if (number.empty() || end != number.c_str() + number.size()) {
    return invalid(item, item + ": the thickness \"" + number.substr(0, 40) + "\" is not a number (mm)");
  }
  if (!std::isfinite(mm) || !(mm > 0.0)) {
    return invalid(item, item + ": the thickness " + number.substr(0, 40) + " mm must be finite and positive");
  }
  core::Plating p;
  // Repeats the normalisation of metal_conductivity so that the stored name is the table's
  // spelling: "Aluminum:0.01" is kept as "aluminium".
  p.metal = lower(text.substr(0, colon));
  if (p.metal == "aluminum") p.metal = "aluminium";
  p.conductivity = *sigma;
  p.thickness_m = mm * 1e-3;
  return p;
}

core::Status check_wall_loss(const core::WallLoss& loss) {
  if (!std::isfinite(loss.conductivity) || !(loss.conductivity > 0.0)) {
    return invalid("--conductivity", "--conductivity: the walls' conductivity must be finite and positive (S/m)");
  }
  // Zero is allowed and means a smooth wall. The finiteness test also catches NaN, which would
  // pass the comparison with zero.
  if (!std::isfinite(loss.roughness_m) || loss.roughness_m < 0.0) {
    return invalid("--roughness", "--roughness: the rms roughness must be finite and not negative (mm)");
  }
  if (loss.plating) {
    if (!std::isfinite(loss.plating->conductivity) || !(loss.plating->conductivity > 0.0) ||
        !std::isfinite(loss.plating->thickness_m) || !(loss.plating->thickness_m > 0.0)) {
      return invalid("--plating", "--plating: the plating needs a known metal and a finite, positive thickness (mm)");
    }
  }
  return {};
}

std::string wall_loss_text(const core::WallLoss& loss) {
  const auto g = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v);
    return std::string(text);
  };
  // Without a metal name the text reads "walls of (5.813e+07 S/m)".
  std::string text = (loss.metal.empty() ? std::string("walls of ") : loss.metal + " ") + "(" + g(loss.conductivity) + " S/m)";
  if (loss.roughness_m > 0.0) {
    text += ", rms roughness " + g(loss.roughness_m * 1e3) + " mm (" +
            (loss.roughness_model == core::RoughnessModel::groiss ? "Groiss" : "Hammerstad") + ")";
  }
  if (loss.plating) text += ", plated with " + loss.plating->metal + " " + g(loss.plating->thickness_m * 1e3) + " mm thick";
  if (loss.perfect_faces) text += "; the faces across the line taken as perfect";
  return text;
}

double skin_depth(double f_hz, double conductivity, const Constants& k) {
  return std::sqrt(1.0 / (k.pi * f_hz * k.mu0 * conductivity));
}

double surface_resistance(double f_hz, double conductivity, const Constants& k) {
  return std::sqrt(k.pi * f_hz * k.mu0 / conductivity);
}

// Both models run from 1 for a smooth wall towards 2 for a very rough one. With delta = 2 rq,
// Groiss gives 1 + exp(-1) = 1.37; with delta = rq, Hammerstad gives about 1.61. The early return
// also keeps a zero rq out of the Groiss division.
double roughness_factor(core::RoughnessModel model, double delta, double rq) {
  if (!(rq > 0.0)) return 1.0;
  if (model == core::RoughnessModel::groiss) return 1.0 + std::exp(-std::pow(delta / (2.0 * rq), 1.6));
  const double ratio = rq / delta;
  return 1.0 + (2.0 / 3.14159265358979323846) * std::atan(1.4 * ratio * ratio);
}

std::complex<double> surface_impedance(double f_hz, const core::WallLoss& loss, const Constants& k) {
  using cd = std::complex<double>;
  const cd one_j{1.0, 1.0};
  const double base_rs = surface_resistance(f_hz, loss.conductivity, k);
  cd zs = one_j * base_rs;
  double surface_sigma = loss.conductivity;
  if (loss.plating) {
    const double s1 = loss.plating->conductivity;
    const cd z1 = one_j * surface_resistance(f_hz, s1, k);
    const cd z2 = zs;
    const cd th = std::tanh(one_j * (loss.plating->thickness_m / skin_depth(f_hz, s1, k)));
    // For a thick layer th tends to 1 and zs to z1, so the block no longer matters; for a
    // vanishing layer th tends to 0 and zs to z2. Gold 0.003 mm thick at 10 GHz is about 3.8 skin
    // depths, close to the first case.
    zs = z1 * (z2 + z1 * th) / (z1 + z2 * th);
    surface_sigma = s1;
  }
  return zs * roughness_factor(loss.roughness_model, skin_depth(f_hz, surface_sigma, k), loss.roughness_m);
}

double loss_weight(double f_hz, double a, double h, double nu, TopWall top, double beta2, const Constants& k) {
  const double omega = 2.0 * k.pi * f_hz;
  const double omega_mu = omega * k.mu0;
  const double kx = k.pi / a;
  // The uniform mode nu = 0 needs the separate branch below, since the general integral would be
  // 0/0 there; cos2 is then h and sin2 is 0.
  const double kappa = nu * k.pi / h;
  // Integrals over the height of cos^2 and sin^2 of the mode's height dependence.
  const double cos2 = kappa == 0.0 ? h : 0.5 * h + std::sin(2.0 * kappa * h) / (4.0 * kappa);
  const double sin2 = h - cos2;
  const double top_weight = top == TopWall::metal ? std::cos(kappa * h) * std::cos(kappa * h) : 0.0;
  // kappa^2 + beta^2 = k0^2 - (pi/a)^2: positive wherever the engine computes.
  const double transverse = kappa * kappa + beta2;
  // beta^2 times the wall integrals of |H|^2 (omega mu)^2: the side walls see H_y and H_z, the
  // broad walls H_x and H_z.
  const double side = 2.0 * kx * kx * (kappa * kappa * sin2 + beta2 * cos2);
  const double broad = (1.0 + top_weight) * 0.5 * a * (transverse * transverse + kx * kx * beta2);
  // For nu = 0 transverse equals beta2, which cancels and leaves (2 kx^2 h + a k0^2) / (omega_mu a
  // h), so the weight itself does not blow up near cut-off.
  return (side + broad) / (omega_mu * a * cos2 * transverse);
}

// Needs a positive beta squared: at cut-off the division fails, and below it the root is NaN.
double attenuation(double f_hz, double a, double h, double nu, TopWall top, double rs, const Constants& k) {
  const double beta2 = beta_squared(f_hz, a, h, nu, k);
  return rs * loss_weight(f_hz, a, h, nu, top, beta2, k) / std::sqrt(beta2);
}

std::complex<double> lossy_beta_squared(double f_hz, double a, double h, double nu, TopWall top,
                                        std::complex<double> zs_engineering, const Constants& k) {
  const double beta2 = beta_squared(f_hz, a, h, nu, k);
  // For a smooth wall Zs = Rs (1 + j) becomes Rs (1 - j), and times 2j this is 2 Rs (1 + j): the
  // walls raise both the real and the imaginary part of beta squared.
  const std::complex<double> zs = std::conj(zs_engineering);
  return beta2 + std::complex<double>(0.0, 2.0) * zs * loss_weight(f_hz, a, h, nu, top, beta2, k);
}

std::complex<double> decaying_root(std::complex<double> beta2) {
  const std::complex<double> root = std::sqrt(beta2);
  // The library root has a non-negative real part but may have either sign of imaginary part. For
  // -4 - 0.01j it is about 0.0025 - 2j, a growing wave, so it is negated.
  return root.imag() < 0.0 ? -root : root;
}

std::complex<double> fundamental_propagation(double f_hz, double a, double b, std::complex<double> zs_engineering,
                                             const Constants& k) {
  // exp(j beta z - j omega t) with beta = beta_r + j alpha is, conjugated, exp(-(alpha + j beta_r) z).
  const std::complex<double> beta =
      decaying_root(lossy_beta_squared(f_hz, a, b, 0.0, TopWall::metal, zs_engineering, k));
  // The parts swap places: the imaginary part of beta is the attenuation, not negative thanks to
  // decaying_root, and the real part is the phase constant.
  return {beta.imag(), beta.real()};
}

}  // namespace velmor::physics
