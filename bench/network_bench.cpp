// Speed of the network algebra at the largest size the coupler uses: a 15 x 15 inversion, a
// 15 x 15 product, and one join with 15 modes at the joint.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "coupler/network/cascade.hpp"
#include "coupler/network/invert_complex.hpp"
#include "coupler/network/matrix_kernels.hpp"

namespace {

using namespace velmor;

// splitmix64 with a fixed seed: the same inputs on every run.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  float real(float lo, float hi) {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<float>(lo + (hi - lo) * double(z >> 11) * 0x1.0p-53);
  }
  Complex complex(float magnitude) { return {real(-magnitude, magnitude), real(-magnitude, magnitude)}; }

 private:
  std::uint64_t state_;
};

void fill(ComplexMatrix& m, int rows, int cols, Random& rng, float magnitude) {
  for (int j = 1; j <= cols; ++j) {
    for (int i = 1; i <= rows; ++i) at(m, i, j) = rng.complex(magnitude);
  }
}

// Random with a dominant diagonal: well conditioned, every pivot far from zero.
ComplexMatrix well_conditioned(int n, Random& rng) {
  ComplexMatrix a{};
  fill(a, n, n, rng, 1.0f);
  for (int i = 1; i <= n; ++i) at(a, i, i) = cadd(at(a, i, i), Complex{2.0f * n, 0.0f});
  return a;
}

void BM_invert_complex(benchmark::State& state) {
  const int n = MAX_MODES;
  Random rng(42);
  const ComplexMatrix source = well_conditioned(n, rng);
  ComplexMatrix a;
  for (auto _ : state) {
    a = source;
    benchmark::DoNotOptimize(invert_complex(a, n));
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_invert_complex);

void BM_cmat_mul(benchmark::State& state) {
  const int n = MAX_MODES;
  Random rng(43);
  ComplexMatrix a{}, b{}, c{};
  fill(a, n, n, rng, 1.0f);
  fill(b, n, n, rng, 1.0f);
  for (auto _ : state) {
    cmat_mul(a, b, c, n, n, n);
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_cmat_mul);

// Two two-ports to join, with weak reflections at the joint so that the join is well
// conditioned: A with m1 and n modes, D with n and p.
void random_join(int m1, int n, int p, std::uint64_t seed, ScatteringMatrix& a, ScatteringMatrix& d) {
  Random rng(seed);
  fill(a.s11, m1, m1, rng, 1.0f);
  fill(a.s12, m1, n, rng, 1.0f);
  fill(a.s21, n, m1, rng, 1.0f);
  fill(a.s22, n, n, rng, 0.6f / n);
  fill(d.s11, n, n, rng, 0.6f / n);
  fill(d.s12, n, p, rng, 1.0f);
  fill(d.s21, p, n, rng, 1.0f);
  fill(d.s22, p, p, rng, 1.0f);
}

// The final join of the assembly's shape: one mode at each outer port, 15 at the joint.
void BM_cascade(benchmark::State& state) {
  const int m1 = 1, n = MAX_MODES, p = 1, s = 2;
  ScatteringMatrix a0{}, d0{};
  random_join(m1, n, p, 44, a0, d0);
  SectionModeTable propagator{};
  for (int r = 1; r <= n; ++r) {
    const double theta = 0.37 * r;
    at(propagator, s, r) = r <= 3 ? Complex{static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))}
                                  : Complex{static_cast<float>(std::exp(-0.5 * r)), 0.0f};
  }
  NetworkWork work;
  ScatteringMatrix a, d;
  for (auto _ : state) {
    a = a0;
    d = d0;
    benchmark::DoNotOptimize(cascade(a, d, propagator, m1, n, p, s, work));
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_cascade);

// A join with 15 modes on every port, the largest the storage allows.
void BM_cascade_full(benchmark::State& state) {
  const int m1 = MAX_MODES, n = MAX_MODES, p = MAX_MODES, s = 2;
  ScatteringMatrix a0{}, d0{};
  random_join(m1, n, p, 45, a0, d0);
  SectionModeTable propagator{};
  for (int r = 1; r <= n; ++r) at(propagator, s, r) = Complex{static_cast<float>(std::exp(-0.2 * r)), 0.0f};
  NetworkWork work;
  ScatteringMatrix a, d;
  for (auto _ : state) {
    a = a0;
    d = d0;
    benchmark::DoNotOptimize(cascade(a, d, propagator, m1, n, p, s, work));
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_cascade_full);

}  // namespace

BENCHMARK_MAIN();
