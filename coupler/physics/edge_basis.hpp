#pragma once
// Aperture functions that carry the edge condition of a 270-degree metal corner, and their
// overlaps with the guide modes, in closed form.
//
// At a step of an E-plane line (a section of height b opening into a taller region, both on the
// outer broad wall y = 0) the aperture field E_y(y), 0 <= y <= b, is even about the wall and
// behaves near the corner y = b as d^(-1/3), d^(1/3), d, d^(5/3), ... (d = b - y, the field
// orders of a 270-degree wedge). Expanding it in the guide modes themselves converges as a low
// power of the count; expanding it in
//
//   phi(x) = C_2n^(lambda)(x) (1 - x^2)^(lambda - 1/2) / sqrt(b h_2n),  x = y / b,
//
// with lambda = 1/6 (weight (1 - x^2)^(-1/3), the leading corner field), 5/6 (weight
// (1 - x^2)^(1/3)) and 1/2 (plain polynomials) follows every one of those orders, so a handful
// of functions per aperture holds the field. h_2n is the norm of C_2n^(lambda) with its weight,
// so the functions of one family are orthonormal with respect to the inverse weight.
//
// Overlap of a function with cos(kappa y) over the aperture, from Gegenbauer's integral:
//   int_0^b phi cos(kappa y) dy = sqrt(b) o(X),   X = kappa b,
//   o(X) = (-1)^n pi 2^(-lambda) Gamma(2n + 2 lambda) / ((2n)! Gamma(lambda) sqrt(h_2n))
//          X^(-lambda) J_(2n+lambda)(X).
// It falls as X^(-lambda-1/2) for large X; the modal series of a guide's admittance seen from an
// aperture therefore converge slowly, and their asymptotic part is summed here once per
// geometry (frequency-independent sums, the Kummer transformation of the series).

#include <array>
#include <complex>
#include <map>
#include <utility>
#include <span>
#include <vector>

namespace velmor::physics {

struct ApertureFunction {
  double lambda = 1.0 / 6.0;  // 1/6, 5/6 or 1/2: the weight (1 - x^2)^(lambda - 1/2)
  int n = 0;                  // polynomial C_2n^(lambda)
};

// The first `per_family` functions of each of the first `families` families (1: the leading
// corner field alone; 2: with the d^(1/3) family; 3: with the plain polynomials), ordered by
// family, then by degree. families in 1 ... 3, per_family >= 1.
std::vector<ApertureFunction> aperture_functions(int per_family, int families);

// Bessel functions J_(mu + k)(x), k = 0 ... out.size() - 1, mu > -1, x > 0: below x = 32 (and
// for at most 32 orders) every order by Miller's backward recurrence, normalised by Neumann's
// sum; above, the two lowest by Hankel's asymptotic expansion and the upward recurrence where it
// is stable (order below x), std::cyl_bessel_j beyond. Each order's value depends on mu, x and
// the order alone, not on how many are asked for.
void bessel_sequence(double mu, double x, std::span<double> out);

// o(X) of every function (see above), X >= 0. `out` has one entry per function.
void aperture_overlaps(std::span<const ApertureFunction> functions, double x, std::span<double> out);

// The constants of o(X) = c X^(-lambda) J_(2n+lambda)(X), one per function, and o(X) from them
// (the same values, without the Gamma functions at every argument).
std::vector<double> overlap_constants(std::span<const ApertureFunction> functions);
void aperture_overlaps(std::span<const ApertureFunction> functions, std::span<const double> constants, double x,
                       std::span<double> out);

// The frequency-independent sums of the modes nu = offset + m (m from 0, or from 1 where
// offset = 0 so that nu > 0) of a guide of height H seen from an aperture of height b = r H at
// its wall y = 0:
//   sigma_p(a, c) = sum_nu (nu pi)^(-p) o_a(nu pi r) o_c(nu pi r),  p = 1 and 3,
// summed directly up to a first mode of the tail and with the rest of the series in closed form,
// from Hankel's expansion of the Bessel functions to every order that counts (below 1e-17 of
// its leading term at the first mode of the tail). terms = 0: each pair of functions starts its
// tail where X = nu pi r >= max(128, mu^2) (mu the higher order of the pair, so that the k-th
// term of the expansion is below 2^-k / k!) and, off r = 1, where 2 pi dist(r, integers) nu
// >= 128 (the turning sums' expansion); measured against splits at 2e4 and 4e4 modes, the sums
// agree to 5e-13 of their largest entry. terms > 0: every pair sums `terms` modes directly.
// Row-major K x K, K = functions.size().
struct KummerSums {
  std::vector<double> first;  // p = 1
  std::vector<double> third;  // p = 3
};
KummerSums kummer_sums(std::span<const ApertureFunction> functions, double r, double offset, int terms);
// The overlaps and closed-form sums of one guide (height ratio r, mode offset, `terms` as
// kummer_sums) for a list of functions that grows: each extension forms only the Bessel orders,
// overlaps and sums of the functions it adds (and the overlaps of the modes its higher degrees
// sum directly), and every value is the one the functions above give for the same function, bit
// for bit, whatever the order in which the functions were added. The overlaps are kept for
// nu = offset + q, q < rows(), every mode some pair sums directly.
class ApertureSeries {
 public:
  ApertureSeries(double r, double offset, int terms);
  void extend(std::span<const ApertureFunction> more);
  const std::vector<ApertureFunction>& functions() const { return functions_; }
  // o(nu pi r) of function i (see aperture_overlaps), nu = offset + q, q < rows().
  double overlap(std::size_t q, std::size_t i) const { return overlaps_[i][q]; }
  std::size_t rows() const { return rows_; }
  // K x K row-major, K = functions().size().
  const KummerSums& sums() const { return sums_; }

 private:
  double r_, offset_;
  int terms_;
  std::vector<ApertureFunction> functions_;
  std::vector<double> constants_;                  // overlap_constants of functions_
  std::vector<std::vector<double>> overlaps_;      // per function, per row
  // Per family, row by row: J_(lambda + 2n)(X) for the degrees n < stride formed so far, the two
  // highest orders formed (from which the upward recurrence goes on; Miller's rows hold every
  // order from the start), and X^(-lambda).
  static constexpr std::size_t stride = 16;  // the degrees of a family's sixteen functions
  std::array<std::vector<double>, 3> even_, last_, scale_;
  std::array<std::size_t, 3> formed_{};
  std::size_t rows_ = 0;
  // The closed-form tails formed so far, per exponent and first mode.
  // per (first mode of the tail nu1, exponent s): sum_(nu >= nu1) nu^-s, and the same with exp(2 i pi r nu)
  struct Tail {
    double smooth;
    std::complex<double> turning;
  };
  std::map<std::pair<int, double>, std::vector<Tail>> tails_;  // per power X^-k
  std::vector<std::complex<double>> watson_;  // Watson's coefficients of the turning sums
  static constexpr std::size_t most = 40;    // orders of Hankel's expansion at most
  std::vector<std::array<double, most>> hankel_;  // a_k(mu) per function
  int first_tail_mode(int degree) const;
  KummerSums sums_;
};

}  // namespace velmor::physics
