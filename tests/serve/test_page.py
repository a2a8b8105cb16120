"""The design page of `velmor serve` in a real browser (Debian's chromium, driven through
chromium-driver by selenium): the program serves a folder, the page follows a dimension, refuses a
bad one, designs a coupler, hands over its Touchstone file and saves the description.

The program is the one VELMOR_APP names. Screenshots of every step go to the test's temporary
folder and, with VELMOR_SCREENSHOTS=DIR, are kept in DIR as well.
"""

import csv
import io
import os
import re
import signal
import subprocess
import tomllib

import numpy as np
import pytest

pytest.importorskip("selenium", reason="the browser tests need python3-selenium (bash tools/check_tools.sh installs it)")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from conftest import sweeps_drawn, viewport, wait_for  # noqa: E402

APP = os.environ.get("VELMOR_APP")
if not APP or not os.path.exists(APP):
    pytest.skip("VELMOR_APP does not name the built velmor program", allow_module_level=True)


@pytest.fixture(scope="module")
def server(workdir):
    folder = workdir / "folder"
    folder.mkdir()
    process = subprocess.Popen([APP, "serve", "--port", "0", "--dir", str(folder)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.match(r"velmor serve: (http://127\.0\.0\.1:(\d+)/) \((.*); Ctrl-C stops\)$", line.rstrip("\n"))
    if not match:
        process.kill()
        process.wait()
        errors = process.stderr.read()
        if "not expected" in errors and "serve" in errors:
            pytest.skip(f"this build of velmor has no serve command ({errors.strip().splitlines()[0]})")
        pytest.fail(f"velmor serve printed {line!r} first; stderr: {errors}")
    yield {"url": match.group(1), "folder": folder}
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        pytest.fail("velmor serve did not stop on SIGTERM")


def idle_after(driver, count):
    """Waits until the page has drawn more than `count` sweeps and has nothing in flight."""
    wait_for(driver, lambda d: sweeps_drawn(d) > count and d.execute_script("return document.body.dataset.busy") == "false",
             "the page to draw the answer to its last request")


def plot(driver):
    data = driver.execute_script("return window.velmorPage.plotData")
    return {name: np.array(values, dtype=float)
            for name, values in zip(("f", "s11", "s12", "s13", "s14"), data)}


def description(driver):
    return driver.execute_script("return window.velmorPage.description")


def field_error(driver, field_id):
    return driver.find_element(By.ID, f"{field_id}-error").text


def assert_band_grid(f_ghz, band):
    """The sweep over the band's own step: start, start + step, ... up to the last not beyond stop."""
    f = np.asarray(f_ghz, dtype=float)
    step = band["step"]
    assert f[0] == pytest.approx(band["start"], abs=1e-6)
    assert np.allclose(np.diff(f), step, atol=1e-6)
    assert f[-1] <= band["stop"] + 1e-6 and f[-1] + step > band["stop"] - 1e-6
    assert len(f) >= 2


# A settled sweep holds every |S| to 1e-4: the four powers out of a lossless coupler then add up to
# 1 within 2 (|S11| + ... + |S14|) 1e-4 < 2 * 1.5e-4, whatever the coupler.
SETTLED_POWER = 5e-4


def power_sum(curves):
    return sum(10 ** (curves[k] / 10) for k in ("s11", "s12", "s13", "s14"))


@pytest.fixture(scope="module")
def page(server, browser, shots):
    browser.get(server["url"])
    wait_for(browser, lambda d: sweeps_drawn(d) >= 1 and d.find_elements(By.CSS_SELECTOR, "#drawing path"),
             "the first sweep and the drawing")
    shots(browser, "loaded")
    return browser


def test_loaded_page_shows_the_folders_coupler(page):
    d = description(page)
    names = [row.get_attribute("data-name") for row in page.find_elements(By.CSS_SELECTOR, "#dimensions .dim")]
    n = d["branches"]
    # The whole line's names: N + 1 sections, N branches, a wall under each of the N - 1 inner sections.
    for name in ["a", "t", *[f"b{k}" for k in range(1, n + 2)], *[f"l{k}" for k in range(1, n + 2)],
                 *[f"h{j}" for j in range(1, n + 1)], *[f"w{k}" for k in range(2, n + 1)]]:
        assert name in names, f"no field for {name}: {names}"
    # Every dimension with a unit; the walls only shown, the others with a slider as well.
    for name in names:
        row = page.find_element(By.CSS_SELECTOR, f'#dimensions .dim[data-name="{name}"]')
        assert row.find_element(By.CSS_SELECTOR, ".unit").text == "mm"
        sliders = row.find_elements(By.CSS_SELECTOR, "input[type=range]")
        assert len(sliders) == (0 if re.fullmatch(r"w\d+|L", name) else 1), name
    # Labelled: every input of the page has an accessible name.
    unnamed = page.execute_script("""
        return Array.from(document.querySelectorAll('input, button')).filter(el =>
            !(el.labels && el.labels.length) && !el.getAttribute('aria-label') && !el.textContent.trim()).map(el => el.id);""")
    assert unnamed == []
    # 1280 x 800: nothing sticks out sideways.
    assert page.execute_script("return document.documentElement.scrollWidth - window.innerWidth") <= 0

    curves = plot(page)
    assert_band_grid(curves["f"], d["band"])
    # A lossless coupler: the four powers out of a matched input add up to the power in.
    assert np.max(np.abs(power_sum(curves) - 1)) < SETTLED_POWER

    # The drawing to scale: its extent is the line's length by the two main guides, 2t.
    box = page.execute_script("return document.querySelector('#drawing path').getBBox()")
    assert box["height"] == pytest.approx(2 * d["t"], rel=1e-6)
    length = float(page.find_element(By.ID, "dim-L").get_attribute("value"))
    assert box["width"] == pytest.approx(length, rel=1e-6)


def test_slider_moves_the_plot_and_its_mirror(page, shots):
    before = plot(page)
    picture = page.find_element(By.ID, "plot-s").screenshot_as_png
    h1 = float(page.find_element(By.ID, "dim-h1").get_attribute("value"))
    count = sweeps_drawn(page)
    slider = page.find_element(By.ID, "dim-h1-slider")
    slider.send_keys(*[Keys.ARROW_RIGHT] * 20)    # by keyboard, 0.01 mm a step
    idle_after(page, count)
    shots(page, "h1_moved")

    moved = float(page.find_element(By.ID, "dim-h1").get_attribute("value"))
    assert moved == pytest.approx(h1 + 0.2, abs=0.011)
    # h1 and h4 are one entry of the quarter: the mirror follows.
    assert page.find_element(By.ID, "dim-h4").get_attribute("value") == page.find_element(By.ID, "dim-h1").get_attribute("value")
    assert description(page)["h"][0] == pytest.approx(moved)

    after = plot(page)
    assert np.max(np.abs(after["s14"] - before["s14"])) > 0.01
    assert np.max(np.abs(after["s11"] - before["s11"])) > 0.01
    assert page.find_element(By.ID, "plot-s").screenshot_as_png != picture
    # Settled: the last answer is the one at the tolerance asked, and it reached it.
    estimate = page.find_element(By.ID, "estimate").text
    assert "settled" in estimate and "reached" in estimate and "NOT" not in estimate
    assert np.max(np.abs(power_sum(after) - 1)) < SETTLED_POWER


def test_dragged_slider_draws_the_live_pass_then_the_settled_sweep(page, shots):
    from selenium.webdriver.common.action_chains import ActionChains

    estimate = page.find_element(By.ID, "estimate")
    h2 = description(page)["h"][1]
    count = sweeps_drawn(page)
    slider = page.find_element(By.ID, "dim-h2-slider")
    ActionChains(page).click_and_hold(slider).move_by_offset(25, 0).perform()
    try:
        # Held down: the live answer is drawn while the slider has not been let go.
        wait_for(page, lambda d: "moving" in estimate.text and sweeps_drawn(d) > count, "the live pass drawn")
        shots(page, "h2_dragged")
        assert len(plot(page)["f"]) == 101
        assert "live pass, tolerance 1e-3, reached" in estimate.text
    finally:
        ActionChains(page).release().perform()
    wait_for(page, lambda d: "settled" in estimate.text and d.execute_script("return document.body.dataset.busy") == "false",
             "the settled sweep once the slider is let go")
    assert description(page)["h"][1] > h2
    assert_band_grid(plot(page)["f"], description(page)["band"])


def test_bad_value_is_named_beside_its_field_and_the_plot_stays(page, shots):
    before = plot(page)
    count = sweeps_drawn(page)
    t = page.find_element(By.ID, "dim-t")
    old = t.get_attribute("value")
    b1 = float(page.find_element(By.ID, "dim-b1").get_attribute("value"))
    t.send_keys(Keys.CONTROL, "a")
    t.send_keys(f"{b1 / 2:g}", Keys.ENTER)
    try:
        wait_for(page, lambda d: "less than t" in field_error(d, "dim-t"), "the refusal beside t")
        shots(page, "t_refused")
        assert t.get_attribute("aria-invalid") == "true"
        assert sweeps_drawn(page) == count
        assert np.array_equal(plot(page)["s11"], before["s11"])
    finally:
        # The later steps work on the coupler as it was.
        t.send_keys(Keys.CONTROL, "a")
        t.send_keys(old, Keys.ENTER)
    wait_for(page, lambda d: not field_error(d, "dim-t") and sweeps_drawn(d) > count, "t accepted again")


def test_refused_design_option_is_named_beside_its_field(page, shots):
    before = description(page)
    form = run_job(page, "design-form", {"d-margin": "-1"})
    shots(page, "design_refused")
    assert form.get_attribute("data-state") == "refused"
    margin = page.find_element(By.ID, "d-margin")
    assert margin.get_attribute("aria-invalid") == "true"
    beside = margin.find_element(By.XPATH, "..").find_element(By.CSS_SELECTOR, ".field-error").text
    assert beside.startswith("margin:") and "-1" in beside
    assert description(page) == before
    margin.send_keys(Keys.CONTROL, "a")
    margin.send_keys(Keys.DELETE)


def test_design_loads_a_coupler_that_meets_what_was_asked(page, shots):
    before = description(page)
    count = sweeps_drawn(page)
    asked = {"d-coupling": "3", "d-branches": "4", "d-band-lo": "9.5", "d-band-hi": "10.5",
             "d-return-loss": "20", "d-isolation": "20", "d-balance": "0.5"}
    for field, value in asked.items():
        element = page.find_element(By.ID, field)
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(value)
    form = page.find_element(By.ID, "design-form")
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait_for(page, lambda d: form.get_attribute("data-state") in ("running", "queued", "done", "refused", "failed"),
             "the design to start")
    shots(page, "design_running")
    wait_for(page, lambda d: form.get_attribute("data-state") in ("done", "failed", "cancelled", "refused"),
             "the design to finish", timeout=60)
    refusal = form.find_element(By.CSS_SELECTOR, ".job-error").text
    if refusal.startswith("no job kind 'design'"):
        pytest.skip(f"this velmor serve runs no design jobs yet ({refusal})")
    assert form.get_attribute("data-state") == "done", refusal
    assert form.get_attribute("data-met") == "true"
    idle_after(page, count)
    shots(page, "designed")

    designed = description(page)
    assert designed != before
    assert designed["requirements"]["band"] == pytest.approx([9.5, 10.5])
    assert float(page.find_element(By.ID, "dim-h1").get_attribute("value")) == pytest.approx(designed["h"][0])
    # What the plot shows of the designed coupler meets the requirements inside their band.
    curves = plot(page)
    inside = (curves["f"] >= 9.5 - 1e-9) & (curves["f"] <= 10.5 + 1e-9)
    assert inside.sum() >= 10
    assert np.all(curves["s11"][inside] <= -20 + 0.01)
    assert np.all(curves["s12"][inside] <= -20 + 0.01)
    assert np.all(np.abs(curves["s14"][inside] + 3) <= 0.5 + 0.01)


def test_touchstone_download_reads_in_scikit_rf(page, shots):
    import skrf

    button = page.find_element(By.CSS_SELECTOR, '#downloads [data-export="touchstone"]')
    button.click()
    target = page.downloads / "coupler.s4p"
    wait_for(page, lambda d: target.exists() and not list(page.downloads.glob("*.crdownload")), "coupler.s4p")
    shots(page, "touchstone_downloaded")

    network = skrf.Network(str(target))
    assert network.nports == 4
    assert_band_grid(network.f / 1e9, description(page)["band"])
    s = network.s
    # Reciprocal and lossless: S = S^T and S^H S = 1 at every frequency.
    assert np.max(np.abs(s - np.transpose(s, (0, 2, 1)))) < 1e-3
    unitary = np.einsum("fki,fkj->fij", s.conj(), s)
    assert np.max(np.abs(unitary - np.eye(4))) < 1e-3
    # Two planes of symmetry: every port sees the same match.
    for k in (1, 2, 3):
        assert np.max(np.abs(np.abs(s[:, k, k]) - np.abs(s[:, 0, 0]))) < 1e-3
    # The file is what the plot shows.
    curves = plot(page)
    assert np.max(np.abs(20 * np.log10(np.abs(s[:, 3, 0])) - curves["s14"])) < 0.01
    assert np.max(np.abs(20 * np.log10(np.abs(s[:, 0, 0])) - curves["s11"])) < 0.05


def test_every_file_downloads_under_its_name(page, shots):
    import xml.etree.ElementTree as ElementTree

    names = {"vlmdat": "vlmdat.dat", "toml": "design.toml", "csv": "coupler.csv", "dxf": "coupler.dxf",
             "svg": "coupler.svg", "step": "coupler.step"}
    for kind in names:
        page.find_element(By.CSS_SELECTOR, f'#downloads [data-export="{kind}"]').click()
        wait_for(page, lambda d: d.find_element(By.ID, "files-status").text == f"downloaded {names[kind]}",
                 f"the {kind} download", timeout=60)
    wait_for(page, lambda d: all((page.downloads / n).exists() for n in names.values())
             and not list(page.downloads.glob("*.crdownload")), "every file in the download folder")
    shots(page, "files_downloaded")
    d = description(page)
    text = {kind: (page.downloads / name).read_text(encoding="utf-8", errors="replace") for kind, name in names.items()}
    # The legacy description starts with the branch count; the named one holds the same coupler.
    legacy = text["vlmdat"].splitlines()
    assert int(legacy[0][:2]) == d["branches"]
    assert float(legacy[1]) == pytest.approx(d["a"] / 1000, rel=1e-6)   # in metres there
    assert float(legacy[2]) == pytest.approx(d["t"] / 1000, rel=1e-6)
    assert tomllib.loads(text["toml"])["branches"] == d["branches"]
    # STEP files open with their standard's header; DXF files are sections of group codes.
    assert text["step"].startswith("ISO-10303-21;")
    assert "SECTION" in text["dxf"] and text["dxf"].rstrip().endswith("EOF")
    assert ElementTree.fromstring(text["svg"].encode()).tag.endswith("svg")
    # The CSV is the sweep the plot shows, and the coupler is lossless in it as well.
    rows = list(csv.DictReader(io.StringIO(text["csv"])))
    curves = plot(page)
    assert np.allclose([float(r["frequency_GHz"]) for r in rows], curves["f"], atol=1e-6)
    powers = sum(10 ** (np.array([float(r[f"S1{k}_dB"]) for r in rows]) / 10) for k in (1, 2, 3, 4))
    assert np.max(np.abs(powers - 1)) < SETTLED_POWER


def test_save_writes_the_description_into_the_folder(page, server, shots):
    page.find_element(By.ID, "save").click()
    wait_for(page, lambda d: "written" in d.find_element(By.ID, "files-status").text, "the save")
    written = sorted(p.name for p in server["folder"].iterdir())
    assert "design.toml" in written and "vlmdat.dat" in written
    saved = tomllib.loads((server["folder"] / "design.toml").read_text(encoding="utf-8"))
    d = description(page)
    mm = lambda q: float(re.fullmatch(r"\s*([-+0-9.eE]+)\s*mm\s*", q).group(1))
    assert saved["branches"] == d["branches"]
    assert mm(saved["t"]) == pytest.approx(d["t"], rel=1e-7)
    assert [mm(q) for q in saved["h"]] == pytest.approx(d["h"], rel=1e-7)


def test_narrow_window_keeps_everything_reachable(page, shots):
    viewport(page, 420, 900)
    page.execute_script("window.scrollTo(0, 0)")
    try:
        right = "return document.querySelector('#plot-s .uplot').getBoundingClientRect().right"
        wait_for(page, lambda d: d.execute_script(right) <= 420, "the plot to follow the narrow window")
        shots(page, "narrow")
        page.execute_script("document.getElementById('response-panel').scrollIntoView()")
        shots(page, "narrow_response")
        overflow = page.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
        assert overflow <= 0
    finally:
        viewport(page, 1280, 800)


def run_job(page, form_id, values, timeout=60):
    form = page.find_element(By.ID, form_id)
    for field, value in values.items():
        element = page.find_element(By.ID, field)
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(value)
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait_for(page, lambda d: form.get_attribute("data-state") in ("done", "failed", "cancelled", "refused"),
             f"the {form_id} job to finish", timeout=timeout)
    return form


def test_verify_agrees_on_the_design(page, shots):
    form = run_job(page, "verify-form", {"v-accuracy": "1e-3", "v-points": "3"})
    shots(page, "verified")
    assert form.get_attribute("data-state") == "done", form.find_element(By.CSS_SELECTOR, ".job-error").text
    verdict = form.find_element(By.CSS_SELECTOR, ".verdict").text
    # Two independent methods, mode matching and finite elements, on the same coupler.
    assert form.get_attribute("data-agree") == "true", verdict
    assert re.search(r"over 3 points", verdict), verdict


def test_tolerance_draws_its_histogram_and_ranking(page, shots):
    form = run_job(page, "tolerance-form", {"t-samples": "24", "t-sigma": "0.02", "t-seed": "7"})
    page.execute_script("arguments[0].scrollIntoView()", form)
    shots(page, "tolerance")
    assert form.get_attribute("data-state") == "done", form.find_element(By.CSS_SELECTOR, ".job-error").text
    bars = form.find_elements(By.CSS_SELECTOR, ".histogram rect.bar")
    assert len(bars) >= 2
    heights = [float(bar.get_attribute("height")) for bar in bars]
    assert max(heights) > 0
    names = {row.get_attribute("data-name") for row in page.find_elements(By.CSS_SELECTOR, "#dimensions .dim")}
    ranked = [cell.text for cell in form.find_elements(By.CSS_SELECTOR, ".ranking tbody td:first-child")]
    assert ranked and set(ranked) <= names
    assert re.search(r"estimated yield \d+\.\d %", form.find_element(By.CSS_SELECTOR, ".verdict").text)


def test_a_long_job_is_cancelled(page, shots):
    form = page.find_element(By.ID, "tolerance-form")
    samples = page.find_element(By.ID, "t-samples")
    samples.send_keys(Keys.CONTROL, "a")
    samples.send_keys("20000")
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait_for(page, lambda d: form.get_attribute("data-state") in ("running", "queued"), "the tolerance to start")
    form.find_element(By.CSS_SELECTOR, "button.cancel").click()
    wait_for(page, lambda d: form.get_attribute("data-state") in ("done", "failed", "cancelled"), "the cancel")
    shots(page, "cancelled")
    assert form.get_attribute("data-state") == "cancelled"
    # The histogram of the run before is not left standing as if it were this one's.
    assert not form.find_element(By.CSS_SELECTOR, ".tolerance-result").is_displayed()
    assert float(form.find_element(By.CSS_SELECTOR, "progress").get_attribute("value")) < 1
    assert form.find_element(By.CSS_SELECTOR, "button[type=submit]").is_enabled()
