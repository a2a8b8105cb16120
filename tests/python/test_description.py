"""Descriptions: the named (TOML) and legacy files, both ways, and their errors."""

import math

import numpy as np
import pytest

import velmor
from conftest import FOUR_BRANCH_TOML, needs_legacy


def test_named_description_reads_every_quantity_in_si_units(four_branch_toml):
    c = velmor.read_description(four_branch_toml)

    def legacy(*values):  # as a legacy read gives them: the floats nearest, widened
        return tuple(float(np.float32(v)) for v in values)

    assert c.branches == 4
    assert (c.a, c.t) == legacy(0.02286, 0.009925)
    # Dimensions are numpy arrays, read-only: the coupler stays as it was made.
    assert isinstance(c.b, np.ndarray) and not c.b.flags.writeable
    assert tuple(c.b) == legacy(0.007, 0.006, 0.006)
    assert tuple(c.l) == legacy(0.010, 0.011, 0.0115)
    assert tuple(c.h) == legacy(0.003, 0.0045)
    # The band as a legacy read gives it: the Hz floats the legacy engine sweeps from.
    assert c.band_hz == (float(np.float32(9.5e9)), float(np.float32(10.5e9)), 1e7)
    assert c.section_count == 3 and c.width_count == 2


@pytest.mark.parametrize("change, message", [
    (('b = ["7 mm", "6 mm", "6 mm"]', 'b = ["7 mm", "6 mm"]'),
     "line 5: b holds 2 values; N/2 + 1 heights are needed, section_count = 3"),
    (('a = "22.86 mm"', 'a = 22.86'), "line 3: a = 22.86 has no unit"),
    (('"3 mm"', '"3 MM"'), 'line 7: h[0]: "3 MM" has an unknown unit "MM"'),
    (('step = "10 MHz"', 'step = "10 mm"'), "line 12: band.step: \"10 mm\" is a length where a frequency"),
    (("t = ", "T = "), "line 4: unknown key T"),
    (('start = "9.5 GHz"\n', ""), "line 9: missing key band.start"),
])
def test_named_errors_name_the_key_and_the_line(tmp_path, change, message):
    path = tmp_path / "bad.toml"
    text = FOUR_BRANCH_TOML.replace(*change)
    assert text != FOUR_BRANCH_TOML
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as error:
        velmor.read_description(path)
    assert str(error.value).startswith(str(path) + ", line")
    assert message in str(error.value)


def test_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        velmor.read_description(tmp_path / "none.toml")
    with pytest.raises(FileNotFoundError):
        velmor.read_description(tmp_path / "vlmdat.dat")


def test_named_file_written_reads_back_to_the_same_coupler(tmp_path, four_branch_toml):
    c = velmor.read_description(four_branch_toml)
    odd = c.replace(a=0.1 + 0.2, b=[1 / 300, 0.006, 0.006], h=[0.003, 2 / 3 * 1e-2])
    path = tmp_path / "written.toml"
    odd.write_description(path)
    assert velmor.read_description(path) == odd
    text = path.read_text(encoding="utf-8")
    assert 'a = "300.00000000000004 mm"' in text  # a double: its shortest decimal
    assert '"10 mm"' in text and '"6.000000000 mm"' in text  # a float read, and a double as ten digits


def test_legacy_text_holds_each_value_as_its_float(four_branch):
    lines = four_branch.description_text(named=False).split("\n")
    assert lines[:4] == ["4", "0.02286", "0.009925", "0.007"]
    assert lines[-4:] == ["9.5", "10.5", "0.01", ""]
    with pytest.raises(ValueError, match="needs 13 characters"):
        four_branch.replace(a=1.00000026e-11).description_text(named=False)


def test_a_description_needs_the_band(four_branch, tmp_path):
    with pytest.raises(ValueError, match="band"):
        four_branch.replace(band_hz=None).write_description(tmp_path / "x.toml")


@needs_legacy
def test_legacy_file_and_its_named_conversion_hold_the_same_floats(tmp_path, examples):
    legacy = velmor.read_description(examples / "legacy_x_band_11_branch" / "vlmdat.dat")
    named_path = tmp_path / "eleven.toml"
    legacy.write_description(named_path)
    named = velmor.read_description(named_path)
    # The legacy values are floats widened; the named file gives them back exactly.
    assert named == legacy
    for value in (legacy.a, legacy.t, *legacy.b, *legacy.l, *legacy.h):
        assert float(np.float32(value)) == value
    back = tmp_path / "vlmdat.dat"
    named.write_description(back)
    assert velmor.read_description(back) == legacy


@needs_legacy
def test_legacy_read_failure_is_a_value_error(tmp_path):
    path = tmp_path / "vlmdat.dat"
    path.write_text("4\n0.02286\n", encoding="ascii")
    with pytest.raises(ValueError):
        velmor.read_description(path)


class TestCouplerArguments:
    def test_keywords_and_sequences(self):
        c = velmor.Coupler(branches=1, a=0.02286, t=0.0142, b=np.array([0.0096]), l=(0.0075,), h=[0.003])
        assert tuple(c.b) == (0.0096,) and c.band_hz is None
        with pytest.raises(ValueError, match="no band"):
            c.frequencies()

    @pytest.mark.parametrize("kwargs, message", [
        (dict(branches=4, b=[0.007, 0.006]), "b holds 2 values; 4 branches need section_count = N/2 + 1 = 3"),
        (dict(branches=4, l=[0.01] * 4), "l holds 4 values"),
        (dict(branches=4, h=[0.003]), "width_count = (N + 1)/2 = 2"),
        (dict(branches=12), "11"),
        (dict(branches=0), "1"),
        (dict(band_hz=(1e10, 9e9, 1e7)), "band_hz: the start 10 GHz is above the stop 9 GHz; swap them"),
        (dict(band_hz=(9e9, 1e10)), "triple"),
        (dict(band_hz=(9e9, 1e10, 0)), "band_hz: the step 0 GHz must be above 0"),
        (dict(band_hz=(9e9, 1e10, math.nan)), "must be finite numbers"),
        (dict(band_hz=(9e9, 11e9, 3.0)), "gives 6.667e+08 points, beyond the limit of 100000"),
        (dict(t=math.inf), "t = inf: every dimension must be a finite length in metres"),
        (dict(h=[0.003, math.nan]), "h[1] = nan: every dimension must be a finite length in metres"),
    ])
    def test_wrong_arguments_are_named(self, four_branch, kwargs, message):
        with pytest.raises(ValueError) as error:
            four_branch.replace(**kwargs)
        assert message in str(error.value)

    def test_equality_and_repr(self, four_branch):
        assert four_branch == four_branch.replace()
        assert four_branch != four_branch.replace(t=0.0099)
        assert eval(repr(four_branch), {"velmor": velmor}) == four_branch

    def test_frequencies_are_the_points_of_the_legacy_sweep(self, four_branch, examples):
        f = four_branch.replace(band_hz=(8.2e9, 12.4e9, 0.1e9)).frequencies()
        assert len(f) == 43 and f[0] == 8.2e9 and math.isclose(f[-1], 12.4e9)
        # 9.5 to 10.5 GHz in 10 MHz steps, as a description gives it (Hz floats: the stop 512 Hz
        # short of the grid): the 101 points of the legacy run.
        c = velmor.read_description(examples / "legacy_singular_band_4_branch" / "vlmdat.dat") \
            if velmor.has_legacy_engine else four_branch.replace(
                band_hz=(float(np.float32(9.5e9)), float(np.float32(10.5e9)), 1e7))
        assert len(c.frequencies()) == 101
