"""Sweeps: the physics of the results, both engines, the floating-point environment, threads."""

import ctypes
import ctypes.util
import shutil
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import velmor
from conftest import needs_legacy

X_BAND = dict(branches=4, a=0.02286, t=0.015, b=[0.01016, 0.0080, 0.0075], l=[0.010, 0.011, 0.0115],
              h=[0.0030, 0.0045], band_hz=(8.2e9, 12.4e9, 0.1e9))


def port_power(s):
    """sum_j |S_ij|^2 for every point and port i: 1 for a lossless coupler with single-mode ports."""
    return np.sum(np.abs(s) ** 2, axis=2)


def unitarity_error(s):
    """The largest element of S^H S - I over the points. The module builds each full matrix from
    S11 ... S14, so reciprocity and the mirror symmetries hold by construction; that the columns
    are orthogonal (S11 S12* + S12 S11* + S13 S14* + S14 S13* = 0, ...) does not: it holds only if
    the phases of the four parameters are those of a lossless network."""
    product = np.conj(np.transpose(s, (0, 2, 1))) @ s
    return np.max(np.abs(product - np.eye(4)))


@pytest.fixture
def x_band():
    return velmor.Coupler(**X_BAND)


# ---- the legacy engine ---------------------------------------------------------------------

@needs_legacy
class TestLegacyEngine:
    def test_lossless_reciprocal_and_symmetric(self, x_band):
        r = x_band.sweep()
        assert r.s.shape == (43, 4, 4) and r.s.dtype == np.complex128
        assert r.estimated_error is None and r.engine == "legacy"
        computed = r.s[r.computed]
        # 32-bit arithmetic through up to 15 modes: losslessness to a few parts in 10^4, and the
        # phases of a lossless network (unitarity, which the layout of the matrix cannot give).
        assert np.allclose(port_power(computed), 1.0, atol=2e-3)
        assert unitarity_error(computed) < 4e-3

    def test_points_of_the_avoided_band_are_interpolated_linearly(self, four_branch):
        # a = 22.86 mm, t = 9.925 mm: singular frequency c sqrt(1/(2a)^2 + 1/(4t)^2) = 10.00 GHz,
        # avoided within 0.5 % of it.
        c = 2.99795616e8
        fs = c * np.sqrt(1 / (2 * 0.02286) ** 2 + 1 / (4 * 0.009925) ** 2)
        r = four_branch.sweep(np.linspace(9.9e9, 10.1e9, 41))
        inside = np.abs(r.frequencies_hz - fs) < 0.005 * fs * (1 - 1e-6)
        assert np.array_equal(~r.computed, inside)
        # The legacy engine keeps each frequency as a 32-bit float.
        f = r.frequencies_hz[~r.computed].astype(np.float32).astype(np.float64)
        x = r.details["port_wavelengths"][~r.computed]
        # Without the turn of the port sections the values are linear in f between the same two
        # edge points, and so is the port sections' length in wavelengths.
        raw = r.s[~r.computed] * np.exp(4j * np.pi * x)[:, None, None]
        assert len(f) >= 3
        # The legacy report interpolates in 32 bits (the weight and every part rounded once), so
        # the points lie on the straight line through the first and the last within a few units
        # in the last place of a float.
        w = ((f - f[0]) / (f[-1] - f[0]))[:, None, None]
        line = raw[0] + w * (raw[-1] - raw[0])
        ulp = np.finfo(np.float32).eps * np.max(np.abs(raw))
        assert np.max(np.abs(raw - line)) < 8 * ulp
        assert not np.allclose(raw[0], raw[-1], rtol=0, atol=100 * ulp)  # a line, not one point repeated
        x_line = x[0] + w[:, 0, 0] * (x[-1] - x[0])
        assert np.max(np.abs(x - x_line)) < 8 * np.finfo(np.float32).eps * np.max(np.abs(x))

    def test_refusals_are_value_errors_with_the_command_lines_text(self, x_band):
        with pytest.raises(ValueError, match=r"^ERROR: height B2 must be less than t$"):
            x_band.replace(b=[0.01016, 0.015, 0.0075])
        with pytest.raises(ValueError, match=r"^ERROR: length l3 must not be negative$"):
            x_band.replace(l=[0.010, 0.011, -0.001])
        with pytest.raises(ValueError, match="ERROR: branch number greater than 11"):
            x_band.replace(branches=12)
        with pytest.raises(ValueError, match=r"^ERROR: waveguide is below cut-off$"):
            x_band.sweep([5e9])
        with pytest.raises(ValueError, match=r"^ERROR: waveguide is above operative band$"):
            x_band.sweep([10e9, 14e9])
        # A port guide as tall as it is wide keeps 10 modes; its neighbour 8: 18 in one cell.
        tall = x_band.replace(a=0.01016, t=0.0152, b=[0.01016, 0.0080, 0.0075], band_hz=None)
        with pytest.raises(ValueError, match="ERROR: .*modes"):
            tall.sweep([20e9])

    def test_a_floating_point_fault_is_an_analysis_error(self):
        # A branch-region mode exactly at its cut-off at this frequency: the legacy network
        # divides by zero there (the command line reports the same); the converged engine is
        # smooth through it.
        c = velmor.Coupler(2, 0.02286, 0.014001, [0.01016, 0.008], [0.010, 0.010], [0.003])
        with pytest.raises(velmor.AnalysisError) as error:
            c.sweep([12.0e9, 12.5546875e9])
        assert isinstance(error.value, RuntimeError)
        assert str(error.value) == ("floating-point error: division by zero while computing the network "
                                    "at f = 12.5546875 GHz")
        r = c.sweep([12.5546875e9], accuracy=1e-3)
        # Lossless within the estimate (an extrapolated point is as lossless as it is exact).
        assert np.allclose(port_power(r.s), 1.0, atol=4 * r.estimated_error + 1e-9)

    def test_agrees_with_the_touchstone_export_of_the_command_line(self, tmp_path, examples, velmor_app):
        import skrf

        shutil.copy(examples / "legacy_x_band_4_branch" / "vlmdat.dat", tmp_path / "vlmdat.dat")
        run = subprocess.run([velmor_app, "--dir", str(tmp_path), "--touchstone", str(tmp_path / "x.s4p")],
                             capture_output=True, cwd=tmp_path)
        assert run.returncode == 0, run.stderr
        exported = skrf.Network(str(tmp_path / "x.s4p"))
        coupler = velmor.read_description(tmp_path / "vlmdat.dat")
        mine = coupler.sweep(exported.f)
        assert exported.s.shape == mine.s.shape
        # Away from the avoided band (whose edge points the command line puts on its grid),
        # the same 32-bit analysis at frequencies printed to 7 digits.
        keep = mine.computed
        assert np.allclose(exported.s[keep], mine.s[keep], atol=2e-5)
        # The file holds every row of the matrix as written: reciprocal and symmetric about both
        # planes of the coupler, as its physics requires.
        s = exported.s
        assert np.allclose(s, np.transpose(s, (0, 2, 1)), atol=1e-6)
        for i, j in ((0, 1), (0, 2), (0, 3)):
            assert np.allclose(s[:, i, i], s[:, j, j], atol=1e-6)


# ---- the converged engine ------------------------------------------------------------------

class TestConvergedEngine:
    def test_every_point_computed_lossless_within_the_accuracy(self, four_branch):
        f = np.linspace(9.9e9, 10.1e9, 9)  # through the legacy engine's singular frequency
        r = four_branch.sweep(f, accuracy=1e-3, threads=2)
        assert r.engine == "converged" and r.computed.all()
        assert np.allclose(port_power(r.s), 1.0, atol=4 * r.estimated_error + 1e-9)
        assert r.reached and r.estimated_error <= 1e-3
        assert len(r.details["point_errors"]) == 9
        assert unitarity_error(r.s) < 4 * r.estimated_error + 1e-9

    @needs_legacy
    def test_agrees_with_the_legacy_engine_away_from_the_singular_frequency(self, x_band):
        f = np.array([9.0e9, 9.5e9, 10.0e9])
        legacy, fine = x_band.sweep(f), x_band.sweep(f, accuracy=1e-3, threads=2)
        # Different mode counts and 32 against 64 bits: a hundredth in |S|.
        assert np.allclose(np.abs(legacy.s), np.abs(fine.s), atol=0.02)

    def test_frequency_below_cut_off_is_a_value_error(self, x_band):
        with pytest.raises(ValueError, match="cut-off"):
            x_band.sweep([6e9], accuracy=1e-3)


# ---- both engines: environment, threads, exports ---------------------------------------------

def engines():
    yield pytest.param(None, marks=needs_legacy, id="legacy")
    yield pytest.param(1e-3, id="converged")


# Sweeps of a fraction of a second for each engine: the converged engine raises its mode density
# until the accuracy is met, which takes far longer per point than the legacy engine.
POINTS = {None: 4000, 1e-3: 6}


class FloatingPointEnvironment:
    """The C library's view of the calling thread's floating-point environment (x86-64 values)."""
    FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW, FE_UNDERFLOW, FE_INEXACT = 0x01, 0x04, 0x08, 0x10, 0x20
    FE_ALL = 0x3D

    def __init__(self):
        self.libm = ctypes.CDLL(ctypes.util.find_library("m"))

    def flags(self):
        return self.libm.fetestexcept(self.FE_ALL)

    def clear(self):
        self.libm.feclearexcept(self.FE_ALL)

    def raise_(self, flags):
        self.libm.feraiseexcept(flags)


@pytest.mark.parametrize("accuracy", engines())
def test_the_callers_floating_point_flags_are_left_as_they_were(x_band, accuracy):
    env = FloatingPointEnvironment()
    f = np.linspace(8.2e9, 12.4e9, 5)
    env.clear()
    x_band.sweep(f, accuracy=accuracy)
    assert env.flags() == 0
    env.raise_(env.FE_DIVBYZERO | env.FE_INEXACT)
    x_band.sweep(f, accuracy=accuracy)
    assert env.flags() == env.FE_DIVBYZERO | env.FE_INEXACT
    env.clear()


@pytest.mark.parametrize("accuracy", engines())
def test_traps_the_caller_switched_on_stay_on_and_do_not_fire_inside(x_band, accuracy):
    env = FloatingPointEnvironment()
    traps = env.FE_INVALID | env.FE_DIVBYZERO | env.FE_OVERFLOW
    before = env.libm.fegetexcept()
    env.libm.feenableexcept(traps)
    try:
        # Near the singular frequency the legacy network divides by nearly nothing and the
        # converged engine works with large intermediate values: nothing may trap.
        x_band.sweep(np.linspace(8.2e9, 8.4e9, 5), accuracy=accuracy)
        assert env.libm.fegetexcept() == traps | before
    finally:
        env.libm.fedisableexcept(traps & ~before)


@pytest.mark.parametrize("accuracy", engines())
def test_two_threads_sweeping_at_once_give_the_sequential_results(x_band, accuracy):
    f = np.linspace(8.5e9, 12.4e9, min(POINTS[accuracy], 22))
    sequential = x_band.sweep(f, accuracy=accuracy).s
    other = x_band.replace(t=0.0145)
    sequential_other = other.sweep(f, accuracy=accuracy).s
    with ThreadPoolExecutor(max_workers=2) as pool:
        jobs = [pool.submit(c.sweep, f, accuracy=accuracy) for c in (x_band, other, x_band, other)]
        results = [job.result().s for job in jobs]
    for got, expected in zip(results, [sequential, sequential_other] * 2):
        assert np.array_equal(got, expected)


@pytest.mark.parametrize("accuracy", engines())
def test_results_are_the_same_for_any_number_of_workers(four_branch, accuracy):
    # Through the legacy engine's avoided band, so that interpolated points are shared out too.
    f = np.linspace(9.9e9, 10.1e9, 2 * POINTS[accuracy] // 1000 + 7)
    one = four_branch.sweep(f, accuracy=accuracy, threads=1)
    three = four_branch.sweep(f, accuracy=accuracy, threads=3)
    assert np.array_equal(one.s, three.s) and np.array_equal(one.computed, three.computed)


@pytest.mark.parametrize("accuracy", engines())
def test_the_gil_is_released_while_computing(x_band, accuracy):
    """A Python thread keeps running while another thread's sweep computes."""
    f = np.linspace(8.5e9, 12.4e9, POINTS[accuracy])
    start = time.perf_counter()
    x_band.sweep(f, accuracy=accuracy)
    alone = time.perf_counter() - start
    if alone < 0.05:
        pytest.skip("the sweep is too short to watch")
    counts = []
    done = threading.Event()

    def count():
        n = 0
        while not done.is_set():
            n += 1
        counts.append(n)

    # The rate of the counting loop on its own, then while a sweep runs in this thread: with the
    # GIL held through the sweep the counter would stand still for nearly all of it.
    counter = threading.Thread(target=count)
    counter.start()
    time.sleep(alone)
    done.set()
    counter.join()
    free_rate = counts.pop() / alone
    done.clear()
    counter = threading.Thread(target=count)
    counter.start()
    start = time.perf_counter()
    x_band.sweep(f, accuracy=accuracy)
    busy = time.perf_counter() - start
    done.set()
    counter.join()
    # Without the release the counter would run only during the sweep's few Python steps, a few
    # per cent of it; with it, about as fast as alone (less on a loaded machine).
    assert counts[0] > 0.1 * free_rate * busy


@pytest.mark.parametrize("accuracy", engines())
def test_network_and_touchstone_round_trip(tmp_path, x_band, accuracy):
    import skrf

    r = x_band.sweep(np.linspace(8.5e9, 12e9, 5), accuracy=accuracy)
    network = r.to_network(name="x band")
    assert isinstance(network, skrf.Network)
    assert np.array_equal(network.f, r.frequencies_hz)
    assert np.array_equal(network.s, r.s)
    network.write_touchstone(str(tmp_path / "x"))
    back = skrf.Network(str(tmp_path / "x.s4p"))
    assert np.allclose(back.f, r.frequencies_hz, rtol=1e-9)
    assert np.allclose(back.s, r.s, atol=1e-9)
