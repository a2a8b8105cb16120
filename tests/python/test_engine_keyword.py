"""Coupler.sweep(engine=...): every registered engine by name, through the one registry."""

import numpy as np
import pytest

import velmor

TWO_BRANCH = dict(branches=2, a=0.02286, t=0.015, b=[0.01016, 0.0080], l=[0.005, 0.0065], h=[0.0040],
                  band_hz=(9e9, 10e9, 0.5e9))


def test_every_registered_engine_sweeps_a_lossless_coupler():
    assert velmor.engine_names() == ["legacy", "converged", "fem", "ideal-line"]
    coupler = velmor.Coupler(**TWO_BRANCH)
    # The converged engine to 1e-5 as the reference of the mode-matching engines.
    reference = coupler.sweep([9.5e9], engine="converged", accuracy=1e-5)
    for name in velmor.engine_names():
        r = coupler.sweep([9.5e9], engine=name)
        assert r.engine == name
        s = r.s[0]
        # Lossless: S^H S = 1 (the legacy engine's 32-bit stores, the others to rounding).
        np.testing.assert_allclose(s.conj().T @ s, np.eye(4), atol=2e-5, err_msg=name)
        if name != "ideal-line":
            error = np.abs(np.abs(s[0]) - np.abs(reference.s[0][0])).max()
            assert error <= r.details["point_errors"][0] + reference.details["point_errors"][0], name


def test_an_unknown_engine_is_named_with_the_known_ones():
    with pytest.raises(ValueError, match="known: legacy, converged, fem, ideal-line"):
        velmor.Coupler(**TWO_BRANCH).sweep([9.5e9], engine="spice")


def test_accuracy_alone_is_the_registered_converged_engine():
    # The same engine as the command line's and engine="converged": the same vector unit, ladder,
    # estimates and verdict, so the same bits (a second path to the engine would differ in the
    # last places where the process runs on a wider vector unit than the baseline).
    coupler = velmor.Coupler(**TWO_BRANCH)
    f = [9.0e9, 9.5e9, 10.0e9]
    alone = coupler.sweep(f, accuracy=1e-6)
    named = coupler.sweep(f, engine="converged", accuracy=1e-6)
    np.testing.assert_array_equal(alone.s, named.s)
    assert alone.details["point_errors"] == named.details["point_errors"]
    assert alone.estimated_error == named.estimated_error
    assert alone.reached == named.reached
    assert alone.details["method"] == named.details["method"]
