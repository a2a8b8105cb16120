"""velmor.tolerance: the yield of machined parts, run here, in chunks, and on a dask cluster.

The coupler is a 2-branch 3 dB design narrowed to three frequencies, so that a run of a few
dozen samples takes milliseconds; a spread of 0.1 mm makes some parts fail (t - b2 is only
0.25 mm, so a few are even non-physical) and most pass.
"""

import concurrent.futures
import ctypes
import ctypes.util
import csv
import io
import math
import subprocess

import numpy as np
import pytest

import velmor
from velmor import _velmor

TWO_BRANCH_TOML = """\
# a 2-branch 3 dB coupler, three frequencies around 10 GHz
branches = 2
a = "22.86 mm"
t = "12.3588 mm"
b = ["10.16 mm", "12.1072 mm"]
l = ["39.72 mm", "5.1773 mm"]
h = ["9.9006 mm"]

[band]
start = "9.9 GHz"
stop = "10.1 GHz"
step = "100 MHz"
"""

SIGMA_M = 100e-6
SAMPLES = 24
SEED = 7


@pytest.fixture
def description(tmp_path):
    path = tmp_path / "two.toml"
    path.write_text(TWO_BRANCH_TOML, encoding="utf-8")
    return path


@pytest.fixture
def coupler(description):
    return velmor.read_description(description)


def same_outputs(x, y):
    return x.report == y.report and x.csv == y.csv and x.svg == y.svg


def wilson_interval(passes, trials, z=1.959963984540054):
    p = passes / trials
    centre = (p + z * z / (2 * trials)) / (1 + z * z / trials)
    half = z / (1 + z * z / trials) * math.sqrt(p * (1 - p) / trials + z * z / (4 * trials * trials))
    return centre - half, centre + half


class TestLocalRun:
    def test_the_command_line_writes_the_same_bytes(self, tmp_path, description, coupler, velmor_app):
        done = subprocess.run([velmor_app, "tolerance", "--description", str(description), "--sigma", "0.1",
                               "--samples", str(SAMPLES), "--seed", str(SEED), "--threads", "2"],
                              capture_output=True, check=True)
        result = velmor.tolerance(coupler, sigma=SIGMA_M, samples=SAMPLES, seed=SEED, threads=3,
                                  description=str(description))
        assert done.stdout.decode() == result.report
        for name, text in (("tolerance.txt", result.report), ("tolerance.csv", result.csv),
                           ("tolerance.svg", result.svg)):
            assert (tmp_path / name).read_bytes() == text.encode(), name
        written = tmp_path / "not" / "there"  # write() makes its folder
        result.write(written)
        assert (written / "tolerance.csv").read_bytes() == (tmp_path / "tolerance.csv").read_bytes()

    def test_the_yield_and_its_interval_follow_from_the_table(self, coupler):
        result = velmor.tolerance(coupler, sigma=SIGMA_M, samples=SAMPLES, seed=SEED)
        passes = int(np.count_nonzero(result.table["pass"]))
        assert 0 < passes < SAMPLES, "the fixture should give passing and failing parts"
        assert (result.passes, result.samples) == (passes, SAMPLES)
        assert result.yield_fraction == passes / SAMPLES
        assert result.yield_interval == pytest.approx(wilson_interval(passes, SAMPLES), abs=1e-12)
        assert f"yield: {100 * passes / SAMPLES:.1f} %" in result.report
        # A part passes exactly when it was swept and its worst margin is not negative.
        swept = np.array([s == "swept" for s in result.table["status"]])
        margin = result.table["worst_margin_db"]
        assert np.array_equal(result.table["pass"], swept & (np.nan_to_num(margin, nan=-1.0) >= 0.0))
        assert np.all(np.isnan(margin[~swept]))
        assert all(reason for reason, s in zip(result.table["failure"], swept) if not s)

    def test_the_table_holds_the_csv_rows(self, coupler):
        result = velmor.tolerance(coupler, sigma=SIGMA_M, samples=SAMPLES, seed=SEED)
        rows = list(csv.DictReader(io.StringIO(result.csv)))
        assert [int(r["sample"]) for r in rows] == list(result.table["sample"]) == list(range(SAMPLES))
        for name in result.dimension_names:
            assert np.allclose([float(r[name + "_mm"]) * 1e-3 for r in rows], result.table[name],
                               rtol=0, atol=1e-12)
        assert [r["verdict"] == "pass" for r in rows] == list(result.table["pass"])

    @pytest.mark.parametrize("shape", ["sigma", "uniform"])
    def test_the_errors_have_the_asked_spread_and_only_the_cut_dimensions_move(self, coupler, shape):
        size = 20e-6
        result = velmor.tolerance(coupler, samples=200, seed=SEED, **{shape: size})
        # t, the branch width and the inner section's height and length; not a, b1 or l1.
        assert result.dimension_names == ["t", "h1", "b2", "l2", "h2"]
        assert list(result.dimension_nominal_m) == [coupler.t, coupler.h[0], coupler.b[1], coupler.l[1],
                                                    coupler.h[0]]
        errors = result.table["dimensions_m"] - result.dimension_nominal_m
        if shape == "sigma":
            # 1000 normal draws: the sample standard deviation within 10 % of sigma, the mean near 0.
            assert np.std(errors) == pytest.approx(size, rel=0.1)
            assert abs(np.mean(errors)) < 4 * size / math.sqrt(errors.size)
        else:
            assert np.all(np.abs(errors) <= size)
            assert np.std(errors) == pytest.approx(size / math.sqrt(3), rel=0.1)
        # The two branches of the whole line are drawn on their own, not mirrored.
        assert not np.array_equal(result.table["h1"], result.table["h2"])

    @pytest.mark.parametrize("targets, nominal_passes", [
        ({}, True),
        ({"return_loss_db": 30.0}, False),
        ({"coupling_db": 6.0, "balance_db": 0.2}, False),
    ])
    def test_a_zero_spread_gives_every_sample_the_nominal_verdict(self, coupler, targets, nominal_passes):
        result = velmor.tolerance(coupler, sigma=0.0, samples=5, **targets)
        assert result.nominal["pass"] is nominal_passes
        assert np.all(result.table["dimensions_m"] == result.dimension_nominal_m)
        assert np.all(result.table["pass"] == nominal_passes)
        assert result.yield_fraction == (1.0 if nominal_passes else 0.0)
        assert np.all(result.table["worst_margin_db"] == result.nominal["performance"]["worst_margin_db"])

    def test_with_an_accuracy_the_nominal_verdict_is_that_of_an_ordinary_sweep(self, coupler):
        accuracy = 1e-4
        result = velmor.tolerance(coupler, sigma=0.0, samples=2, accuracy=accuracy)
        assert "accuracy of 0.0001" in result.engine
        sweep = coupler.sweep(result.frequencies_hz, accuracy=accuracy)
        largest = {"worst_return_loss_db": (0, 0), "worst_isolation_db": (0, 1)}
        for name, (i, j) in largest.items():
            level = 10 ** (-result.nominal["performance"][name] / 20)
            assert level == pytest.approx(np.abs(sweep.s[:, i, j]).max(), abs=2 * accuracy), name
        coupled = np.abs(sweep.s[:, 0, 3])
        assert 10 ** (-result.nominal["performance"]["coupling_min_db"] / 20) == pytest.approx(coupled.max(),
                                                                                                abs=2 * accuracy)

    def test_a_sample_depends_on_the_seed_and_its_number_alone(self, coupler):
        whole = velmor.tolerance(coupler, sigma=SIGMA_M, samples=SAMPLES, seed=SEED)
        head = velmor.tolerance(coupler, sigma=SIGMA_M, samples=10, seed=SEED, threads=1)
        assert np.array_equal(head.table["dimensions_m"], whole.table["dimensions_m"][:10])
        assert np.array_equal(head.table["worst_margin_db"], whole.table["worst_margin_db"][:10], equal_nan=True)
        other = velmor.tolerance(coupler, sigma=SIGMA_M, samples=10, seed=SEED + 1)
        assert not np.any(other.table["dimensions_m"] == head.table["dimensions_m"])

    @pytest.mark.parametrize("chunk_size, threads", [(1, 1), (7, 2), (SAMPLES, 3), (1000, 1)])
    def test_chunks_and_threads_give_the_bytes_of_one_run(self, coupler, chunk_size, threads):
        whole = velmor.tolerance(coupler, sigma=SIGMA_M, samples=SAMPLES, seed=SEED, threads=1)
        chunked = velmor.tolerance(coupler, sigma=SIGMA_M, samples=SAMPLES, seed=SEED, threads=threads,
                                   chunk_size=chunk_size)
        assert chunked.chunks == -(-SAMPLES // chunk_size)
        assert same_outputs(chunked, whole)

    def test_two_python_threads_running_at_once_give_the_sequential_results(self, coupler):
        runs = [dict(sigma=SIGMA_M, seed=SEED), dict(uniform=SIGMA_M, seed=SEED + 1, chunk_size=5)]
        sequential = [velmor.tolerance(coupler, samples=SAMPLES, threads=2, **run) for run in runs]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            concurrent_results = list(pool.map(lambda run: velmor.tolerance(coupler, samples=SAMPLES, threads=2,
                                                                              **run), runs))
        assert all(same_outputs(x, y) for x, y in zip(concurrent_results, sequential))

    def test_the_callers_floating_point_flags_are_left_as_they_were(self, coupler):
        libm = ctypes.CDLL(ctypes.util.find_library("m"))
        fe_all, fe_divbyzero, fe_inexact = 0x3D, 0x04, 0x20
        libm.feclearexcept(fe_all)
        velmor.tolerance(coupler, sigma=SIGMA_M, samples=4, threads=2)
        assert libm.fetestexcept(fe_all) == 0
        libm.feraiseexcept(fe_divbyzero | fe_inexact)
        velmor.tolerance(coupler, sigma=SIGMA_M, samples=4, threads=2, chunk_size=2)
        assert libm.fetestexcept(fe_all) == fe_divbyzero | fe_inexact
        libm.feclearexcept(fe_all)


class TestRefusals:
    @pytest.mark.parametrize("options, message", [
        ({}, "exactly one of sigma"),
        ({"sigma": 1e-5, "uniform": 1e-5}, "exactly one of sigma"),
        ({"sigma": -1e-5}, r"^sigma = -1e-05 is out of range"),
        ({"uniform": math.inf}, r"^uniform = inf is not a finite number"),
        ({"sigma": math.nan}, r"^sigma = nan is not a finite number"),
        ({"sigma": 1e-5, "samples": 0}, "samples must be"),
        ({"sigma": 1e-5, "samples": 10**7}, r"^samples = 10000000: give 1 to 1000000"),
        ({"sigma": 1e-5, "seed": -1}, "seed must be"),
        ({"sigma": 1e-5, "seed": 2**64}, "seed must be"),
        ({"sigma": 1e-5, "chunk_size": 0}, "chunk_size must be"),
        ({"sigma": 1e-5, "threads": 0}, "threads must be"),
        ({"sigma": 1e-5, "accuracy": -1.0}, r"^accuracy = -1 is out of range"),
        ({"sigma": 1e-5, "accuracy": math.nan}, r"^accuracy = nan is not a finite number"),
        ({"sigma": 1e-5, "coupling_db": 0.0}, r"^coupling_db = 0 is out of range: give a value from 0.01 to 60"),
        ({"sigma": 1e-5, "coupling_db": 1e100}, r"^coupling_db = 1e\+100 is out of range"),
        ({"sigma": 1e-5, "isolation_db": -3.0}, r"^isolation_db = -3 is out of range"),
        ({"sigma": 1e-5, "band_hz": (9e9, 11e9, 3.0)}, r"beyond the limit of 100000; take a larger step"),
        ({"sigma": 1e-5, "band_hz": (11e9, 9e9, 1e8)}, r"the start 11 GHz is above the stop 9 GHz"),
        ({"sigma": 1e-5, "band_hz": (9e9, 11e9, 1e5), "samples": 1001},
         r"samples x points of the band = 2.0021e\+07, beyond the limit of 2e\+07"),
    ])
    def test_options_that_cannot_be_analysed_are_value_errors(self, coupler, options, message):
        with pytest.raises(ValueError, match=message):
            velmor.tolerance(coupler, **options)

    def test_a_coupler_needs_its_band(self, coupler):
        with pytest.raises(ValueError, match="no band"):
            velmor.tolerance(coupler.replace(band_hz=None), sigma=1e-5)

    def test_a_band_below_the_port_guides_cut_off_is_refused(self, coupler):
        with pytest.raises(ValueError, match="cut-off"):
            velmor.tolerance(coupler.replace(band_hz=(5e9, 6e9, 1e9)), sigma=1e-5)

    def test_chunks_that_do_not_make_up_the_run_are_analysis_errors(self, coupler):
        run = (*coupler._geometry(), *coupler.band_hz, 3.0, 0.5, 20.0, 20.0, "normal", SIGMA_M, 6, SEED, None)
        first, second = (_velmor.tolerance_chunk(*run, 1, a, b) for a, b in ((0, 3), (3, 6)))
        whole = _velmor.tolerance_analysis(*run, 1, "", None)
        assert _velmor.tolerance_analysis(*run, 1, "", [second, first])["csv"] == whole["csv"]
        for chunks in ([first], [first, first, second], [first, "not a chunk"]):
            with pytest.raises(velmor.AnalysisError):
                _velmor.tolerance_analysis(*run, 1, "", chunks)
        other = (*run[:-2], SEED + 1, None)  # the same samples of another seed are another run's
        assert _velmor.tolerance_chunk(*other, 1, 0, 3) != first


@pytest.fixture(scope="module")
def cluster_client():
    """A dask cluster of two worker processes on the loopback interface, or a skip with why."""
    try:
        from dask.distributed import Client, LocalCluster
    except ImportError as error:
        pytest.skip(f"dask.distributed cannot be imported: {error}")
    try:
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, silence_logs=50)
        client = Client(cluster, timeout=30)
    except Exception as error:  # no process spawning, no loopback sockets, ...
        pytest.skip(f"dask.distributed cannot start a local cluster: {error!r}")
    try:
        yield client
    finally:
        client.close()
        cluster.close()


def test_a_cluster_gives_the_bytes_of_a_local_run(coupler, cluster_client):
    import os

    local = velmor.tolerance(coupler, sigma=SIGMA_M, samples=SAMPLES, seed=SEED, description="two.toml")
    spread = velmor.tolerance(coupler, sigma=SIGMA_M, samples=SAMPLES, seed=SEED, description="two.toml",
                              client=cluster_client, chunk_size=5)
    assert spread.chunks == 5
    assert same_outputs(spread, local)
    assert np.array_equal(spread.table["dimensions_m"], local.table["dimensions_m"])
    # The chunks were evaluated by the workers, in processes of their own.
    worker_pids = cluster_client.run(os.getpid)
    assert len(worker_pids) == 2 and os.getpid() not in worker_pids.values()
    assert all(cluster_client.run(lambda: "velmor._velmor" in __import__("sys").modules).values())
    # The default chunking shares the run out over the workers as well.
    default = velmor.tolerance(coupler, uniform=SIGMA_M, samples=SAMPLES, seed=SEED, client=cluster_client)
    assert default.chunks > 1
    assert same_outputs(default, velmor.tolerance(coupler, uniform=SIGMA_M, samples=SAMPLES, seed=SEED))
