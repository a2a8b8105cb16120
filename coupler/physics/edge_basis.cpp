#include "coupler/physics/edge_basis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace velmor::physics {

namespace {

constexpr double pi = 3.14159265358979323846;

// Above this argument Hankel's expansion with its first 18 terms is exact to rounding for the
// orders used here (below 2): the eighteenth term is below 4e-19.
constexpr double hankel_limit = 32.0;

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
  const double inverse_8x = 1.0 / (8.0 * x);
  static constexpr std::array<double, 19> inverse_k{0.0,        1.0,        1.0 / 2.0,  1.0 / 3.0,  1.0 / 4.0,
                                                    1.0 / 5.0,  1.0 / 6.0,  1.0 / 7.0,  1.0 / 8.0,  1.0 / 9.0,
                                                    1.0 / 10.0, 1.0 / 11.0, 1.0 / 12.0, 1.0 / 13.0, 1.0 / 14.0,
                                                    1.0 / 15.0, 1.0 / 16.0, 1.0 / 17.0, 1.0 / 18.0};
  for (int k = 1; k <= 18; ++k) {
    const double odd = 2.0 * k - 1.0;
    term *= (m4 - odd * odd) * inverse_8x * inverse_k[static_cast<std::size_t>(k)];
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
constexpr double miller_limit = 32.0;
constexpr std::size_t miller_orders = 32;

// Where the tail of a closed-form sum starts (ApertureSeries::first_tail_mode).
constexpr double hankel_start = 128.0;
constexpr double turning_start = 128.0;

// J_(mu+k)(x) from the two orders below it: the upward recurrence, where it is stable (order below
// x), the library's function beyond.
inline double upward_order(double mu, std::size_t k, double x, double two_over_x, double below, double second) {
  const double order = mu + static_cast<double>(k) - 1.0;
  return order < x ? (order * two_over_x) * below - second : std::cyl_bessel_j(order + 1.0, x);
}

// What Miller's recurrence and Neumann's sum take from the order alone, for the starts met below
// miller_limit: the factors 2 (mu + k + 1) of the recurrence and the weights
// (mu + 2k) Gamma(mu + k) / k! of the sum (their own recurrence from Gamma(mu)). Formed once per
// order for every argument of a series, with the arithmetic a single sequence does.
struct MillerOrder {
  static constexpr std::size_t most = 2 * ((miller_orders + 36 + 1) / 2);  // the start for x below 32
  double mu;
  std::array<double, most> factor;
  std::array<double, most / 2 + 1> weight;
  explicit MillerOrder(double order) : mu(order) {
    for (std::size_t k = 0; k < most; ++k) factor[k] = 2.0 * (mu + static_cast<double>(k) + 1.0);
    double w = std::tgamma(mu);
    for (std::size_t k = 0; k < weight.size(); ++k) {
      weight[k] = (mu + 2.0 * static_cast<double>(k)) * w;
      w *= (mu + static_cast<double>(k)) / static_cast<double>(k + 1);
    }
  }
};

void miller_sequence(const MillerOrder& order, double x, std::span<double> out) {
  // J_N / Y_N falls as exp(-2 n (alpha - tanh alpha)) above the turning point (x = n sech alpha),
  // and as (x / 2)^(2n) / (n!)^2 far above it: 36 orders above the larger of x and the highest
  // order kept hold it below 1e-30 everywhere here.
  const double mu = order.mu;
  const int start = 2 * static_cast<int>(std::ceil((std::max(x, static_cast<double>(miller_orders)) + 36.0) / 2.0));
  std::array<double, 160> j;  // every entry read is written first
  const auto n = static_cast<std::size_t>(start);
  const bool tabled = n <= MillerOrder::most;
  j[n + 1] = 0.0;
  j[n] = 1e-300;
  for (std::size_t k = n; k-- > 0;) {
    const double factor = tabled ? order.factor[k] : 2.0 * (mu + static_cast<double>(k) + 1.0);
    j[k] = (factor / x) * j[k + 1] - j[k + 2];
    if (std::abs(j[k]) > 1e250) {  // far below the turning point the values grow by factorials
      for (std::size_t i = k; i <= n + 1; ++i) j[i] *= 1e-250;
    }
  }
  // Neumann's sum over the even orders.
  double sum = 0.0;
  if (tabled) {
    for (std::size_t k = 0; 2 * k <= n; ++k) sum += order.weight[k] * j[2 * k];
  } else {
    double weight = std::tgamma(mu);
    for (std::size_t k = 0; 2 * k <= n; ++k) {
      sum += (mu + 2.0 * static_cast<double>(k)) * weight * j[2 * k];
      weight *= (mu + static_cast<double>(k)) / static_cast<double>(k + 1);
    }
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

namespace {

// The sequence from x = miller_limit on: the two lowest orders by Hankel's expansion, the rest by
// the upward recurrence.
void upward_sequence(double mu, double x, std::span<double> out) {
  const std::size_t count = out.size();
  double j0, j1;
  bessel_pair(mu, x, j0, j1);
  out[0] = j0;
  if (count == 1) return;
  out[1] = j1;
  const double two_over_x = 2.0 / x;
  for (std::size_t k = 2; k < count; ++k) out[k] = upward_order(mu, k, x, two_over_x, out[k - 1], out[k - 2]);
}

// bessel_sequence with the order's Miller tables formed already (one for every argument).
void bessel_sequence(const MillerOrder& order, double x, std::span<double> out) {
  if (out.empty()) return;
  if (x < miller_limit && out.size() <= miller_orders) {
    miller_sequence(order, x, out);
  } else {
    upward_sequence(order.mu, x, out);
  }
}

}  // namespace

void bessel_sequence(double mu, double x, std::span<double> out) {
  if (out.empty()) return;
  if (x < miller_limit && out.size() <= miller_orders) {
    miller_sequence(MillerOrder(mu), x, out);
  } else {
    upward_sequence(mu, x, out);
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

namespace {

// Hankel's coefficients a_k(mu) = prod_(i <= k) (4 mu^2 - (2i - 1)^2) / (k! 8^k), k = 0 ... count - 1.
void hankel_coefficients(double mu, std::span<double> out) {
  const double m4 = 4.0 * mu * mu;
  double term = 1.0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) {
      const double odd = 2.0 * static_cast<double>(k) - 1.0;
      term *= (m4 - odd * odd) / (static_cast<double>(k) * 8.0);
    }
    out[k] = term;
  }
}

// Bernoulli numbers B_2 ... B_16, for Euler-Maclaurin.
constexpr std::array<double, 8> bernoulli{1.0 / 6.0,  -1.0 / 30.0,     1.0 / 42.0, -1.0 / 30.0,
                                           5.0 / 66.0, -691.0 / 2730.0, 7.0 / 6.0,  -3617.0 / 510.0};

// sum_(j >= 0) (nu1 + j)^-s, s > 1, by Euler-Maclaurin at nu1 (its remainder, for this completely
// monotone summand, below the first term left out; with nu1 >= 20 and the exponents here the
// eighth is below 1e-17 of the sum).
// power_s is nu1^-s.
double hurwitz_tail(double s, double nu1, double power_s) {
  const double base = power_s;
  double sum = nu1 * base / (s - 1.0) + 0.5 * base;
  double rising = s, power = base / nu1, factorial = 2.0;  // s^(2i-1 rising), nu1^(-s-2i+1), (2i)!
  for (std::size_t i = 0; i < bernoulli.size(); ++i) {
    const double term = bernoulli[i] / factorial * rising * power;
    sum += term;
    if (std::abs(term) < 1e-18 * std::abs(sum)) break;
    const double m = 2.0 * static_cast<double>(i) + 1.0;  // the next two factors of the rising power
    rising *= (s + m) * (s + m + 1.0);
    power /= nu1 * nu1;
    factorial *= (m + 2.0) * (m + 3.0);
  }
  return sum;
}

// sum_(j >= 0) (nu1 + j)^-s z^j, z = exp(i theta) away from 1, by Watson's lemma on
// int t^(s-1) exp(-nu1 t) / (1 - z exp(-t)) dt / Gamma(s): the coefficients b_m of
// 1 / (1 - z exp(-t)) = sum b_m t^m (radius the distance d of the nearest pole, |theta| mod 2 pi)
// against Gamma(s + m) / (Gamma(s) nu1^(s + m)). The terms fall by about (s + m) / (d nu1), and the
// series is summed until they no longer count.
constexpr std::size_t watson_terms = 48;
std::array<std::complex<double>, watson_terms> watson_coefficients(std::complex<double> z) {
  std::array<std::complex<double>, watson_terms> b{};
  std::array<double, watson_terms> wn{};  // (-1)^n / n!, so that w_n = -z wn[n]
  double inverse_factorial = 1.0;
  for (std::size_t n = 1; n < watson_terms; ++n) {
    inverse_factorial /= static_cast<double>(n);
    wn[n] = (n % 2 == 0 ? 1.0 : -1.0) * inverse_factorial;
  }
  const std::complex<double> w0 = 1.0 - z;
  b[0] = 1.0 / w0;
  for (std::size_t m = 1; m < watson_terms; ++m) {
    std::complex<double> acc = 0.0;
    for (std::size_t n = 1; n <= m; ++n) acc += wn[n] * b[m - n];
    b[m] = z * acc / w0;  // b_m = -(1 / w0) sum_n w_n b_(m-n), w_n = -z (-1)^n / n!
  }
  return b;
}

std::complex<double> turning_sum(double s, double nu1, double power_s, std::span<const std::complex<double>> b) {
  double scale = power_s;  // s^(m rising) / nu1^(s + m)
  const double inverse = 1.0 / nu1;
  std::complex<double> sum = b[0] * scale;
  for (std::size_t m = 1; m < b.size(); ++m) {
    scale *= (s + static_cast<double>(m) - 1.0) * inverse;
    const std::complex<double> term = b[m] * scale;
    sum += term;
    if (std::abs(term.real()) + std::abs(term.imag()) < 1e-18 * (std::abs(sum.real()) + std::abs(sum.imag()))) break;
  }
  return sum;
}

}  // namespace

int ApertureSeries::first_tail_mode(int degree) const {
  if (terms_ > 0) return (offset_ == 0.0 ? 1 : 0) + terms_;
  // Hankel's expansion of J_mu(X) is used beyond X = max(128, mu^2) (its k-th term is below
  // (mu^2 / 2X)^k / k!, at most 2^-k / k!), and the turning sums beyond a distance of 128 from
  // the nearest pole of their kernel, (d nu >= 128, d = 2 pi dist(r, integers)).
  const double mu = 2.0 * degree + 5.0 / 6.0;
  const double x1 = std::max(hankel_start, mu * mu);
  double nu1 = x1 / (pi * r_);
  const double turn = 2.0 * pi * std::abs(r_ - std::round(r_));
  if (turn > 0.0) nu1 = std::max(nu1, turning_start / turn);
  const int first = offset_ == 0.0 ? 1 : 0;
  return std::max(first + 8, static_cast<int>(std::ceil(nu1 - offset_)));
}

void ApertureSeries::extend(std::span<const ApertureFunction> more) {
  if (more.empty()) return;
  const double r = r_, offset = offset_;
  KummerSums& s = sums_;
  const std::size_t known = functions_.size();
  functions_.insert(functions_.end(), more.begin(), more.end());
  const std::span<const ApertureFunction> functions(functions_);
  const std::size_t k = functions.size();
  static constexpr std::array<double, 3> lambdas{1.0 / 6.0, 5.0 / 6.0, 0.5};
  auto family_of = [](const ApertureFunction& f) -> std::size_t {
    return f.lambda == lambdas[0] ? 0 : f.lambda == lambdas[1] ? 1 : 2;
  };
  // Each pair is summed directly up to the first mode of its tail, which its higher degree sets;
  // the overlaps are kept for every mode below the furthest of them.
  int top_degree = 0;
  for (const ApertureFunction& f : functions) top_degree = std::max(top_degree, f.n);
  const std::size_t old_rows = rows_;
  rows_ = std::max(rows_, static_cast<std::size_t>(first_tail_mode(top_degree)) + 1);
  // The Bessel orders of every family, row by row: the rows met before go on to the orders the
  // new functions need, new rows are formed whole (the same values either way).
  // The constants of the functions known are kept; only the new ones are formed.
  const std::vector<double> more_constants = overlap_constants(more);
  constants_.insert(constants_.end(), more_constants.begin(), more_constants.end());
  const std::vector<double>& constants = constants_;
  std::array<double, 2 * stride> j{};
  std::array<std::size_t, 3> length{};
  for (const ApertureFunction& f : functions) {
    const std::size_t family = family_of(f);
    length[family] = std::max(length[family], std::min(2 * stride - 1, static_cast<std::size_t>(2 * f.n + 1)));
  }
  for (std::size_t family = 0; family < 3; ++family) {
    if (length[family] == 0) continue;
    const std::size_t formed = formed_[family];
    const std::size_t wanted = std::max<std::size_t>(2, length[family]);
    if (wanted <= formed && rows_ == old_rows) continue;
    even_[family].resize(rows_ * stride, 0.0);
    last_[family].resize(rows_ * 2, 0.0);
    scale_[family].resize(rows_, 0.0);
    const double lambda = lambdas[family];
    const MillerOrder order(lambda);
    for (std::size_t q = 0; q < rows_; ++q) {
      const double x = (static_cast<double>(q) + offset) * pi * r;
      if (!(x > 0.0)) continue;
      double* even = even_[family].data() + q * stride;
      double* last = last_[family].data() + 2 * q;
      const std::size_t target = std::max(wanted, formed);
      if (formed == 0 || q >= old_rows) {
        scale_[family][q] = std::pow(x, -lambda);
        // Miller's recurrence forms every order at once; the upward one only those asked for,
        // and goes on from its last two when more are.
        const std::size_t count = x < miller_limit ? 2 * stride - 1 : target;
        bessel_sequence(order, x, std::span<double>(j.data(), count));
        for (std::size_t m = 0; m < count; m += 2) even[m / 2] = j[m];
        last[0] = j[count - 2];
        last[1] = j[count - 1];
      } else if (!(x < miller_limit) && target > formed) {
        double below2 = last[0], below = last[1];
        const double two_over_x = 2.0 / x;
        for (std::size_t m = formed; m < target; ++m) {
          const double next = upward_order(lambda, m, x, two_over_x, below, below2);
          if (m % 2 == 0) even[m / 2] = next;
          below2 = below;
          below = next;
        }
        last[0] = below2;
        last[1] = below;
      }
    }
    formed_[family] = std::max(wanted, formed);
  }
  overlaps_.resize(k);
  std::vector<double> one(1);
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t from = i < known ? old_rows : 0;
    overlaps_[i].resize(rows_);
    const ApertureFunction& f = functions[i];
    const std::size_t family = family_of(f);
    const auto degree = static_cast<std::size_t>(f.n);
    for (std::size_t q = from; q < rows_; ++q) {
      const double x = (static_cast<double>(q) + offset) * pi * r;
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
  // A pair's first tail mode depends on its higher degree alone.
  std::vector<int> cut_of_degree(static_cast<std::size_t>(top_degree) + 1);
  for (int degree = 0; degree <= top_degree; ++degree) cut_of_degree[static_cast<std::size_t>(degree)] = first_tail_mode(degree);
  std::vector<int> cut(k * k);
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t c = 0; c < k; ++c) cut[a * k + c] = cut_of_degree[static_cast<std::size_t>(std::max(functions[a].n, functions[c].n))];
  }
  const int last_direct = cut_of_degree[static_cast<std::size_t>(top_degree)];
  // The direct part of each new pair's series, mode by mode from the first; four pairs of one
  // function at a time, so that their eight running sums do not wait on one another.
  std::vector<double> w1(static_cast<std::size_t>(std::max(last_direct, 0))), w3(w1.size());
  for (int m = first; m < last_direct; ++m) {
    const double nu = m + offset;
    const auto q = static_cast<std::size_t>(m);
    w1[q] = 1.0 / (nu * pi);
    w3[q] = w1[q] * w1[q] * w1[q];
  }
  for (std::size_t a = 0; a < k; ++a) {
    const double* oa = overlaps_[a].data();
    std::size_t c = std::max(a, known);
    for (; c + 4 <= k; c += 4) {
      const double* oc[4] = {overlaps_[c].data(), overlaps_[c + 1].data(), overlaps_[c + 2].data(), overlaps_[c + 3].data()};
      int end[4];
      double f[4], t[4];
      for (std::size_t i = 0; i < 4; ++i) {
        end[i] = cut[a * k + c + i];
        f[i] = s.first[a * k + c + i];
        t[i] = s.third[a * k + c + i];
      }
      const int common = std::min(std::min(end[0], end[1]), std::min(end[2], end[3]));
      int m = first;
      for (; m < common; ++m) {
        const auto q = static_cast<std::size_t>(m);
        for (std::size_t i = 0; i < 4; ++i) {
          const double product = oa[q] * oc[i][q];
          f[i] += w1[q] * product;
          t[i] += w3[q] * product;
        }
      }
      for (std::size_t i = 0; i < 4; ++i) {
        for (int later = m; later < end[i]; ++later) {
          const auto q = static_cast<std::size_t>(later);
          const double product = oa[q] * oc[i][q];
          f[i] += w1[q] * product;
          t[i] += w3[q] * product;
        }
        s.first[a * k + c + i] = f[i];
        s.third[a * k + c + i] = t[i];
      }
    }
    for (; c < k; ++c) {
      const double* ob = overlaps_[c].data();
      double f = s.first[a * k + c], t = s.third[a * k + c];
      for (int m = first; m < cut[a * k + c]; ++m) {
        const auto q = static_cast<std::size_t>(m);
        const double product = oa[q] * ob[q];
        f += w1[q] * product;
        t += w3[q] * product;
      }
      s.first[a * k + c] = f;
      s.third[a * k + c] = t;
    }
  }
  // The rest of each series from Hankel's expansion J_mu(X) = sqrt(2 / (pi X)) Re[H_mu(X) e^(i chi)],
  // H_mu = P + i Q = sum_k i^k a_k(mu) X^-k, chi = X - mu pi / 2 - pi / 4. The product of two
  // overlaps is (c_a c_c / pi) X^(-e) Re[H_a conj(H_c) e^(i D) + H_a H_c e^(i (2X - psi))]
  // (e = lambda_a + lambda_c + 1, D = (mu_c - mu_a) pi / 2, psi = (mu_a + mu_c + 1) pi / 2): per
  // power X^-k, a sum of nu^-(p + e + k) that does not oscillate (Euler-Maclaurin) and one that
  // turns by 2 pi r per mode (Watson's lemma), both in closed form. The expansion is kept to the
  // power where both functions' terms, at the first mode of the tail, are below 1e-17.
  const bool whole = r == 1.0;  // then exp(2 i pi r nu) = exp(2 i pi offset) for every mode
  const std::complex<double> z = std::polar(1.0, 2.0 * pi * r);
  if (!whole && watson_.empty()) {
    const auto b = watson_coefficients(z);
    watson_.assign(b.begin(), b.end());
  }
  // The tails of one first mode and exponent 1 + e, for the powers X^0 ... X^-(orders - 1) (those of
  // 3 + e are the same from the third on).
  auto tails_of = [&](int cut_mode, double base, std::size_t orders) -> const std::vector<Tail>& {
    std::vector<Tail>& t = tails_[std::make_pair(cut_mode, base)];
    if (t.size() >= orders) return t;
    const double nu1 = cut_mode + offset;
    const std::complex<double> start = std::polar(1.0, 2.0 * pi * r * nu1);
    // nu1^-s from one power, nu1^-base, and its steps of 1 / nu1 (the same for every order
    // however many are formed at once).
    const double first_power = std::pow(nu1, -base), inverse = 1.0 / nu1;
    double power_s = first_power;
    for (std::size_t order = 0; order < t.size(); ++order) power_s *= inverse;
    for (std::size_t order = t.size(); order < orders; ++order) {
      const double s_exp = base + static_cast<double>(order);
      const double smooth = hurwitz_tail(s_exp, nu1, power_s);
      const std::complex<double> turning = whole ? start * smooth : start * turning_sum(s_exp, nu1, power_s, watson_);
      t.push_back({smooth, turning});
      power_s *= inverse;
    }
    return t;
  };
  // (pi r)^-e per pair of families (e depends on them alone) and pi^-p, formed once.
  const std::array<double, 2> pi_power{std::pow(pi, -1.0), std::pow(pi, -3.0)};
  std::array<double, 9> x_scales{};
  std::array<bool, 9> x_scaled{};
  auto x_scale = [&](std::size_t fa, std::size_t fc, double e) {
    const std::size_t at = 3 * fa + fc;
    if (!x_scaled[at]) {
      x_scales[at] = std::pow(pi * r, -e);
      x_scaled[at] = true;
    }
    return x_scales[at];
  };
  // Per pair, the coefficients of its first `orders` powers (only those are read).
  std::array<double, most> same, other;
  std::array<std::complex<double>, most> turn;
  hankel_.resize(k);
  for (std::size_t i = known; i < k; ++i) hankel_coefficients(2.0 * functions[i].n + functions[i].lambda, hankel_[i]);
  for (std::size_t cc = known; cc < k; ++cc) {
    for (std::size_t aa = 0; aa <= cc; ++aa) {
      const std::size_t a = before(cc, aa) ? cc : aa, c = a == aa ? cc : aa;
      const double nu1 = cut[a * k + c] + offset;
      const double x1 = nu1 * pi * r;
      const double mu_a = 2.0 * functions[a].n + functions[a].lambda;
      const double mu_c = 2.0 * functions[c].n + functions[c].lambda;
      const std::array<double, most>& ha = hankel_[a];
      const std::array<double, most>& hc = hankel_[c];
      std::size_t orders = 1;
      const double inverse_x1 = 1.0 / x1;
      for (double power = inverse_x1; orders < most; ++orders, power *= inverse_x1) {
        if (std::max(std::abs(ha[orders]), std::abs(hc[orders])) * power < 1e-17) break;
      }
      const double e = functions[a].lambda + functions[c].lambda + 1.0;
      const double psi = (mu_a + mu_c + 1.0) * pi / 2.0;
      const double d = (mu_c - mu_a) * pi / 2.0;
      const std::complex<double> along = std::polar(1.0, d), across = std::polar(1.0, -psi);
      const double amplitude = constants[a] * constants[c] / pi * x_scale(family_of(functions[a]), family_of(functions[c]), e);
      static constexpr std::array<std::complex<double>, 4> i_power{std::complex<double>(1.0, 0.0), std::complex<double>(0.0, 1.0),
                                                                    std::complex<double>(-1.0, 0.0), std::complex<double>(0.0, -1.0)};
      // The phases i^order e^(iD) (its real part) and i^order e^(-i psi) take four values per
      // pair; formed once, and as the real products they are (a complex product through memory
      // stalls the loop below on every order).
      std::array<double, 4> along_real;
      std::array<std::complex<double>, 4> across_turned;
      for (std::size_t p = 0; p < 4; ++p) {
        const std::complex<double> phase = i_power[p];
        along_real[p] = phase.real() * along.real() - phase.imag() * along.imag();
        across_turned[p] = {phase.real() * across.real() - phase.imag() * across.imag(),
                            phase.real() * across.imag() + phase.imag() * across.real()};
      }
      // The coefficients of X^-order in H_a conj(H_c) and H_a H_c, with the phases of the two sums:
      // H_a conj(H_c) carries i^i (-i)^(order - i) = i^order (-1)^(order - i), H_a H_c i^order.
      for (std::size_t order = 0; order < orders; ++order) {
        double sum_same = 0.0, sum_other = 0.0;
        for (std::size_t i = 0; i <= order; ++i) {
          const double product = ha[i] * hc[order - i];
          sum_same += (order - i) % 2 == 0 ? product : -product;
          sum_other += product;
        }
        same[order] = along_real[order % 4] * sum_same;
        other[order] = sum_other;
        turn[order] = across_turned[order % 4];
      }
      for (int which = 0; which < 2; ++which) {
        const std::size_t shift = which == 0 ? 0 : 2;
        const std::vector<Tail>& all = tails_of(cut[a * k + c], 1.0 + e, orders + shift);
        const Tail* t = all.data() + shift;
        double rest = 0.0;
        double x_power = 1.0;  // (pi r)^-order
        const double inverse_x = 1.0 / (pi * r);
        for (std::size_t order = 0; order < orders; ++order) {
          const double turned = turn[order].real() * t[order].turning.real() - turn[order].imag() * t[order].turning.imag();
          rest += x_power * (same[order] * t[order].smooth + turned * other[order]);
          x_power *= inverse_x;
        }
        (which == 0 ? s.first : s.third)[aa * k + cc] += amplitude * (which == 0 ? pi_power[0] : pi_power[1]) * rest;
      }
      s.first[cc * k + aa] = s.first[aa * k + cc];
      s.third[cc * k + aa] = s.third[aa * k + cc];
    }
  }
}

}  // namespace velmor::physics
