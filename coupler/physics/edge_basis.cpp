#include "coupler/physics/edge_basis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace velmor::physics {

namespace {

constexpr double pi = 3.14159265358979323846;

// Above this argument Hankel's expansion with its first 18 terms is exact to rounding for the
// orders used here (below 2): the smallest term is far below 1e-17.
constexpr double hankel_limit = 40.0;

// Norm of C_m^(lambda) with its weight: pi 2^(1 - 2 lambda) Gamma(m + 2 lambda) / (m! (m + lambda) Gamma(lambda)^2).
double gegenbauer_norm(double lambda, int m) {
  return pi * std::pow(2.0, 1.0 - 2.0 * lambda) * std::exp(std::lgamma(m + 2.0 * lambda) - std::lgamma(m + 1.0)) /
         ((m + lambda) * std::tgamma(lambda) * std::tgamma(lambda));
}

// The constant of o(X) = c X^(-lambda) J_(2n+lambda)(X).
double overlap_constant(const ApertureFunction& f) {
  const int m = 2 * f.n;
  const double sign = f.n % 2 == 0 ? 1.0 : -1.0;
  return sign * pi * std::pow(2.0, -f.lambda) * std::exp(std::lgamma(m + 2.0 * f.lambda) - std::lgamma(m + 1.0)) /
         (std::tgamma(f.lambda) * std::sqrt(gegenbauer_norm(f.lambda, m)));
}

// P and Q of Hankel's expansion, J_mu(x) = sqrt(2 / (pi x)) (P cos chi - Q sin chi) with
// chi = x - mu pi / 2 - pi / 4: the terms a_k = prod_(i <= k) (4 mu^2 - (2i - 1)^2) / (k! (8x)^k)
// alternate between P and Q, and are summed until they no longer count.
void hankel_parts(double mu, double x, double& p, double& q) {
  const double m4 = 4.0 * mu * mu;
  p = 1.0;
  q = 0.0;
  double term = 1.0;
  for (int k = 1; k <= 18; ++k) {
    const double odd = 2.0 * k - 1.0;
    term *= (m4 - odd * odd) / (k * 8.0 * x);
    // k odd -> Q (signs +, -, ...), k even -> P (signs -, +, ...)
    const int half = k / 2;
    if (k % 2 == 1) {
      q += (half % 2 == 0 ? 1.0 : -1.0) * term;
    } else {
      p += (half % 2 == 1 ? -1.0 : 1.0) * term;
    }
    if (std::abs(term) < 1e-18) break;
  }
}

// J_mu(x) and J_(mu+1)(x): one sine and cosine serve both (chi falls by pi / 2 from one order to
// the next).
void bessel_pair(double mu, double x, double& j0, double& j1) {
  if (x < hankel_limit) {
    j0 = std::cyl_bessel_j(mu, x);
    j1 = std::cyl_bessel_j(mu + 1.0, x);
    return;
  }
  const double chi = x - (mu / 2.0 + 0.25) * pi;
  const double c = std::cos(chi), s = std::sin(chi);
  const double scale = std::sqrt(2.0 / (pi * x));
  double p, q;
  hankel_parts(mu, x, p, q);
  j0 = scale * (p * c - q * s);
  hankel_parts(mu + 1.0, x, p, q);
  j1 = scale * (p * s + q * c);  // cos(chi - pi/2) = sin chi, sin(chi - pi/2) = -cos chi
}

// Below this argument every order of a sequence (at most miller_orders of them) comes from
// Miller's backward recurrence: started far enough above both the argument and the highest order
// that the dominant solution's share, J_N / Y_N at the start, is below 1e-30 relative, and scaled
// by Neumann's sum (x/2)^mu = sum_k (mu + 2k) Gamma(mu + k) / k! J_(mu+2k)(x). Its start depends
// on the argument alone, so every order has the same value however many are asked for.
constexpr double miller_limit = 64.0;
constexpr std::size_t miller_orders = 64;

void miller_sequence(double mu, double x, std::span<double> out) {
  // J_N / Y_N falls as exp(-2 n (alpha - tanh alpha)) above the turning point (x = n sech alpha),
  // and as (x / 2)^(2n) / (n!)^2 far above it: 36 orders above the larger of x and the highest
  // order kept hold it below 1e-30 everywhere here.
  const int start = 2 * static_cast<int>(std::ceil((std::max(x, static_cast<double>(miller_orders)) + 36.0) / 2.0));
  std::array<double, 160> j{};
  const auto n = static_cast<std::size_t>(start);
  j[n + 1] = 0.0;
  j[n] = 1e-300;
  for (std::size_t k = n; k-- > 0;) {
    j[k] = (2.0 * (mu + static_cast<double>(k) + 1.0) / x) * j[k + 1] - j[k + 2];
    if (std::abs(j[k]) > 1e250) {  // far below the turning point the values grow by factorials
      for (std::size_t i = k; i <= n + 1; ++i) j[i] *= 1e-250;
    }
  }
  // Neumann's sum over the even orders, the weights (mu + 2k) Gamma(mu + k) / k! by their own
  // recurrence from Gamma(mu).
  double weight = std::tgamma(mu), sum = 0.0;
  for (std::size_t k = 0; 2 * k <= n; ++k) {
    sum += (mu + 2.0 * static_cast<double>(k)) * weight * j[2 * k];
    weight *= (mu + static_cast<double>(k)) / static_cast<double>(k + 1);
  }
  const double scale = std::pow(0.5 * x, mu) / sum;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = j[k] * scale;
}

}  // namespace

std::vector<ApertureFunction> aperture_functions(int per_family, int families) {
  static constexpr std::array<double, 3> lambdas{1.0 / 6.0, 5.0 / 6.0, 0.5};
  std::vector<ApertureFunction> out;
  for (int f = 0; f < families && f < 3; ++f) {
    for (int n = 0; n < per_family; ++n) out.push_back({lambdas[static_cast<std::size_t>(f)], n});
  }
  return out;
}

void bessel_sequence(double mu, double x, std::span<double> out) {
  const std::size_t count = out.size();
  if (count == 0) return;
  if (x < miller_limit && count <= miller_orders) {
    miller_sequence(mu, x, out);
    return;
  }
  double j0, j1;
  bessel_pair(mu, x, j0, j1);
  out[0] = j0;
  if (count == 1) return;
  out[1] = j1;
  for (std::size_t k = 2; k < count; ++k) {
    const double order = mu + static_cast<double>(k) - 1.0;  // J_(order+1) from J_order and J_(order-1)
    out[k] = order < x ? (2.0 * order / x) * out[k - 1] - out[k - 2] : std::cyl_bessel_j(order + 1.0, x);
  }
}

std::vector<double> overlap_constants(std::span<const ApertureFunction> functions) {
  std::vector<double> c;
  for (const ApertureFunction& f : functions) c.push_back(overlap_constant(f));
  return c;
}

void aperture_overlaps(std::span<const ApertureFunction> functions, std::span<const double> constants, double x,
                       std::span<double> out) {
  // One Bessel sequence serves each family, in whatever order its functions come (the tables
  // of a ladder keep them by degree, the rungs by family).
  static constexpr std::array<double, 3> lambdas{1.0 / 6.0, 5.0 / 6.0, 0.5};
  std::array<double, 64> j{};
  for (const double lambda : lambdas) {
    int top = -1;
    for (const ApertureFunction& f : functions) {
      if (f.lambda == lambda) top = std::max(top, f.n);
    }
    if (top < 0) continue;
    const std::size_t length = static_cast<std::size_t>(2 * top + 1);
    if (x > 0.0) {
      const bool sequence = length <= j.size();
      if (sequence) bessel_sequence(lambda, x, std::span<double>(j.data(), length));
      const double scale = std::pow(x, -lambda);
      for (std::size_t k = 0; k < functions.size(); ++k) {
        if (functions[k].lambda != lambda) continue;
        const auto order = static_cast<std::size_t>(2 * functions[k].n);
        const double bessel = sequence ? j[order] : std::cyl_bessel_j(static_cast<double>(order) + lambda, x);
        out[k] = constants[k] * scale * bessel;
      }
    } else {
      // X^(-lambda) J_(2n+lambda)(X) -> 1 / (2^lambda Gamma(1 + lambda)) for n = 0, else 0.
      for (std::size_t k = 0; k < functions.size(); ++k) {
        if (functions[k].lambda != lambda) continue;
        out[k] = functions[k].n == 0 ? constants[k] / (std::pow(2.0, lambda) * std::tgamma(1.0 + lambda)) : 0.0;
      }
    }
  }
}

void aperture_overlaps(std::span<const ApertureFunction> functions, double x, std::span<double> out) {
  aperture_overlaps(functions, overlap_constants(functions), x, out);
}

KummerSums kummer_sums(std::span<const ApertureFunction> functions, double r, double offset, int terms) {
  ApertureSeries series(r, offset, terms);
  series.extend(functions);
  return series.sums();
}

ApertureSeries::ApertureSeries(double r, double offset, int terms) : r_(r), offset_(offset), terms_(terms) {
}

void ApertureSeries::extend(std::span<const ApertureFunction> more) {
  if (more.empty()) return;
  const double r = r_, offset = offset_;
  const int terms = terms_;
  KummerSums& s = sums_;
  const std::size_t known = functions_.size();
  functions_.insert(functions_.end(), more.begin(), more.end());
  const std::span<const ApertureFunction> functions(functions_);
  const std::size_t k = functions.size();
  static constexpr std::array<double, 3> lambdas{1.0 / 6.0, 5.0 / 6.0, 0.5};
  auto family_of = [](const ApertureFunction& f) -> std::size_t {
    return f.lambda == lambdas[0] ? 0 : f.lambda == lambdas[1] ? 1 : 2;
  };
  // The overlaps of the new functions, row by row, from each family's Bessel orders, formed
  // once for the highest degree a series holds the first time the family is asked for (the same
  // sequence as aperture_overlaps forms, so the same values).
  const std::vector<double> constants = overlap_constants(functions);
  for (std::size_t i = known; i < k; ++i) overlaps_.emplace_back(rows());
  std::vector<double> one(1);
  std::array<double, 2 * stride> j{};
  for (std::size_t i = known; i < k; ++i) {
    const std::size_t family = family_of(functions[i]);
    if (!even_[family].empty()) continue;
    even_[family].assign(rows() * stride, 0.0);
    scale_[family].assign(rows(), 0.0);
    const double lambda = lambdas[family];
    for (std::size_t q = 0; q < rows(); ++q) {
      const double x = (static_cast<double>(q) + offset) * pi * r;
      if (!(x > 0.0)) continue;
      bessel_sequence(lambda, x, std::span<double>(j.data(), 2 * stride - 1));
      for (std::size_t n = 0; n < stride; ++n) even_[family][q * stride + n] = j[2 * n];
      scale_[family][q] = std::pow(x, -lambda);
    }
  }
  for (std::size_t q = 0; q < rows(); ++q) {
    const double x = (static_cast<double>(q) + offset) * pi * r;
    for (std::size_t i = known; i < k; ++i) {
      const ApertureFunction& f = functions[i];
      const std::size_t family = family_of(f);
      const auto degree = static_cast<std::size_t>(f.n);
      if (x > 0.0 && degree < stride) {
        overlaps_[i][q] = constants[i] * scale_[family][q] * even_[family][q * stride + degree];
      } else {
        aperture_overlaps(functions.subspan(i, 1), std::span<const double>(constants).subspan(i, 1), x, one);
        overlaps_[i][q] = one[0];
      }
    }
  }
  // The sums already known keep their place in the larger matrices.
  auto grown = [&](const std::vector<double>& old) {
    std::vector<double> m(k * k, 0.0);
    for (std::size_t a = 0; a < known; ++a) {
      for (std::size_t c = 0; c < known; ++c) m[a * k + c] = old[a * known + c];
    }
    return m;
  };
  s.first = grown(s.first);
  s.third = grown(s.third);
  // Each sum is formed with its pair in the order of the families, then of the degrees, however
  // the functions are listed, so that a sum does not depend on the order in which the functions
  // were added.
  auto before = [&](std::size_t x, std::size_t y) {
    const ApertureFunction &fx = functions[x], &fy = functions[y];
    return family_of(fx) != family_of(fy) ? family_of(fx) < family_of(fy) : fx.n < fy.n;
  };
  const int first = offset == 0.0 ? 1 : 0;
  std::vector<double> o(k);
  for (int m = first; m < first + terms; ++m) {
    const double nu = m + offset;
    const auto q = static_cast<std::size_t>(m);
    for (std::size_t i = 0; i < k; ++i) o[i] = overlaps_[i][q];
    const double w1 = 1.0 / (nu * pi), w3 = w1 * w1 * w1;
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t c = std::max(a, known); c < k; ++c) {
        const double product = o[a] * o[c];
        s.first[a * k + c] += w1 * product;
        s.third[a * k + c] += w3 * product;
      }
    }
  }
  // The rest of the series from Hankel's form J = sqrt(2 / (pi X)) (P cos chi - Q sin chi),
  // P = 1 - a2 / X^2, Q = a1 / X: the product o_a o_c is (c_a c_c / pi) X^(-e) times
  //   (P_a P_c + Q_a Q_c) cos D + (P_a Q_c - Q_a P_c) sin D            (D = chi_a - chi_c)
  //   + (P_a P_c - Q_a Q_c) cos T - (P_a Q_c + Q_a P_c) sin T          (T = chi_a + chi_c = 2X - psi)
  // (e = lambda_a + lambda_c + 1, psi = (mu_a + mu_c + 1) pi / 2, X = nu pi r), kept to 1/X^2
  // in the first line and to 1/X (1/X^2 where it does not oscillate) in the second. The first line does not oscillate with the mode
  // order and is summed by the midpoint form of Euler-Maclaurin; the second turns by 2 pi r per
  // mode and is summed by parts (sum_j g_j z^j = sum_k z^k Delta^k g_0 / (1 - z)^(k+1),
  // z = exp(2 pi i r), fast for the slowly varying g_j = nu^-s). Where the aperture spans the
  // whole guide (r = 1, integer orders) the second line does not oscillate either.
  const double nu1 = first + terms + offset;  // the first order not summed directly
  const bool whole = r == 1.0 && offset == 0.0;
  // Both tails depend on the pair through the exponent alone (and the turning one through a
  // phase), and the exponents take a few values (three sums of two families' lambdas, and their
  // steps of 1): each is formed once per exponent.
  struct Tails {
    double s_exp, smooth, pi_power;
    std::complex<double> turning;
  };
  std::vector<Tails> tails;
  auto tails_of = [&](double s_exp) -> const Tails& {
    for (const Tails& t : tails) {
      if (t.s_exp == s_exp) return t;
    }
    const double nu0 = nu1 - 0.5;
    const double smooth = std::pow(nu0, 1.0 - s_exp) / (s_exp - 1.0) + s_exp / 24.0 * std::pow(nu0, -s_exp - 1.0);
    // sum_(j >= 0) (nu1 + j)^-s z^j
    const std::complex<double> z = std::polar(1.0, 2.0 * pi * r);
    const std::complex<double> one_minus = 1.0 - z;
    std::array<double, 6> g{};
    for (std::size_t j = 0; j < g.size(); ++j) g[j] = std::pow(nu1 + static_cast<double>(j), -s_exp);
    std::complex<double> sum = 0.0, zk = 1.0, denominator = one_minus;
    for (std::size_t order = 0; order < g.size(); ++order) {
      sum += zk * g[0] / denominator;
      for (std::size_t j = 0; j + 1 < g.size() - order; ++j) g[j] = g[j + 1] - g[j];  // next difference
      zk *= z;
      denominator *= one_minus;
    }
    tails.push_back({s_exp, smooth, std::pow(pi, -s_exp), sum});
    return tails.back();
  };
  auto smooth_tail = [&](double s_exp) { return tails_of(s_exp).smooth; };
  auto turning_tail = [&](double s_exp, double psi) {
    // Re[exp(-i psi) sum_(j >= 0) (nu1 + j)^-s z^(nu1 + j)]
    return (std::polar(1.0, 2.0 * pi * r * nu1 - psi) * tails_of(s_exp).turning).real();
  };
  auto hankel_first = [](double mu) { return (4.0 * mu * mu - 1.0) / 8.0; };
  auto hankel_second = [](double mu) { return (4.0 * mu * mu - 1.0) * (4.0 * mu * mu - 9.0) / 128.0; };
  const double inv_x = 1.0 / (pi * r);  // 1/X = inv_x / nu
  for (std::size_t cc = known; cc < k; ++cc) {
    for (std::size_t aa = 0; aa <= cc; ++aa) {
      const std::size_t a = before(cc, aa) ? cc : aa, c = a == aa ? cc : aa;
      const double mu_a = 2.0 * functions[a].n + functions[a].lambda;
      const double mu_c = 2.0 * functions[c].n + functions[c].lambda;
      const double e = functions[a].lambda + functions[c].lambda + 1.0;
      const double psi = (mu_a + mu_c + 1.0) * pi / 2.0;
      const double d = (mu_c - mu_a) * pi / 2.0;
      const double a1a = hankel_first(mu_a), a1c = hankel_first(mu_c);
      const double second = a1a * a1c - hankel_second(mu_a) - hankel_second(mu_c);
      const double amplitude = constants[a] * constants[c] / pi * std::pow(r, -e);
      for (int which = 0; which < 2; ++which) {
        const double s_exp = (which == 0 ? 1.0 : 3.0) + e;
        double rest = std::cos(d) * (smooth_tail(s_exp) + second * inv_x * inv_x * smooth_tail(s_exp + 2.0)) +
                      std::sin(d) * (a1c - a1a) * inv_x * smooth_tail(s_exp + 1.0);
        if (whole) {
          const double other = hankel_second(mu_a) + hankel_second(mu_c) + a1a * a1c;
          rest += std::cos(psi) * (smooth_tail(s_exp) - other * inv_x * inv_x * smooth_tail(s_exp + 2.0)) +
                  std::sin(psi) * (a1a + a1c) * inv_x * smooth_tail(s_exp + 1.0);
        } else {
          rest += turning_tail(s_exp, psi) + (a1a + a1c) * inv_x * turning_tail(s_exp + 1.0, psi - pi / 2.0);
        }
        (which == 0 ? s.first : s.third)[aa * k + cc] += amplitude * tails_of(s_exp).pi_power * rest;
      }
      s.first[cc * k + aa] = s.first[aa * k + cc];
      s.third[cc * k + aa] = s.third[aa * k + cc];
    }
  }
}

}  // namespace velmor::physics
