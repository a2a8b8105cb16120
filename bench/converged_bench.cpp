// Speed of the converged engine on the four- and eleven-branch examples (and the WR-10 five-branch
// design, one point): one point at the
// density that the convergence loop settles on for a tolerance, and the whole convergence loop
// over the example's band (every rung of counts, the estimate included), single-threaded.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "coupler/converged/complex_lu.hpp"
#include "coupler/converged/converged.hpp"
#include "coupler/core/band.hpp"
#include "coupler/physics/edge_basis.hpp"

namespace {

using namespace velmor;

struct Example {
  core::LineGeometry line;
  core::Band band;
};

Example example(int branches) {
  core::Geometry g;
  core::Band band;
  if (branches == 5) {  // the WR-10 five-branch 3 dB design
    g = {5, 2.54e-3, 1.5725e-3, {1.27e-3, 1.27e-3, 1.27e-3}, {2e-3, 0.542e-3, 0.424e-3}, {0.332e-3, 0.544e-3, 0.598e-3}};
    band = {80e9, 116e9, 1e9};
  } else if (branches == 4) {
    g = {4, 0.02286, 0.009925, {0.0070, 0.0060, 0.0060}, {0.0100, 0.0110, 0.0115}, {0.0030, 0.0045}};
    band = {9.5e9, 10.5e9, 0.01e9};
  } else {
    g = {11, 0.02286, 0.0150, {0.01016, 0.0075, 0.0080, 0.0085, 0.0088, 0.0090},
         {0.0100, 0.0070, 0.0068, 0.0066, 0.0065, 0.0064}, {0.0022, 0.0026, 0.0030, 0.0034, 0.0037, 0.0040}};
    band = {8.2e9, 12.4e9, 0.1e9};
  }
  return {core::unfold(g), band};
}

double tolerance_of(int index) { return std::pow(10.0, -index); }

// One point at the band centre at a fixed density of the density rule (1, 4, 8, 16 in units of
// the legacy rule; the convergence loop itself runs multiples of one base set of counts).
void BM_PointAtDensity(benchmark::State& state) {
  const Example ex = example(static_cast<int>(state.range(0)));
  converged::EngineOptions options;
  options.density = static_cast<double>(state.range(1));
  const converged::LineAnalysis analysis(ex.line, options);
  converged::Workspace ws;
  const double f = 0.5 * (ex.band.start_hz + ex.band.stop_hz);
  for (auto _ : state) benchmark::DoNotOptimize(analysis.compute(f, ws));
  state.counters["section0_modes"] = analysis.counts().section_modes[0];
  state.counters["branch_modes"] = analysis.counts().branch_modes;
}
BENCHMARK(BM_PointAtDensity)
    ->ArgsProduct({{4, 11}, {1, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond);

// The same point on gold walls: every mode complex and every cell through the complex bordered
// LU instead of the real Cholesky of the inner cells, and no mirror halves; range(2) = 1 takes the
// faces across the line as lossy too.
void BM_LossyPointAtDensity(benchmark::State& state) {
  const Example ex = example(static_cast<int>(state.range(0)));
  converged::EngineOptions options;
  options.density = static_cast<double>(state.range(1));
  core::WallLoss gold;
  gold.conductivity = 4.098e7;
  options.wall_loss = gold;
  options.lossy_faces = state.range(2) == 1;
  const converged::LineAnalysis analysis(ex.line, options);
  converged::Workspace ws;
  const double f = 0.5 * (ex.band.start_hz + ex.band.stop_hz);
  for (auto _ : state) benchmark::DoNotOptimize(analysis.compute(f, ws));
}
BENCHMARK(BM_LossyPointAtDensity)
    ->ArgsProduct({{4, 11}, {1, 4, 8, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The tables of one geometry (coupling matrices of every step): built once per sweep, on the
// calling thread, before the points are shared out, so they are the serial part of every sweep
// an optimiser asks for.
void BM_TablesAtDensity(benchmark::State& state) {
  const Example ex = example(static_cast<int>(state.range(0)));
  converged::EngineOptions options;
  options.density = static_cast<double>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(converged::LineAnalysis(ex.line, options));
}
BENCHMARK(BM_TablesAtDensity)->ArgsProduct({{4, 11}, {1, 4}})->Unit(benchmark::kMicrosecond);

// The convergence loop over the band at tolerance 10^-range(1), by the edge-conditioned ladder
// (range(2) = 1, the default) or the ladder of mode counts (0); counters: the final density
// (functions per family for the edge-conditioned ladder), the estimate, whether the tolerance
// was reached, and the time per point of the band.
void BM_SweepToAccuracy(benchmark::State& state) {
  const Example ex = example(static_cast<int>(state.range(0)));
  const std::vector<double> f = core::band_grid(ex.band);
  converged::AccuracyOptions options;
  options.tolerance = tolerance_of(static_cast<int>(state.range(1)));
  options.edge_conditioned = state.range(2) != 0;
  converged::ConvergedSweep result;
  for (auto _ : state) {
    result = converged::sweep_to_accuracy(ex.line, f, options);
    benchmark::DoNotOptimize(result.points.data());
  }
  state.counters["points"] = static_cast<double>(f.size());
  state.counters["density"] = result.density;
  state.counters["estimate"] = result.estimated_error;
  state.counters["reached"] = result.reached ? 1 : 0;
  // Seconds per point of the band (the rate of points, inverted).
  state.counters["time_per_point"] = benchmark::Counter(static_cast<double>(f.size()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SweepToAccuracy)
    ->ArgsProduct({{4, 5, 11}, {3, 4}, {0, 1}})
    ->ArgsProduct({{4, 5, 11}, {6}, {1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Three points of the WR-10 design (80, 98, 116 GHz) on gold walls, every wall lossy, converged
// to 1e-4, single-threaded: the lossless part from the edge-conditioned ladder and the loss from
// the ladder of mode counts (range(0) = 1, the default), or the ladder of mode counts alone (0).
void BM_LossySweepToAccuracy(benchmark::State& state) {
  const Example ex = example(5);
  const std::vector<double> f = {80e9, 98e9, 116e9};
  converged::AccuracyOptions options;
  options.tolerance = 1e-4;
  options.edge_conditioned = state.range(0) != 0;
  core::WallLoss gold;
  gold.conductivity = 4.098e7;
  options.wall_loss = gold;
  converged::ConvergedSweep result;
  for (auto _ : state) {
    result = converged::sweep_to_accuracy(ex.line, f, options);
    benchmark::DoNotOptimize(result.points.data());
  }
  state.counters["density"] = result.density;
  state.counters["estimate"] = result.estimated_error;
  state.counters["reached"] = result.reached ? 1 : 0;
}
BENCHMARK(BM_LossySweepToAccuracy)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// One point at the band centre converged to tolerance 10^-range(1) with default options, the
// estimate included, single-threaded (the tables included too: the closed-form series are formed
// once for the whole ladder, each rung adding its new functions, and a sweep of many points
// shares them, see BM_SweepToAccuracy's time_per_point).
void BM_PointToAccuracy(benchmark::State& state) {
  const Example ex = example(static_cast<int>(state.range(0)));
  const std::vector<double> f = {0.5 * (ex.band.start_hz + ex.band.stop_hz)};
  converged::AccuracyOptions options;
  options.tolerance = tolerance_of(static_cast<int>(state.range(1)));
  converged::ConvergedSweep result;
  for (auto _ : state) {
    result = converged::sweep_to_accuracy(ex.line, f, options);
    benchmark::DoNotOptimize(result.points.data());
  }
  state.counters["density"] = result.density;
  state.counters["estimate"] = result.estimated_error;
  state.counters["reached"] = result.reached ? 1 : 0;
}
BENCHMARK(BM_PointToAccuracy)
    ->ArgsProduct({{4, 5, 11}, {3, 4, 6}})
    ->Unit(benchmark::kMillisecond);

// The closed-form sums of one guide seen from an aperture of share range(0) / 1000 of its height
// (wall case of the half-order modes), for range(1) functions per family of both families: each
// pair summed directly until Hankel's expansion holds for its higher degree, then the tail in
// closed form. Counter: the modes summed directly for the highest pair.
void BM_ApertureSeries(benchmark::State& state) {
  const double r = static_cast<double>(state.range(0)) / 1000.0;
  const std::vector<physics::ApertureFunction> functions = physics::aperture_functions(static_cast<int>(state.range(1)), 2);
  std::size_t rows = 0;
  for (auto _ : state) {
    physics::ApertureSeries series(r, 0.5, 0);
    series.extend(functions);
    rows = series.rows();
    benchmark::DoNotOptimize(series.sums().first.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ApertureSeries)->ArgsProduct({{33, 605, 950}, {6, 16}})->Unit(benchmark::kMicrosecond);

// The dense kernels of one wall case of the edge-conditioned expansion at its own sizes, on their
// own: range(0) functions per aperture (both families), range(1) modes summed directly per guide,
// range(2) apertures (twice the branches). Per guide, the weighted products L^T diag(w) R of its
// near self, far self and mutual blocks; then the block elimination of the block-tridiagonal
// system (per aperture an LU of its block, a solve against the coupling block, its update, and
// the two port columns). The flops are counted from the sizes (LU 2/3 k^3, a solve with m right
// sides 2 k^2 m, a k x k product 2 k^3, L^T diag(w) R 2 k^2 n + k n): the counter GFLOP/s is the
// rate these kernels reach, to hold against one core's peak.
void BM_ApertureKernels(benchmark::State& state) {
  const auto k = static_cast<Eigen::Index>(state.range(0));
  const auto terms = static_cast<Eigen::Index>(state.range(1));
  const auto apertures = static_cast<std::size_t>(state.range(2));
  const std::size_t guides = apertures / 2 + (apertures / 2 - 1) + 2;  // regions, inner sections, ports
  const Eigen::MatrixXd overlap = Eigen::MatrixXd::Random(terms, k);
  const Eigen::VectorXd weight = Eigen::VectorXd::Random(terms);
  Eigen::MatrixXd scaled(terms, k);
  std::vector<Eigen::MatrixXd> diagonal(apertures), off(apertures - 1), coupling(apertures - 1), rhs(apertures);
  std::vector<Eigen::PartialPivLU<Eigen::MatrixXd>> lu(apertures);
  Eigen::MatrixXd update;
  for (auto _ : state) {
    for (std::size_t i = 0; i < apertures; ++i) {
      // diagonally dominant, as a susceptance block far from resonance
      diagonal[i] = Eigen::MatrixXd::Identity(k, k) * static_cast<double>(terms);
      rhs[i].setOnes(k, 2);
      if (i + 1 < apertures) off[i].setZero(k, k);
    }
    for (std::size_t g = 0; g < guides; ++g) {
      const std::size_t near = std::min(g, apertures - 1), far = std::min(g + 1, apertures - 1);
      for (int block = 0; block < 3; ++block) {
        Eigen::MatrixXd& target = block < 2 ? diagonal[block == 0 ? near : far] : off[std::min(near, apertures - 2)];
        scaled.noalias() = weight.asDiagonal() * overlap;
        target.noalias() += overlap.transpose() * scaled;
      }
    }
    for (std::size_t i = 0; i < apertures; ++i) {
      if (i > 0) {
        coupling[i - 1] = lu[i - 1].solve(off[i - 1]);
        diagonal[i].noalias() -= off[i - 1].transpose() * coupling[i - 1];
        update = lu[i - 1].solve(rhs[i - 1]);
        rhs[i].noalias() -= off[i - 1].transpose() * update;
      }
      lu[i].compute(diagonal[i]);
    }
    update = lu.back().solve(rhs.back());
    benchmark::DoNotOptimize(update.data());
  }
  const double kd = static_cast<double>(k), nd = static_cast<double>(terms), ad = static_cast<double>(apertures);
  const double products = 3.0 * static_cast<double>(guides) * (2.0 * kd * kd * nd + kd * nd);
  const double elimination = ad * (2.0 / 3.0) * kd * kd * kd +
                             (ad - 1.0) * (2.0 * kd * kd * kd + 2.0 * kd * kd * kd + 2.0 * kd * kd * 2.0 + 2.0 * kd * kd * 2.0) +
                             2.0 * kd * kd * 2.0;
  state.counters["GFLOP/s"] = benchmark::Counter((products + elimination) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MFLOP"] = (products + elimination) * 1e-6;
}
// 4 branches (8 apertures) and 11 (22), 8 and 16 functions per family, 40 and 160 modes a guide.
BENCHMARK(BM_ApertureKernels)->ArgsProduct({{16, 32}, {40, 160}, {8, 22}})->Unit(benchmark::kMicrosecond);

// The modal cascade's dense kernels on their own, at the sizes of the example at a density of the
// density rule (range(0) branches, range(1) density): the mode counts of its first two sections
// (ml, mr) as LineAnalysis sets them, and range(2) terms in impedance form per cell (a few: the
// modes near their cut-off or a half-wave resonance). Each kernel does what the engine does per
// cell and wall case, on matrices of the same shapes:
//   range(3) = 0, the port cell: the complex LU of its bordered system (n + nz, n = ml + mr) and the
//     solve against its ports' columns (1 + mr);
//   range(3) = 1, a star product: the cascade so far (one port mode, ml modes) joined to a cell
//     (ml to mr modes): I - a22 d11, its LU and two solves, and the four blocks of the result;
//   range(3) = 2, an inner cell: M = B^2 + g^2 I (real), its Cholesky factor, M^-1 and M^-1 B by
//     solves, then the Schur complement of the nz terms (real products, a complex LU and solve,
//     and the rank-nz update of the complex inverse).
// Flops are counted from the sizes in real operations: a complex multiply-add is 8 (4
// multiplications, 4 additions), so a complex LU of size N is 8/3 N^3, a pair of triangular
// solves with k columns 8 N^2 k, a complex product m x k times k x n 8 m k n; the real ones a
// quarter of those. GFLOP/s is the rate these kernels reach; peak_percent holds it against one
// core's peak: 16 flops a cycle (two 256-bit fused multiply-add pipes, AMD Zen 3) at the clock the
// processor reports (cpu MHz in /proc/cpuinfo, 2445 on the machine measured).
double core_clock_ghz() {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  double mhz = 0.0;
  if (f != nullptr) {
    char line[256];
    while (mhz == 0.0 && std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "cpu MHz : %lf", &mhz) != 1) mhz = 0.0;
    }
    std::fclose(f);
  }
  return mhz > 0.0 ? mhz * 1e-3 : 2.445;
}
constexpr double peak_flops_per_cycle = 16.0;

Eigen::MatrixXcd random_complex(Eigen::Index rows, Eigen::Index cols, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::MatrixXcd m(rows, cols);
  for (Eigen::Index c = 0; c < cols; ++c)
    for (Eigen::Index r = 0; r < rows; ++r) m(r, c) = {u(gen), u(gen)};
  return m;
}

void BM_CascadeKernels(benchmark::State& state) {
  using Eigen::MatrixXcd;
  using Eigen::MatrixXd;
  using cd = std::complex<double>;
  const Example ex = example(static_cast<int>(state.range(0)));
  converged::EngineOptions options;
  options.density = static_cast<double>(state.range(1));
  const converged::ModeCounts counts = converged::LineAnalysis(ex.line, options).counts();
  const Eigen::Index ml = counts.section_modes[0], mr = counts.section_modes[1];
  const Eigen::Index nz = state.range(2), n = ml + mr;
  const int kernel = static_cast<int>(state.range(3));
  const double m1 = static_cast<double>(ml), m2 = static_cast<double>(mr), z = static_cast<double>(nz);
  const double nn = static_cast<double>(n);
  std::mt19937 gen(5);
  converged::ComplexLU lu;
  double flops = 0.0;
  if (kernel == 0) {
    const Eigen::Index size = n + nz, ports = 1 + mr;
    MatrixXcd sys = random_complex(size, size, gen);
    sys.diagonal().array() += 2.0 * static_cast<double>(size);  // G + jB: far from singular
    MatrixXcd x(size, ports);
    for (auto _ : state) {
      lu.compute(sys);
      x.setIdentity();
      lu.solve_in_place(x);
      benchmark::DoNotOptimize(x.data());
    }
    const double s = static_cast<double>(size);
    flops = 8.0 / 3.0 * s * s * s + 8.0 * s * s * static_cast<double>(ports);
  } else if (kernel == 1) {
    const MatrixXcd a11 = random_complex(1, 1, gen), a12 = random_complex(1, ml, gen), a21 = random_complex(ml, 1, gen);
    const MatrixXcd a22 = 0.1 * random_complex(ml, ml, gen), d11 = 0.1 * random_complex(ml, ml, gen);
    const MatrixXcd d12 = random_complex(ml, mr, gen), d21 = random_complex(mr, ml, gen), d22 = random_complex(mr, mr, gen);
    MatrixXcd h, t21, t22, a12d11, s11, s12, s21, s22;
    for (auto _ : state) {
      h.setIdentity(ml, ml);
      h.noalias() -= a22 * d11;
      lu.compute(h);
      t21 = a21;
      lu.solve_in_place(t21);
      t22.noalias() = a22 * d12;
      lu.solve_in_place(t22);
      a12d11.noalias() = a12 * d11;
      s11 = a11;
      s11.noalias() += a12d11 * t21;
      s12.noalias() = a12 * d12;
      s12.noalias() += a12d11 * t22;
      s21.noalias() = d21 * t21;
      s22 = d22;
      s22.noalias() += d21 * t22;
      benchmark::DoNotOptimize(s22.data());
    }
    flops = 8.0 * (m1 * m1 * m1 + m1 * m1 * m1 / 3.0 + m1 * m1 + 2.0 * m1 * m1 * m2 + m1 * m1 + m1 + 2.0 * m1 * m2 + m2 * m1 +
                   m2 * m1 * m2);
  } else {
    std::normal_distribution<double> u(0.0, 1.0);
    MatrixXd b(n, n), v(n, nz);
    for (Eigen::Index c = 0; c < n; ++c)
      for (Eigen::Index r = 0; r <= c; ++r) b(r, c) = b(c, r) = u(gen);
    for (Eigen::Index c = 0; c < nz; ++c)
      for (Eigen::Index r = 0; r < n; ++r) v(r, c) = u(gen);
    const double g = 1.0;
    MatrixXd m, p, q, pv, qv;
    Eigen::LLT<MatrixXd> cholesky;
    MatrixXcd x(n, n), w(n, nz), k(nz, nz), solution;
    for (auto _ : state) {
      m.noalias() = b * b;
      m.diagonal().array() += g * g;
      cholesky.compute(m);
      p.setIdentity(n, n);
      cholesky.solveInPlace(p);
      q = b;
      cholesky.solveInPlace(q);
      x.real() = g * p;
      x.imag() = -q;
      pv.noalias() = p * v;
      qv.noalias() = q * v;
      w.real() = g * pv;
      w.imag() = -qv;
      k.real().noalias() = v.transpose() * w.real();
      k.imag().noalias() = v.transpose() * w.imag();
      k.diagonal().array() += cd(0.0, 1.0);
      lu.compute(k);
      solution = w.transpose();
      lu.solve_in_place(solution);
      x.noalias() -= w * solution;
      benchmark::DoNotOptimize(x.data());
    }
    flops = 2.0 * nn * nn * nn + nn * nn * nn / 3.0 + 2.0 * nn * nn * nn + 2.0 * nn * nn * nn + nn * nn +
            2.0 * 2.0 * nn * nn * z + 2.0 * 2.0 * nn * z * z + 8.0 / 3.0 * z * z * z + 8.0 * z * z * nn + 8.0 * nn * nn * z;
  }
  state.counters["ml"] = m1;
  state.counters["mr"] = m2;
  state.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_percent"] = benchmark::Counter(
      100.0 * flops / (peak_flops_per_cycle * core_clock_ghz() * 1e9), benchmark::Counter::kIsIterationInvariantRate);
  static const char* const names[] = {"port cell", "star product", "inner cell"};
  state.SetLabel(names[kernel]);
}
BENCHMARK(BM_CascadeKernels)->ArgsProduct({{4, 11}, {4, 16}, {2}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
#if defined(VELMOR_BENCH_AVX2)
  // This program's engine and kernels are built for AVX2 and FMA; the baseline is converged_bench.
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    std::puts("this processor has no AVX2 with FMA: run converged_bench for the baseline");
    return 0;
  }
  benchmark::AddCustomContext("vector unit", "avx2 (with fma)");
#else
  benchmark::AddCustomContext("vector unit", "baseline");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
