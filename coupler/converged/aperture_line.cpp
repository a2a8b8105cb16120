// The edge-conditioned aperture expansion of one wall case of the line.
//
// The unknowns are the aperture fields E_y at the 2N steps of the line (the left and right
// apertures of every branch region), each expanded in functions that carry the corner's field
// orders (physics/edge_basis.hpp). Every guide between two apertures (a branch region, an inner
// section) or behind one (a port section) adds its admittance seen from its apertures, the sum
// over its modes of y R R^T, and the tangential magnetic field is matched on each aperture by
// Galerkin's rule. The system is block-tridiagonal (a region couples its own two apertures, a
// section the two it joins) and its size is 2N times the functions per aperture: a handful of
// functions hold the field, where the modal expansion needs hundreds of modes.
//
// Why the guide series converge: a mode's admittance seen from an aperture tends to
// -j U (1/kappa - gamma^2 / (2 kappa^3)) (U = beta Y is the same for every mode of these
// guides, gamma^2 = (pi/a)^2 - k0^2), so the series less that asymptote falls as kappa^-5 and
// a few dozen modes give it to rounding, while the asymptote's own series is summed whole once
// per geometry (frequency-independent, physics::kummer_sums). The coupling through a guide
// (from one of its apertures to the other) falls as exp(-kappa L) and is summed directly.
//
// Every term is lossless apart from the port fundamentals (real G0), so the system is
// j B + G0 (p p^T at the two port apertures) with B real symmetric, and S = 2 G0 p^T x - I is
// unitary and symmetric up to rounding.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "coupler/converged/engine_detail.hpp"

namespace velmor::converged::detail {

namespace {

constexpr double pi = 3.14159265358979323846;

// Modes of a guide summed directly: enough that the coupling through its length, exp(-kappa L),
// is below 1e-13 relative (kappa L > 30), and that the aperture functions' oscillations are
// resolved; the rest of the series is in the closed-form sums.
int direct_terms(double height, double length, double r, int top_degree) {
  double q = 40.0;
  if (length > 0.0) q = std::max(q, 30.0 * height / (pi * length) + 2.0);
  q = std::max(q, (top_degree + 16.0) / (pi * r));
  return static_cast<int>(std::min(q, 4000.0));
}

// The closed-form sums are summed directly only as far as each pair's tail needs (0: the series'
// own rule, physics::ApertureSeries).
constexpr int kummer_terms = 0;

// The overlaps and closed-form sums of one guide's series (share r, mode offset) in the
// aperture's unknowns, before the guide's own scale: the same for every guide of that share and
// offset (each takes the first of the rows), so formed once for all of them.
struct SeriesInBasis {
  double r, offset;
  int terms;  // the most modes any of its guides sums directly
  MatrixXd overlap, first, third;
};

void form_in_basis(SeriesInBasis& s, const std::vector<physics::ApertureFunction>& fns,
                   std::vector<double>& constants, const MatrixXd& basis, ApertureSums& sums, int per_family,
                   int families) {
  const auto k = static_cast<Eigen::Index>(fns.size());
  const physics::ApertureSeries& series = sums.get(per_family, families, s.r, s.offset);
  std::vector<std::size_t> place(fns.size());
  for (std::size_t i = 0; i < fns.size(); ++i) place[i] = ApertureSums::place(i, per_family, families);
  MatrixXd functions_overlap(s.terms, k);
  std::vector<double> o(fns.size());
  for (int q = 0; q < s.terms; ++q) {
    const double nu = q + s.offset;
    const auto row = static_cast<std::size_t>(q);
    if (row < series.rows()) {
      for (std::size_t i = 0; i < fns.size(); ++i) o[i] = series.overlap(row, place[i]);
    } else {
      if (constants.empty()) constants = physics::overlap_constants(fns);  // formed when first needed
      physics::aperture_overlaps(fns, constants, nu * pi * s.r, o);
    }
    const double eps = nu == 0.0 ? 1.0 : 2.0;
    const double scale = std::sqrt(eps * s.r);
    for (Eigen::Index a = 0; a < k; ++a) functions_overlap(q, a) = scale * o[static_cast<std::size_t>(a)];
  }
  s.overlap.noalias() = functions_overlap * basis;
  const std::size_t stored = series.functions().size();
  const physics::KummerSums& all = series.sums();
  MatrixXd first(k, k), third(k, k);
  for (Eigen::Index a = 0; a < k; ++a) {
    for (Eigen::Index c = 0; c < k; ++c) {
      const std::size_t at = place[static_cast<std::size_t>(a)] * stored + place[static_cast<std::size_t>(c)];
      first(a, c) = all.first[at];
      third(a, c) = all.third[at];
    }
  }
  const MatrixXd first_right = first * basis, third_right = third * basis;
  s.first.noalias() = basis.transpose() * first_right;
  s.third.noalias() = basis.transpose() * third_right;
}

// A guide of height `height` seen from an aperture of share r of it, `terms` of its modes summed
// directly.
struct SideShape {
  double height, r, offset;
  int terms;
};

GuideSide make_side(const SideShape& shape, const std::vector<SeriesInBasis>& formed) {
  const auto found = std::find_if(formed.begin(), formed.end(),
                                  [&](const SeriesInBasis& s) { return s.r == shape.r && s.offset == shape.offset; });
  GuideSide side;
  side.r = shape.r;
  side.offset = shape.offset;
  side.overlap = found->overlap.topRows(shape.terms);
  side.static1 = (shape.height * 2.0 * shape.r) * found->first;
  side.static3 = (shape.height * shape.height * shape.height * 2.0 * shape.r) * found->third;
  return side;
}

// Imaginary part of y = j numerator / denominator, bounded: an infinite admittance (a mode at
// its cut-off, a half-wave resonance of a stretch) becomes a very large one, which enforces the
// same short to about 1e-12.
double susceptance(const physics::ImaginaryRatio& y, double bound) {
  if (std::abs(y.numerator) >= bound * std::abs(y.denominator)) return y.numerator >= 0.0 ? bound : -bound;
  return y.numerator / y.denominator;
}

// The closed-form part of a guide's self admittance at an aperture: -U (S1 - gamma^2 / 2 S3),
// as a susceptance matrix added to `block`.
void add_asymptote(const GuideSide& side, double u, double gamma2, MatrixXd& block) {
  block.noalias() -= u * side.static1;
  block.noalias() += (0.5 * u * gamma2) * side.static3;
}

// block += L^T diag(w) R over the first n rows of L and R and entries of w. The scratch only
// grows, so that the guides of a line, each with its own number of modes, allocate nothing after
// the first point.
void add_weighted(const MatrixXd& left, const MatrixXd& right, const VectorXd& w, Eigen::Index n, MatrixXd& scaled,
                  MatrixXd& block) {
  if (scaled.rows() < n || scaled.cols() != right.cols()) scaled.resize(std::max(n, scaled.rows()), right.cols());
  scaled.topRows(n).noalias() = w.head(n).asDiagonal() * right.topRows(n);
  block.noalias() += left.topRows(n).transpose() * scaled.topRows(n);
}

// The deepest weighted product formed apart and then added (below): Eigen forms a product of
// this depth in one pass over it (it splits the depth only beyond a few hundred), so the product
// added afterwards gives the block the same bits as the product added in place. Deeper guides
// add theirs in place, unshared.
constexpr Eigen::Index shared_depth = 96;

// The modal susceptances of a guide of `terms` modes at the point, less the asymptote on the
// self part (see aperture_line_case), from those already formed for an alike guide where there
// is one. Returns the entry's index.
std::size_t guide_weights(const PointContext& pc, ApertureScratch& ws, double height, double length, double offset,
                          bool semi_infinite, Eigen::Index terms, double bound, double u0, double gamma2) {
  for (std::size_t i = 0; i < ws.weights_used; ++i) {
    const ApertureScratch::GuideWeights& g = ws.weights[i];
    if (g.height == height && g.length == length && g.offset == offset && g.semi_infinite == semi_infinite &&
        g.self.size() == terms) {
      return i;
    }
  }
  if (ws.weights.size() == ws.weights_used) ws.weights.emplace_back();
  const std::size_t at = ws.weights_used++;
  ApertureScratch::GuideWeights& g = ws.weights[at];
  g.height = height;
  g.length = length;
  g.offset = offset;
  g.semi_infinite = semi_infinite;
  g.self.resize(terms);
  g.mutual.resize(terms);
  for (Eigen::Index q = 0; q < terms; ++q) {
    const double nu = static_cast<double>(q) + offset;
    const ModeWave mode = mode_wave(pc, height, nu);
    const double beta2 = mode.beta2, u = mode.u;
    double self = 0.0, mutual = 0.0;
    if (semi_infinite) {
      // y = U / beta, a susceptance below cut-off; the fundamental of a port (real) is added
      // apart.
      if (beta2 < 0.0) self = -u / std::sqrt(-beta2);
    } else {
      const physics::StretchParts parts = physics::stretch_parts(u, beta2, length);
      const double even = susceptance(parts.even, bound), odd = susceptance(parts.odd, bound);
      self = 0.5 * (even + odd);
      mutual = 0.5 * (even - odd);
    }
    if (nu > 0.0) {
      const double inv = height / (nu * pi);
      self += u0 * (inv - 0.5 * gamma2 * inv * inv * inv);
    }
    g.self[q] = self;
    g.mutual[q] = mutual;
  }
  return at;
}

// block += L^T diag(w) R for the sides L, R of a guide and its weights entry (self or mutual),
// the product formed once per point for all alike sides and guides.
void add_side_product(ApertureScratch& ws, const GuideSide& left, const GuideSide& right, std::size_t weights,
                      bool mutual, MatrixXd& block) {
  const ApertureScratch::GuideWeights& g = ws.weights[weights];
  const VectorXd& w = mutual ? g.mutual : g.self;
  const Eigen::Index n = w.size();
  if (n > shared_depth) {
    add_weighted(left.overlap, right.overlap, w, n, ws.scaled, block);
    return;
  }
  for (std::size_t i = 0; i < ws.products_used; ++i) {
    const ApertureScratch::SideProduct& p = ws.products[i];
    if (p.weights == weights && p.mutual == mutual && p.left_r == left.r && p.right_r == right.r) {
      block += p.value;
      return;
    }
  }
  if (ws.products.size() == ws.products_used) ws.products.emplace_back();
  ApertureScratch::SideProduct& p = ws.products[ws.products_used++];
  p.left_r = left.r;
  p.right_r = right.r;
  p.weights = weights;
  p.mutual = mutual;
  MatrixXd& scaled = ws.scaled;
  if (scaled.rows() < n || scaled.cols() != right.overlap.cols()) scaled.resize(std::max(n, scaled.rows()), right.overlap.cols());
  scaled.topRows(n).noalias() = w.asDiagonal() * right.overlap.topRows(n);
  p.value.noalias() = left.overlap.topRows(n).transpose() * scaled.topRows(n);
  block += p.value;
}


// The unknowns of an aperture: combinations of its functions, the same at every aperture.
//
// Why not the functions themselves: the two families span nearly the same space, and the form
// of an aperture (the matrix g below) says how nearly. A combination
// (1 - x^2)^(-1/3) (p + (1 - x^2)^(2/3) q), p and q even polynomials, is nearly zero wherever
// p / q is close to -(1 - x^2)^(2/3), and rational functions approach such a power root-
// exponentially in their degree: the form below has a condition number of 2e5 at two functions
// per family, 5e11 at four, and is singular to rounding from six on. The closed-form sums are
// exact to about 5e-13 of their largest entry and a point's products and solves to rounding, so
// a direction whose share of the form is lambda (of the largest) is known only to about
// 5e-13 / lambda; solved in the functions themselves, that noise reached S: at six functions per
// family the 20 dB design differed by 2.4e-5 between the vector units, and an uneven variant of
// the 3 dB eight-branch one by 1e-6 from itself read from port 3.
//
// The form is that of the section seen from its whole end (share r = 1, modes nu >= 1 from the
// closed-form sums, the constant mode nu = 0 with the weight of nu = 1): the H^(-1/2) norm of the
// aperture field, the leading part of every guide's admittance at every aperture, whatever its
// share and wall case, so in its eigenvectors (scaled to unit form) the Galerkin matrix of the
// whole line is as well conditioned as the physics lets it be: a condition number of 30 to 1e5
// on the bundled designs (both wall cases, five frequencies, every rung), where in the functions
// it was 1e12 to 1e18 from four functions per family on. The directions below dependence_floor
// of the largest are dropped.
//
// Why the floor is safe for the estimate: a kept direction is known to 0.5 % or better from the
// sums and to 1e-6 from rounding, and the rest of the system no longer magnifies its noise; a
// dropped one is one whose value was noise before. Dropping them leaves a floor of about 5e-12 on the
// fixed-count results (against three families at sixteen functions) and costs the two designs
// with the narrowest branches about one rung at ten functions and more; whatever it costs shows
// as a change from rung to rung, which is what the ladder's estimate is made of, and the
// estimate's honesty tests pass as they did. The results now agree between vector units within
// 3e-13 at all but three of 73 points on each bundled design at 1e-6, and within 1.8e-12 at
// those (5.7e-7 before).
constexpr double dependence_floor = 1e-10;

MatrixXd independent_combinations(const physics::ApertureSeries& whole, int per_family, int families) {
  const auto k = static_cast<Eigen::Index>(per_family * families);
  const std::size_t stored = whole.functions().size();
  const std::vector<double>& first = whole.sums().first;
  MatrixXd g(k, k);
  for (Eigen::Index a = 0; a < k; ++a) {
    const std::size_t pa = ApertureSums::place(static_cast<std::size_t>(a), per_family, families);
    for (Eigen::Index c = 0; c < k; ++c) {
      const std::size_t pc = ApertureSums::place(static_cast<std::size_t>(c), per_family, families);
      g(a, c) = first[pa * stored + pc] + whole.overlap(0, pa) * whole.overlap(0, pc) / pi;
    }
  }
  const VectorXd scale = g.diagonal().cwiseSqrt().cwiseInverse();
  const MatrixXd scaled = scale.asDiagonal() * g * scale.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eigen(scaled);
  const VectorXd& values = eigen.eigenvalues();  // ascending
  const double floor = dependence_floor * values[k - 1];
  Eigen::Index dropped = 0;
  while (dropped < k && !(values[dropped] > floor)) ++dropped;
  MatrixXd basis(k, k - dropped);
  for (Eigen::Index j = dropped; j < k; ++j) {
    basis.col(j - dropped) = scale.asDiagonal() * eigen.eigenvectors().col(j) / std::sqrt(values[j]);
  }
  return basis;
}

}  // namespace

void begin_aperture_point(const PointContext& pc, ApertureScratch& ws) {
  const physics::Constants& kc = pc.options.constants;
  const std::array<double, 6> point{pc.f_hz, pc.line.a, kc.pi, kc.mu0, kc.eps0, kc.c};
  if (point != ws.weights_point) ws.weights_used = 0;
  ws.weights_point = point;
  ws.products_used = 0;
}

const physics::ApertureSeries& ApertureSums::get(int per_family, int families, double r, double offset) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.r == r && e.offset == offset && e.families == families;
  });
  if (found == entries_.end()) {
    entries_.push_back({r, offset, families, 0, physics::ApertureSeries(r, offset, kummer_terms)});
    found = std::prev(entries_.end());
  }
  Entry& e = *found;
  if (e.per_family < per_family) {
    // Listed by degree, so that the next rung appends.
    std::vector<physics::ApertureFunction> more;
    for (int n = e.per_family; n < per_family; ++n) {
      for (const physics::ApertureFunction& f : physics::aperture_functions(1, families)) more.push_back({f.lambda, n});
    }
    e.series.extend(more);
    e.per_family = per_family;
  }
  return e.series;
}

bool aperture_expansion_applies(const core::LineGeometry& line) {
  for (std::size_t k = 0; k < line.b.size(); ++k) {
    if (!(line.b[k] < line.t)) return false;
    if (k > 0 && k + 1 < line.b.size() && !(line.l[k] > 0.0)) return false;
  }
  return true;
}

std::unique_ptr<ApertureTables> make_aperture_tables(const core::LineGeometry& line, int per_family, int families,
                                                     ApertureSums& sums) {
  auto tb = std::make_unique<ApertureTables>();
  tb->functions = physics::aperture_functions(per_family, families);
  tb->basis = independent_combinations(sums.get(per_family, families, 1.0, 0.0), per_family, families);
  const int top = 2 * (per_family - 1);
  std::vector<double> constants;  // physics::overlap_constants of the functions, where a side needs them
  const std::size_t n = line.h.size();
  std::vector<SideShape> sections;
  std::array<std::vector<SideShape>, 2> left, right;
  for (std::size_t k = 0; k <= n; ++k) {
    const bool port = k == 0 || k == n;
    sections.push_back({line.b[k], 1.0, 0.0, direct_terms(line.b[k], port ? 0.0 : line.l[k], 1.0, top)});
  }
  for (std::size_t w = 0; w < 2; ++w) {
    const double offset = w == 0 ? 0.0 : 0.5;
    for (std::size_t j = 0; j < n; ++j) {
      const double rl = line.b[j] / line.t, rr = line.b[j + 1] / line.t;
      const int terms = direct_terms(line.t, line.h[j], std::min(rl, rr), top);
      left[w].push_back({line.t, rl, offset, terms});
      right[w].push_back({line.t, rr, offset, terms});
    }
  }
  std::vector<SeriesInBasis> formed;
  auto note = [&](const SideShape& shape) {
    for (SeriesInBasis& s : formed) {
      if (s.r == shape.r && s.offset == shape.offset) {
        s.terms = std::max(s.terms, shape.terms);
        return;
      }
    }
    formed.push_back({shape.r, shape.offset, shape.terms, {}, {}, {}});
  };
  for (const SideShape& shape : sections) note(shape);
  for (std::size_t w = 0; w < 2; ++w) {
    for (const SideShape& shape : left[w]) note(shape);
    for (const SideShape& shape : right[w]) note(shape);
  }
  for (SeriesInBasis& s : formed) form_in_basis(s, tb->functions, constants, tb->basis, sums, per_family, families);
  // A side is what its guide's height, aperture share, mode offset and modes make it: alike
  // sides (a mirror line's, the inner regions of equal sections) are formed and held once.
  std::vector<std::pair<SideShape, const GuideSide*>> made;
  auto side = [&](const SideShape& shape) {
    for (const auto& [m, held] : made) {
      if (m.height == shape.height && m.r == shape.r && m.offset == shape.offset && m.terms == shape.terms) return held;
    }
    tb->sides.push_back(make_side(shape, formed));
    made.emplace_back(shape, &tb->sides.back());
    return made.back().second;
  };
  for (const SideShape& shape : sections) tb->sections.push_back(side(shape));
  for (std::size_t w = 0; w < 2; ++w) {
    for (const SideShape& shape : left[w]) tb->region_left[w].push_back(side(shape));
    for (const SideShape& shape : right[w]) tb->region_right[w].push_back(side(shape));
  }
  return tb;
}

std::array<cd, 3> aperture_line_case(const PointContext& pc, const LineAnalysis::Tables& tb, int w, ApertureScratch& ws) {
  const core::LineGeometry& line = pc.line;
  const ApertureTables& at = *tb.aperture;
  const physics::Wall wall = w == 0 ? physics::Wall::electric : physics::Wall::magnetic;
  const int n = line.branch_count();
  const int apertures = 2 * n;
  const Eigen::Index k = at.basis.cols();
  const double bound = 1e12 * pc.reference;
  // U and gamma^2 of the asymptote, the same for every mode.
  const ModeWave fundamental = mode_wave(pc, line.t, 0.0);
  const double u0 = fundamental.u;
  const double gamma2 = -fundamental.beta2;

  ws.diagonal.resize(static_cast<std::size_t>(apertures));
  ws.off.resize(static_cast<std::size_t>(apertures - 1));
  for (MatrixXd& m : ws.diagonal) m.setZero(k, k);
  for (MatrixXd& m : ws.off) m.setZero(k, k);

  // A stretch of guide between two apertures (or behind one, `far` < 0): its modes' self and
  // mutual susceptances, less the asymptote on the self part.
  auto add_guide = [&](const GuideSide& near_side, const GuideSide* far_side, double height, double length,
                       double offset, int near, int far, bool semi_infinite) {
    const Eigen::Index terms = near_side.overlap.rows();
    const std::size_t weights = guide_weights(pc, ws, height, length, offset, semi_infinite, terms, bound, u0, gamma2);
    add_side_product(ws, near_side, near_side, weights, false, ws.diagonal[static_cast<std::size_t>(near)]);
    add_asymptote(near_side, u0, gamma2, ws.diagonal[static_cast<std::size_t>(near)]);
    if (far >= 0) {
      add_side_product(ws, *far_side, *far_side, weights, false, ws.diagonal[static_cast<std::size_t>(far)]);
      add_asymptote(*far_side, u0, gamma2, ws.diagonal[static_cast<std::size_t>(far)]);
      add_side_product(ws, near_side, *far_side, weights, true, ws.off[static_cast<std::size_t>(std::min(near, far))]);
    }
  };

  const double region_offset = physics::region_order(wall, 0);
  for (int j = 0; j < n; ++j) {
    const auto js = static_cast<std::size_t>(j);
    add_guide(*at.region_left[static_cast<std::size_t>(w)][js], at.region_right[static_cast<std::size_t>(w)][js], line.t,
              line.h[js], region_offset, 2 * j, 2 * j + 1, false);
  }
  for (int s = 1; s < n; ++s) {
    const auto ss = static_cast<std::size_t>(s);
    add_guide(*at.sections[ss], at.sections[ss], line.b[ss], line.l[ss], 0.0, 2 * s - 1, 2 * s, false);
  }
  add_guide(*at.sections.front(), nullptr, line.b.front(), 0.0, 0.0, 0, -1, true);
  add_guide(*at.sections.back(), nullptr, line.b.back(), 0.0, 0.0, apertures - 1, -1, true);

  // The system is j B + G0 P P^T, P the port fundamentals' overlaps at the two end apertures.
  // By Woodbury's identity S = -(I + j G0 Z)(I - j G0 Z)^-1 with the real symmetric 2 x 2
  // Z = P^T B^-1 P: the whole solve is real (block elimination of the block-tridiagonal B), and
  // S is the Cayley transform of a real symmetric matrix, unitary and symmetric whatever the
  // rounding in Z.
  const double g0 = pc.port_admittance;
  const auto p_first = at.sections.front()->overlap.row(0).transpose();
  const auto p_last = at.sections.back()->overlap.row(0).transpose();
  const auto count = static_cast<std::size_t>(apertures);
  ws.lu.resize(count);
  ws.rhs.resize(count);
  ws.coupling.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    MatrixXd& d = ws.diagonal[i];
    MatrixXd& r = ws.rhs[i];
    r.setZero(k, 2);
    if (i == 0) r.col(0) = p_first;
    if (i + 1 == count) r.col(1) = p_last;
    if (i > 0) {
      // M_i = B_i - O^T M_(i-1)^-1 O, r_i -= O^T M_(i-1)^-1 r_(i-1).
      const MatrixXd& o = ws.off[i - 1];
      MatrixXd& c = ws.coupling[i - 1];  // M_(i-1)^-1 O
      c = ws.lu[i - 1].solve(o);
      d.noalias() -= o.transpose() * c;
      ws.update = ws.lu[i - 1].solve(ws.rhs[i - 1]);
      r.noalias() -= o.transpose() * ws.update;
    }
    ws.lu[i].compute(d);
  }
  // Back substitution: x_i = M_i^-1 r_i - (M_i^-1 O_i) x_(i+1), in place in rhs.
  ws.update = ws.lu.back().solve(ws.rhs.back());  // not in place: that would allocate a mask
  ws.rhs.back() = ws.update;
  for (std::size_t i = count - 1; i-- > 0;) {
    ws.update = ws.lu[i].solve(ws.rhs[i]);
    ws.update.noalias() -= ws.coupling[i] * ws.rhs[i + 1];
    ws.rhs[i] = ws.update;
  }
  const double z11 = p_first.dot(ws.rhs.front().col(0));
  const double z13 = 0.5 * (p_last.dot(ws.rhs.back().col(0)) + p_first.dot(ws.rhs.front().col(1)));
  const double z33 = p_last.dot(ws.rhs.back().col(1));
  // (I - j G0 Z)^-1 in closed form, then S = -(I + j G0 Z) times it.
  const cd a11 = cd(1.0, -g0 * z11), a13 = cd(0.0, -g0 * z13), a33 = cd(1.0, -g0 * z33);
  const cd det = a11 * a33 - a13 * a13;
  const cd i11 = a33 / det, i13 = -a13 / det, i33 = a11 / det;
  const cd b11 = cd(1.0, g0 * z11), b13 = cd(0.0, g0 * z13), b33 = cd(1.0, g0 * z33);
  const cd s11 = -(b11 * i11 + b13 * i13);
  const cd s13 = -(b11 * i13 + b13 * i33);
  const cd s33 = -(b13 * i13 + b33 * i33);
  return {s11, s13, s33};
}

}  // namespace velmor::converged::detail
