"""Fixtures of the Python tests: the legacy example couplers, the command line, small couplers."""

import os
import pathlib

import pytest

import velmor

SOURCE = pathlib.Path(os.environ.get("VELMOR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
# The couplers the legacy program came with, kept with their frozen outputs.
EXAMPLES = SOURCE / "tests" / "golden"

FOUR_BRANCH_TOML = """\
# the four-branch coupler of tests/golden/legacy_singular_band_4_branch
branches = 4
a = "22.86 mm"
t = "9.925 mm"   # to the plane S1
b = ["7 mm", "6 mm", "6 mm"]
l = ["10 mm", "11 mm", "11.5 mm"]
h = ["3 mm", "4.5 mm"]

[band]
start = "9.5 GHz"
stop = "10.5 GHz"
step = "10 MHz"
"""


@pytest.fixture
def examples():
    return EXAMPLES


@pytest.fixture
def four_branch_toml(tmp_path):
    path = tmp_path / "four.toml"
    path.write_text(FOUR_BRANCH_TOML, encoding="utf-8")
    return path


@pytest.fixture
def four_branch():
    return velmor.Coupler(4, 0.02286, 0.009925, [0.007, 0.006, 0.006], [0.010, 0.011, 0.0115],
                          [0.003, 0.0045], band_hz=(9.5e9, 10.5e9, 0.01e9))


@pytest.fixture
def velmor_app():
    """The command-line program, when the build says where it is."""
    app = os.environ.get("VELMOR_APP")
    if not app or not os.path.exists(app):
        pytest.skip("VELMOR_APP does not name the built command line")
    return app


needs_legacy = pytest.mark.skipif(not velmor.has_legacy_engine, reason="this build has no legacy engine")
