"""The page's order of answers, against the stand-in server (tests/serve/mock_server.py), which can
hold back the live answers: a fast answer to a slider's movement that arrives after the
answer at the tolerance asked, when the slider stopped, must not be drawn over it."""

import json
import os
import pathlib
import re
import subprocess
import sys
import urllib.request

import pytest

pytest.importorskip("selenium", reason="the browser tests need python3-selenium (bash tools/check_tools.sh installs it)")

from conftest import sweeps_drawn, wait_for  # noqa: E402

MOCK = pathlib.Path(__file__).with_name("mock_server.py")
UPLOT = os.environ.get("VELMOR_UPLOT_DIR")
if not UPLOT or not (pathlib.Path(UPLOT) / "uPlot.iife.min.js").exists():
    pytest.skip("VELMOR_UPLOT_DIR does not name the folder of uPlot's dist files", allow_module_level=True)

HELD_BACK = 1.5   # seconds the stand-in holds every live answer (the page's while a slider moves)


@pytest.fixture(scope="module")
def mock():
    process = subprocess.Popen([sys.executable, str(MOCK), "--uplot", UPLOT, "--port", "0",
                                "--slow-live", "--delay", str(HELD_BACK)],
                               stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.match(r"velmor serve: (http://127\.0\.0\.1:\d+/)", line)
    assert match, f"the stand-in printed {line!r}"
    yield match.group(1)
    process.terminate()
    process.wait(timeout=10)


def answered(url, what="sweeps"):
    with urllib.request.urlopen(url + "mock/answered") as reply:
        return json.load(reply)[what]


def test_a_late_fast_answer_is_not_drawn_over_the_settled_one(mock, browser, shots):
    browser.get(mock)
    wait_for(browser, lambda d: sweeps_drawn(d) >= 1 and d.execute_script("return document.body.dataset.busy") == "false",
             "the first sweep")
    before = answered(mock)
    drawn = sweeps_drawn(browser)
    # A movement (its fast request goes out and is held back), then the slider stops.
    browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const slider = document.getElementById('dim-h1-slider');
        slider.value = String(Number(slider.value) + 0.1);
        slider.dispatchEvent(new Event('input', {bubbles: true}));
        setTimeout(() => { slider.dispatchEvent(new Event('change', {bubbles: true})); done(); }, 300);""")
    # Both answers are in: the settled one at once, the fast one after it.
    wait_for(browser, lambda d: answered(mock) >= before + 2, "both sweeps answered", timeout=10)
    wait_for(browser, lambda d: d.execute_script("return document.body.dataset.busy") == "false", "the page idle")
    shots(browser, "after_late_answer")
    shown = browser.execute_script("return window.velmorPage.sweep")
    asked = float(browser.find_element("id", "accuracy").get_attribute("value"))
    # The stand-in's estimate is 0.3 of the accuracy asked: the settled answer is the one shown.
    assert shown["estimate"] == pytest.approx(0.3 * asked)
    assert "settled" in browser.find_element("id", "estimate").text
    assert sweeps_drawn(browser) == drawn + 1
    # While the slider moved: the live pass at the fast tolerance (1e-3) on 101 points; once it
    # stopped, the tolerance asked on the band's own points.
    assert answered(mock, "asked")[before:] == [[asked, None], [1e-3, 101]]
