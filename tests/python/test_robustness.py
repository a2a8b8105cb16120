"""Hostile arguments and interrupts: every bad argument is a ValueError naming it, before any
work; Ctrl-C stops a long call within a fraction of a second and leaves nothing behind."""

import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import velmor

X_BAND = dict(branches=4, a=0.02286, t=0.015, b=[0.01016, 0.0080, 0.0075], l=[0.010, 0.011, 0.0115],
              h=[0.0030, 0.0045], band_hz=(8.2e9, 12.4e9, 0.1e9))


@pytest.fixture
def x_band():
    return velmor.Coupler(**X_BAND)


@pytest.mark.parametrize("frequencies, options, message", [
    ([-1e9], {}, r"^frequencies_hz\[0\] = -1e\+09 Hz: every frequency must be a finite number of hertz above 0$"),
    ([10e9, math.nan], {"accuracy": 1e-3}, r"^frequencies_hz\[1\] = nan Hz: every frequency"),
    ([1e300], {}, r"^frequencies_hz\[0\] = 1e\+300 Hz is beyond the 32-bit range"),
    ([1e300], {"accuracy": 1e-3}, r"above the single-mode range of the port guide \(up to c/a = 13.1143 GHz\)"),
    ([20e9], {"accuracy": 1e-3}, r"^frequency 2e\+10 Hz is above the single-mode range"),
    ([5e9], {"accuracy": 1e-3}, r"is not above the cut-off c/\(2a\) = 6.55714 GHz of the port guide"),
    (np.full(100001, 10e9), {}, r"^frequencies_hz holds 100001 points, beyond the limit of 100000"),
    ([10e9], {"accuracy": math.nan}, r"^accuracy = nan is not a finite number$"),
    ([10e9], {"accuracy": 1.0}, r"^accuracy = 1 is out of range: give a value from 1e-09 to 0.1$"),
    ([10e9], {"accuracy": 1e-3, "max_density": math.nan}, r"^max_density = nan is not a finite number$"),
    ([10e9], {"accuracy": 1e-3, "max_density": 1e6}, r"^max_density = 1e\+06 is out of range"),
    ([10e9], {"threads": 0}, r"^threads = 0: give 1 to 1024$"),
])
def test_bad_sweep_arguments_are_named(x_band, frequencies, options, message):
    with pytest.raises(ValueError, match=message):
        x_band.sweep(frequencies, **options)


def test_options_are_keywords(x_band):
    with pytest.raises(TypeError):
        x_band.sweep([10e9], 1e-3)  # accuracy by position would read as a second frequency list
    with pytest.raises(TypeError):
        velmor.tolerance(x_band, 1e-5)


def test_dimensions_in_millimetres_get_a_hint(x_band):
    in_mm = dict(X_BAND, a=22.86, t=15.0, b=[10.16, 8.0, 7.5], l=[10.0, 11.0, 11.5], h=[3.0, 4.5], band_hz=None)
    coupler = velmor.Coupler(**in_mm)
    for accuracy in (None, 1e-3):
        with pytest.raises(ValueError, match=r"dimensions are in metres: a = 22.86 m looks like millimetres; "
                                             r"give a = 0.02286"):
            coupler.sweep([10e9], accuracy=accuracy)


def test_version_and_s_db(x_band, velmor_app):
    shown = subprocess.run([velmor_app, "--version"], capture_output=True, text=True, check=True).stdout
    assert shown.splitlines()[0] == f"velmor {velmor.__version__}"
    assert shown.splitlines()[1].startswith("vector unit: ")
    r = x_band.sweep([9e9, 10e9])
    assert np.array_equal(r.s_db, 20 * np.log10(np.abs(r.s)))  # a property, as in scikit-rf
    assert np.array_equal(r.s_db, r.to_network().s_db)


# A call long enough to interrupt: seconds of work at least, whatever the machine.
LONG_CALLS = {
    "converged sweep": "[c.sweep(np.linspace(8.3e9, 12.3e9, 4000), accuracy=1e-6, max_density=32, threads=2) for _ in range(100)]",
    "legacy sweep": "[c.sweep(np.linspace(8.3e9, 12.3e9, 100000), threads=2) for _ in range(100)]",
    "tolerance": "velmor.tolerance(c, sigma=1e-5, samples=50000, threads=2)",
    "design": "[velmor.design(11, (8.5e9, 11.5e9), 3.0, threads=2) for _ in range(100)]",
}


@pytest.mark.parametrize("call", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_ctrl_c_stops_a_long_call_within_a_fraction_of_a_second(call):
    script = textwrap.dedent(f"""
        import sys, numpy as np, velmor
        c = velmor.Coupler(**{X_BAND!r})
        print("started", flush=True)
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(3)
        print("finished", flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(0.5)  # into the compiled work
        child.send_signal(signal.SIGINT)
        signalled = time.monotonic()
        rest = child.communicate(timeout=20)[0]
        stopped_after = time.monotonic() - signalled
    finally:
        child.kill()
    assert rest.strip() == "interrupted" and child.returncode == 3
    assert stopped_after < 2.0  # every point or sample is far shorter; the check runs every 50 ms


# A tolerance run shared out in chunks, here or on a cluster of worker processes: Ctrl-C raises
# KeyboardInterrupt within a second (the signals are looked at every 50 ms, a sample takes
# milliseconds), and a cluster's chunks are cancelled, none left queued or computing.
SPREAD_RUNS = {
    "chunked here": ("pass\n", "velmor.tolerance(c, sigma=1e-5, samples=50000, threads=2, chunk_size=25000)", ""),
    "on a cluster": (
        "from dask.distributed import Client, LocalCluster\n"
        "cluster = LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host='127.0.0.1',\n"
        "                       dashboard_address=None, silence_logs=50)\n"
        "client = Client(cluster, timeout=30)\n",
        "velmor.tolerance(c, sigma=1e-5, samples=50000, client=client, chunk_size=50)",
        # Nothing of the run is left on the cluster once it has caught up with the cancellation.
        "for _ in range(100):\n"
        "    if not any(client.processing().values()) and not client.futures:\n"
        "        break\n"
        "    time.sleep(0.05)\n"
        "print('left on the cluster:', sum(map(len, client.processing().values())), len(client.futures), flush=True)\n"
        "client.close(); cluster.close()\n"),
}


@pytest.mark.parametrize("setup, call, after", SPREAD_RUNS.values(), ids=SPREAD_RUNS.keys())
def test_ctrl_c_stops_a_chunked_or_cluster_tolerance_run_within_a_second(setup, call, after):
    if "dask" in setup:
        pytest.importorskip("dask.distributed")
    indent = lambda text: textwrap.indent(text, "    ")
    script = (
        "import sys, time, numpy as np, velmor\n"
        f"c = velmor.Coupler(**{X_BAND!r})\n"
        "try:\n"
        f"{indent(setup)}\n"
        "except Exception as error:\n"
        "    print('no cluster:', repr(error), flush=True)\n"
        "    sys.exit(4)\n"
        "print('started', flush=True)\n"
        "try:\n"
        f"    {call}\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted at', time.monotonic(), flush=True)\n"  # one clock for every process
        f"{indent(after)}"
        "    sys.exit(3)\n"
        "print('finished', flush=True)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    try:
        first = child.stdout.readline().strip()
        if first.startswith("no cluster:"):
            child.communicate(timeout=30)
            pytest.skip(f"dask.distributed cannot start a local cluster here: {first}")
        assert first == "started"
        time.sleep(1.0)  # into the compiled work, or the workers'
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        said, *rest = child.communicate(timeout=30)[0].splitlines()
    finally:
        child.kill()
    assert said.startswith("interrupted at "), said
    assert float(said.split()[-1]) - signalled < 1.0
    assert child.returncode == 3
    assert rest == (["left on the cluster: 0 0"] if after else [])


def test_band_and_requirements_are_checked_where_they_are_made():
    band = velmor.Band(9e9, 11e9, 0.5e9)
    assert (band.start_hz, band.stop_hz, band.step_hz, len(band)) == (9e9, 11e9, 0.5e9, 5)
    assert band.grid() == [9e9, 9.5e9, 10e9, 10.5e9, 11e9]
    coupler = velmor.Coupler(**dict(X_BAND, band_hz=band))
    assert coupler.band_hz == (9e9, 11e9, 0.5e9)
    with pytest.raises(ValueError, match=r"^band_hz: the start 11 GHz is above the stop 9 GHz; swap them$"):
        velmor.Band(11e9, 9e9, 1e8)
    required = velmor.Requirements(coupling_db=10.0)
    assert (required.coupling_db, required.balance_db, required.return_loss_db, required.isolation_db) == (
        10.0, 0.5, 20.0, 20.0)
    with pytest.raises(ValueError, match=r"^return_loss_db = nan is not a finite number$"):
        velmor.Requirements(return_loss_db=math.nan)
    with pytest.raises(TypeError):
        velmor.Requirements(3.0)  # keywords only


@pytest.mark.parametrize("options, message", [
    ({"coupling_db": math.inf}, r"^coupling_db = inf is not a finite number$"),
    ({"coupling_db": 100.0}, r"^coupling_db = 100 is out of range"),
    ({"band_hz": (9e9, math.nan)}, r"^band_hz\[1\] = nan is not a finite number$"),
    ({"a": 22.86}, r"^a = 22.86 is out of range: give a value from 0.0001 to 10$"),
    ({"return_loss_db": -1.0}, r"^return_loss_db = -1 is out of range"),
])
def test_bad_design_arguments_are_named_before_any_work(options, message):
    arguments = dict(branches=4, band_hz=(8.5e9, 11.5e9), coupling_db=3.0, engine="line")
    arguments.update(options)
    with pytest.raises(ValueError, match=message):
        velmor.design(**arguments)


def test_every_call_takes_every_core_unless_told(monkeypatch, x_band):
    # The thread count each call hands the module, with the module's own default made
    # recognisable: a sweep of either engine, a design and a tolerance run all take it.
    monkeypatch.setattr(velmor._velmor, "default_thread_count", lambda: 3)
    handed = {}

    def recorder(name, real, position):
        def record(*args, **kwargs):
            handed[name] = args[position]
            return real(*args, **kwargs)
        monkeypatch.setattr(velmor._velmor, name, record)

    recorder("sweep_legacy", velmor._velmor.sweep_legacy, 7)
    recorder("sweep_converged", velmor._velmor.sweep_converged, 8)
    recorder("design", velmor._velmor.design, 11)
    recorder("tolerance_analysis", velmor._velmor.tolerance_analysis, 18)
    x_band.sweep([10e9])
    x_band.sweep([10e9], accuracy=1e-3)
    velmor.design(2, (9.5e9, 10.5e9), 3.0, engine="line", max_evaluations=20)
    velmor.tolerance(x_band, sigma=1e-5, samples=2, band_hz=(9.5e9, 10.5e9, 0.5e9))
    assert handed == {"sweep_legacy": 3, "sweep_converged": 3, "design": 3, "tolerance_analysis": 3}
    assert velmor.default_thread_count() == 3
    monkeypatch.undo()
    assert velmor.default_thread_count() >= 1
