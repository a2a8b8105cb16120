"""Conductor loss: a plain section's TE10 attenuation against scikit-rf's RectangularWaveguide,
which uses the same perturbation and the same roughness model, and a lossy coupler's passivity."""

import math

import numpy as np
import pytest

import velmor

skrf = pytest.importorskip("skrf")
from skrf.media import RectangularWaveguide  # noqa: E402


@pytest.mark.parametrize("a, b, start, stop, sigma, rq", [
    (2.54e-3, 1.27e-3, 75e9, 110e9, 4.098e7, 0.0),       # WR-10, smooth gold
    (2.54e-3, 1.27e-3, 75e9, 110e9, 3.816e7, 0.4e-6),    # WR-10, rough aluminium
    (22.86e-3, 10.16e-3, 8.2e9, 12.4e9, 5.813e7, 1e-6),  # WR-90, rough copper
])
def test_te10_attenuation_agrees_with_scikit_rf(a, b, start, stop, sigma, rq):
    f = np.linspace(start, stop, 21)
    guide = RectangularWaveguide(skrf.Frequency.from_f(f, unit="hz"), a=a, b=b, rho=1.0 / sigma,
                                            roughness=rq if rq > 0 else None)
    ours = velmor.attenuation(a, b, f, conductivity=sigma, roughness=rq)
    np.testing.assert_allclose(ours, np.asarray(guide.alpha_c), rtol=1e-6, atol=0)


def test_metal_by_name_and_hammerstad_differ_from_groiss():
    f = [94e9]
    gold = velmor.attenuation(2.54e-3, 1.27e-3, f, metal="gold")
    assert gold[0] == pytest.approx(velmor.attenuation(2.54e-3, 1.27e-3, f, conductivity=4.098e7)[0], rel=1e-15)
    groiss = velmor.attenuation(2.54e-3, 1.27e-3, f, metal="gold", roughness=0.2e-6)
    hammer = velmor.attenuation(2.54e-3, 1.27e-3, f, metal="gold", roughness=0.2e-6, roughness_model="hammerstad")
    assert groiss[0] > gold[0] and hammer[0] > gold[0] and hammer[0] != groiss[0]
    assert math.isnan(velmor.attenuation(2.54e-3, 1.27e-3, f, metal="gold", mode=2)[0])  # below cut-off


@pytest.mark.parametrize("keywords, message", [
    ({"metal": "lead"}, "aluminium, brass, copper, gold, silver"),
    ({"conductivity": float("nan")}, "conductivity"),
    ({"conductivity": -1.0}, "conductivity"),
    ({"metal": "gold", "roughness": float("inf")}, "roughness"),
    ({"metal": "gold", "roughness_model": "smooth"}, "roughness_model"),
    ({"metal": "gold", "plating": ("gold", 0.0)}, "plating"),
    ({"roughness": 1e-6}, "conductivity or metal"),
    ({"perfect_faces": True}, "conductivity or metal"),
])
def test_bad_loss_keywords_are_refused_by_name(four_branch, keywords, message):
    with pytest.raises(ValueError, match=message):
        four_branch.sweep([10e9], accuracy=1e-3, **keywords)


@pytest.mark.parametrize("engine", [None, "fem"])
def test_perfect_faces_leave_out_the_faces_loss(four_branch, engine):
    # Every wall lossy by default; perfect_faces=True takes the faces across the line as perfect
    # conductors, so less power is dissipated, in the converged engine and the finite elements.
    f = [9.8e9, 10.2e9]
    accuracy = 1e-3 if engine is None else None
    whole = four_branch.sweep(f, accuracy=accuracy, engine=engine, metal="brass")
    without = four_branch.sweep(f, accuracy=accuracy, engine=engine, metal="brass", perfect_faces=True)
    assert np.all(np.asarray(without.details["dissipated_power"]) < np.asarray(whole.details["dissipated_power"]))


def test_lossy_sweep_is_passive_and_dissipates(four_branch):
    f = np.linspace(9.6e9, 10.4e9, 5)
    lossless = four_branch.sweep(f, accuracy=1e-3)
    lossy = four_branch.sweep(f, accuracy=1e-3, metal="brass", plating=("gold", 3e-6))
    dissipated = np.asarray(lossy.details["dissipated_power"])
    assert np.all(dissipated > 1e-4) and np.all(dissipated < 0.05)
    assert np.all(np.abs(np.asarray(lossless.details["dissipated_power"])) < 1e-12)


def test_design_with_lossy_walls_names_an_insertion_loss_it_misses():
    result = velmor.design(1, (9.9e9, 10.1e9), 3.0, metal="brass", insertion_loss_db=1e-4, threads=2)
    assert any("insertion loss" in s for s in result.shortfalls)
    assert result.performance["worst_insertion_loss_db"] > 1e-4
    with pytest.raises(ValueError, match="insertion_loss_db"):
        velmor.design(1, (9.9e9, 10.1e9), 3.0, insertion_loss_db=-1.0)


def test_tolerance_on_lossy_walls_counts_the_insertion_loss(four_branch):
    band = (9.8e9, 10.2e9, 0.1e9)
    lossless = velmor.tolerance(four_branch, sigma=1e-5, samples=4, band_hz=band, threads=2,
                                return_loss_db=1.0, isolation_db=1.0, balance_db=10.0)
    lossy = velmor.tolerance(four_branch, sigma=1e-5, samples=4, band_hz=band, threads=2, metal="brass",
                             insertion_loss_db=1e-4, return_loss_db=1.0, isolation_db=1.0, balance_db=10.0)
    assert "lossy walls, brass" in lossy.report
    assert "insertion loss -10 log10(|S13|^2 + |S14|^2) <= 0.000 dB" in lossy.report
    assert "swept parts missing the insertion loss: 4" in lossy.report
    assert "lossy walls" not in lossless.report


@pytest.mark.parametrize("engine, keywords, message", [
    (None, {}, "legacy engine has no conductor-loss model"),
    ("legacy", {}, "legacy engine has no conductor-loss model"),
    ("ideal-line", {}, "ideal-line engine has no conductor-loss model"),
    ("fem", {"roughness": 1e-6}, "conductivity or metal"),
])
def test_engines_without_a_loss_model_refuse_lossy_walls(four_branch, engine, keywords, message):
    walls = keywords or {"metal": "gold"}
    with pytest.raises(ValueError, match=message):
        four_branch.sweep([10e9], engine=engine, **walls)


def test_finite_elements_take_lossy_walls_as_verify_does(four_branch):
    f = [9.8e9, 10.2e9]
    fem = four_branch.sweep(f, engine="fem", metal="brass")
    converged = four_branch.sweep(f, accuracy=1e-4, metal="brass")
    dissipated = np.asarray(fem.details["dissipated_power"])
    assert np.all(dissipated > 1e-4)
    # The same walls by both methods: 1 - sum |S1k|^2 moves by at most 4 max |dS1k|, so the two
    # dissipated powers agree within four times the sum of the two estimates.
    bound = 4.0 * (np.asarray(fem.details["point_errors"]) + np.asarray(converged.details["point_errors"]))
    difference = np.abs(dissipated - np.asarray(converged.details["dissipated_power"]))
    assert np.all(difference <= bound), (difference, bound)
