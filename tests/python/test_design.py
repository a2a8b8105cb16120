"""velmor.design: a coupler from its targets, as the command line designs it."""

import math

import numpy as np
import pytest

import velmor


def test_a_design_is_a_coupler_on_the_machining_grid_with_its_sweep():
    d = velmor.design(4, (8.5e9, 11.5e9), 3.0, engine="line")
    c = d.coupler
    assert isinstance(c, velmor.Coupler) and c.branches == 4
    start, stop, step = c.band_hz
    assert start <= 8.5e9 and stop >= 11.5e9 and step > 0
    for value in (c.t, *c.b, *c.l[1:], *c.h):
        assert abs(value / 1e-7 - round(value / 1e-7)) < 1e-6  # multiples of 0.1 um
    assert d.evaluations > 0 and isinstance(d.start, velmor.Coupler)
    assert set(d.performance) >= {"worst_return_loss_db", "worst_isolation_db", "coupling_min_db"}
    assert d.meets == (not d.shortfalls)


@pytest.mark.parametrize("kwargs, message", [
    (dict(branches=12), "11"),
    (dict(band_hz=(5e9, 11e9)), "single-mode"),
    (dict(engine="fem"), "engine must be"),
    (dict(margin_db=0.5), "margin"),
    (dict(yield_sigma=1e-5), "go together"),
    (dict(yield_sigma=1e-5, target_yield=95), "fraction"),
])
def test_requests_that_cannot_be_designed_are_value_errors(kwargs, message):
    request = dict(branches=4, band_hz=(8.5e9, 11.5e9), coupling_db=3.0, engine="line")
    request.update(kwargs)
    with pytest.raises(ValueError, match=message):
        velmor.design(**request)


def test_the_reported_performance_is_that_of_the_designed_coupler():
    d = velmor.design(2, (9e9, 10e9), 10.0, threads=2, max_evaluations=60)
    f = np.linspace(9e9, 10e9, 5)
    r = d.coupler.sweep(f, accuracy=1e-3, threads=2)
    s11, s14 = np.abs(r.s[:, 0, 0]), np.abs(r.s[:, 0, 3])
    # The check covers more points than these five: their worst values lie within its bounds.
    assert -20 * np.log10(s11).max() >= d.performance["worst_return_loss_db"] - 0.05
    coupling = -20 * np.log10(s14)
    assert coupling.min() >= d.performance["coupling_min_db"] - 0.05
    assert coupling.max() <= d.performance["coupling_max_db"] + 0.05


def test_a_margin_and_a_yield_are_kept_by_the_design():
    # the ideal line model designs and sweeps the parts: milliseconds
    with_margin = velmor.design(3, (9.5e9, 10.5e9), 3.0, engine="line", margin_db=0.2, threads=2)
    assert with_margin.meets and with_margin.margin_db == 0.2
    assert with_margin.performance["worst_margin_db"] >= 0.2
    for_yield = velmor.design(3, (9.5e9, 10.5e9), 3.0, engine="line", yield_sigma=100e-6, target_yield=0.9,
                              yield_samples=60, threads=2)
    assert for_yield.meets == (for_yield.yield_estimate >= 0.9)
    assert for_yield.yield_line.startswith("yield: ") and "60 samples" in for_yield.yield_line


def test_requirements_given_as_an_object_design_what_the_keywords_design():
    required = velmor.Requirements(coupling_db=10.0, balance_db=0.4, return_loss_db=22.0, isolation_db=21.0)
    by_object = velmor.design(3, (9.5e9, 10.5e9), requirements=required, engine="line", threads=2)
    by_keywords = velmor.design(3, (9.5e9, 10.5e9), 10.0, balance_db=0.4, return_loss_db=22.0, isolation_db=21.0,
                                engine="line", threads=2)
    assert by_object.coupler == by_keywords.coupler
    assert by_object.performance == by_keywords.performance
    # A design for other requirements is another coupler: the object is not ignored.
    assert velmor.design(3, (9.5e9, 10.5e9), 3.0, engine="line", threads=2).coupler != by_object.coupler


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(requirements=velmor.Requirements(coupling_db=3.0), coupling_db=3.0), TypeError, "not both"),
    (dict(requirements=velmor.Requirements(), return_loss_db=25.0), TypeError, "return_loss_db, not both"),
    (dict(requirements=(3.0, 0.5, 20.0, 20.0)), TypeError, "velmor.Requirements"),
    (dict(), TypeError, "needs the coupling"),
    (dict(coupling_db=3.0, balance_db=math.inf), ValueError, r"^balance_db = inf is not a finite number$"),
])
def test_requirements_are_one_object_or_keywords_never_both(kwargs, error, message):
    with pytest.raises(error, match=message):
        velmor.design(4, (8.5e9, 11.5e9), engine="line", **kwargs)
