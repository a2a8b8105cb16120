"""The browser of the page tests: Debian's chromium headless through chromium-driver and selenium,
downloads into a folder of the test, screenshots of every step."""

import os
import pathlib
import shutil
import tempfile

import pytest

CHROMIUM = shutil.which("chromium") or ("/usr/bin/chromium" if os.path.exists("/usr/bin/chromium") else None)
CHROMEDRIVER = shutil.which("chromedriver") or (
    "/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # tools/check_tools.sh installs python3-selenium
    webdriver = None

MISSING = ("the browser tests need chromium, chromium-driver and python3-selenium "
           "(bash tools/check_tools.sh installs them)")

WAIT = 25  # seconds any one step may take before the test gives up on it


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    return tmp_path_factory.mktemp("serve_page")


@pytest.fixture(scope="module")
def browser(workdir):
    if webdriver is None or CHROMIUM is None or CHROMEDRIVER is None:
        pytest.skip(MISSING)
    downloads = workdir / "downloads"
    downloads.mkdir()
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=workdir)
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,800", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False,
                                              "download.directory_upgrade": True})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    viewport(driver, 1280, 800)
    driver.downloads = downloads
    yield driver
    driver.quit()


def viewport(driver, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


@pytest.fixture(scope="module")
def shots(workdir, request):
    prefix = request.module.__name__.removeprefix("test_")
    folder = workdir / "screenshots"
    folder.mkdir()
    keep = os.environ.get("VELMOR_SCREENSHOTS")
    count = [0]

    def shot(driver, name):
        count[0] += 1
        path = folder / f"{prefix}_{count[0]:02d}_{name}.png"
        driver.save_screenshot(str(path))
        if keep:
            pathlib.Path(keep).mkdir(parents=True, exist_ok=True)
            shutil.copy(path, pathlib.Path(keep) / path.name)
        return path

    return shot


def wait_for(driver, condition, what, timeout=WAIT):
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: condition(d))
    except Exception as err:
        shown = driver.execute_script("return document.getElementById('page-error').textContent")
        raise AssertionError(f"waited {timeout} s for {what}: {err!r}; the page says: {shown!r}") from None


def sweeps_drawn(driver):
    return driver.execute_script("return window.velmorPage ? window.velmorPage.sweepsDrawn : 0")
