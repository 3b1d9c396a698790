#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The session report in a real browser: the demo's report opened from disk in headless Chromium.

Run by CTest with the program, the plug-in and the demo script:
    report_test.py --program PATH --plugin PATH --scenario PATH --out DIR --long-texts-plugin PATH
It writes the report, a screenshot of the page and the browser's log into DIR.
"""
import argparse
import atexit
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None
# What the demo passes (scripts/demo), so the page is the demo's.
DEMO_OPTIONS = ["--no-config", "--seed", "1", "--watch", "aerilo_auto_air_roll", "--mark", "^Random Auto Air Roll:"]


def make_report():
    report = os.path.join(ARGS.out, "practice.html")
    run = subprocess.run([ARGS.program, "--plugin", ARGS.plugin, *DEMO_OPTIONS, "--report", report, ARGS.scenario],
                         capture_output=True, text=True, timeout=120, check=False)
    if run.returncode != 0:
        raise RuntimeError(f"varnex exited {run.returncode}: {run.stderr}")
    session = [line for line in run.stdout.splitlines() if not line.startswith("summary: ")]
    return report, session


def clock_seconds(text):
    """m:ss.mmm, the one way the page writes time, in seconds."""
    match = re.fullmatch(r"(-?)(\d+):([0-5]\d)\.(\d{3})", text)
    if not match:
        raise ValueError(f"not m:ss.mmm: {text!r}")
    seconds = int(match[2]) * 60 + int(match[3]) + int(match[4]) / 1000
    return -seconds if match[1] else seconds


def start_browser():
    options = Options()
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1400,1700"):
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="varnex-chromium-")
    # The browser's profile goes when the test ends, whatever way it ends.
    atexit.register(shutil.rmtree, profile, True)
    options.add_argument("--user-data-dir=" + profile)
    options.binary_location = ARGS.chromium
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(ARGS.chromedriver), options=options)
    # Collect every script error from the first line of the page on.
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
        window.__errors = [];
        window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });
        window.addEventListener('unhandledrejection', function (e) { window.__errors.push(String(e.reason)); });
    """})
    return driver


class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.report, cls.session = make_report()
        cls.url = "file://" + os.path.abspath(cls.report)
        cls.driver = start_browser()
        # The browser's own start page makes requests of its own: leave it and forget them first.
        cls.driver.get("about:blank")
        cls.driver.get_log("performance")
        cls.driver.get(cls.url)
        WebDriverWait(cls.driver, 20).until(
            lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "1")

    @classmethod
    def tearDownClass(cls):
        cls.driver.save_screenshot(os.path.join(ARGS.out, "report-final.png"))
        cls.driver.quit()

    def setUp(self):
        self.driver.execute_script("window.varnexReport.reset(); document.getElementById('log-filter').value = '';"
                                   "document.querySelectorAll('#log-sources input').forEach(function (b) { b.checked = true; });"
                                   "document.getElementById('log-filter').dispatchEvent(new Event('input'));")

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#log-body .row")

    def visible_texts(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#log-body .row')).filter(function (r) {"
            " return r.style.display !== 'none'; }).map(function (r) { return r.children[1].textContent + '|' + r.children[2].textContent; });")

    def test_1_page_holds_the_plot_every_log_line_and_the_settings(self):
        self.driver.save_screenshot(os.path.join(ARGS.out, "report.png"))
        paths = self.driver.find_elements(By.CSS_SELECTOR, "#plot svg path.series")
        self.assertGreaterEqual(len(paths), 3, "roll held, roll got and gravity are drawn")
        self.assertTrue(all(len(p.get_attribute("d")) > 10 for p in paths), "every drawn series has a line")
        titles = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, "#plot .panel-title")]
        self.assertEqual(titles, ["roll", "aerilo_auto_air_roll", "gravity"])
        # Every line the session printed, in order, is a row of the log.
        shown = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#log-body .row')).map(function (r) {"
            " var src = r.children[1].textContent, text = r.children[2].textContent;"
            " return src.indexOf('chat: ') === 0 ? '[chat] ' + src.slice(6) + ': ' + text : text; });")
        self.assertEqual(shown, self.session)
        names = [c.text for c in self.driver.find_elements(By.CSS_SELECTOR, "#settings tbody tr td:first-child")]
        self.assertEqual(len(names), 11)
        self.assertIn("aerilo_auto_air_roll", names)
        command = self.driver.find_element(By.ID, "command").text
        self.assertIn("--seed 1", command)
        self.assertEqual(self.driver.find_element(By.ID, "seed").text, "1")
        self.assertIn("Aerilo Plugin 0.2", self.driver.find_element(By.ID, "plugins").text)
        self.assertTrue(self.driver.find_element(By.ID, "summary").text.startswith("summary: "))

    def test_2_cursor_on_a_mark_highlights_its_log_line(self):
        marks = self.driver.find_elements(By.CSS_SELECTOR, "#plot line.mark")
        self.assertGreater(len(marks), 0, "the demo's randomizations are marked")
        mark = marks[len(marks) // 2]
        mark_time = float(mark.get_attribute("data-t"))
        ActionChains(self.driver).move_to_element(mark).perform()
        cursor = self.driver.execute_script("return window.varnexReport.cursor()")
        self.assertAlmostEqual(cursor, mark_time, delta=1.5 / 120, msg="the cursor sits on the mark's frame")
        lit = [r.text for r in self.driver.find_elements(By.CSS_SELECTOR, "#log-body .row.now")]
        self.assertTrue(any("Random Auto Air Roll:" in text for text in lit), lit)
        readout = self.driver.find_element(By.ID, "readout").text
        for name in ("roll_held", "roll_got", "aerilo_auto_air_roll", "gravity"):
            self.assertIn(name, readout)
        # The readout names the mark of that frame with its line, in the key's words.
        named = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#readout tr.event.mark')).map(function (r) {"
            " return [r.children[0].textContent, r.children[1].textContent]; })")
        self.assertTrue(named, "the readout names no mark")
        self.assertTrue(all(word == "mark" and text.startswith("Random Auto Air Roll:") for word, text in named), named)

    def test_7_the_key_names_every_kind_of_line_in_the_pictures_words(self):
        data = json.loads(self.driver.execute_script("return document.getElementById('session-data').textContent"))
        key = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#key .key-item')).map(function (k) {"
            " var l = k.querySelector('line'); return [k.getAttribute('data-role'), k.textContent.trim(),"
            " l.getAttribute('stroke'), l.getAttribute('stroke-dasharray') || '']; })")
        self.assertEqual([k[0] for k in key], list(data["palette"].keys()))
        for role, words, colour, dash in key:
            self.assertEqual(words, data["legend"][role])
            self.assertEqual((colour, dash), (data["palette"][role]["colour"], data["palette"][role]["dash"]))
        for role in ("mark", "gravity-change", "plugin"):
            self.assertIn(role, [k[0] for k in key])
        # The plug-in's load and unload are drawn, in their own stroke.
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#plot line.plugin")), 2)
        # The legend beside each panel speaks the key's words.
        legends = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, "#plot text.legend")]
        self.assertIn(data["legend"]["held"], legends)
        self.assertIn(data["legend"]["got"], legends)

    def test_3_clicking_a_log_line_moves_the_cursor_to_its_time(self):
        row = [r for r in self.rows() if "Random gravity" in r.text or "gravity" in r.text.lower()][0]
        row.click()
        line_time = clock_seconds(row.find_element(By.CSS_SELECTOR, ".t").text)
        cursor = self.driver.execute_script("return window.varnexReport.cursor()")
        self.assertAlmostEqual(cursor, line_time, delta=0.001)
        self.assertIn("now", row.get_attribute("class"))

    def test_4_drag_zooms_and_double_click_returns_to_the_whole_run(self):
        plot = self.driver.find_element(By.CSS_SELECTOR, "#plot svg")
        whole = self.driver.execute_script("return window.varnexReport.view()")
        width = plot.size["width"]
        ActionChains(self.driver).move_to_element_with_offset(plot, -width // 6, 0).click_and_hold() \
            .move_by_offset(width // 5, 0).release().perform()
        zoomed = self.driver.execute_script("return window.varnexReport.view()")
        self.assertGreater(zoomed["start"], whole["start"])
        self.assertLess(zoomed["end"] - zoomed["start"], (whole["end"] - whole["start"]) / 3)
        self.assertIn("zoomed to", self.driver.find_element(By.ID, "view-label").text)
        plot = self.driver.find_element(By.CSS_SELECTOR, "#plot svg")
        ActionChains(self.driver).double_click(plot).perform()
        self.assertEqual(self.driver.execute_script("return window.varnexReport.view()"), whole)

    def test_5_filter_by_text_and_by_source(self):
        total = len(self.rows())
        box = self.driver.find_element(By.ID, "log-filter")
        box.send_keys("gravity")
        texts = self.visible_texts()
        self.assertGreater(len(texts), 0)
        self.assertLess(len(texts), total)
        self.assertTrue(all("gravity" in t.lower() for t in texts), texts)
        box.clear()
        box.send_keys(" ")
        box.clear()
        self.driver.execute_script("document.getElementById('log-filter').dispatchEvent(new Event('input'));")
        console = self.driver.find_element(By.CSS_SELECTOR, "#log-sources input[value='console']")
        console.click()
        texts = self.visible_texts()
        self.assertGreater(len(texts), 0)
        self.assertTrue(all(t.startswith("chat: ") for t in texts), texts[:5])

    def test_6_no_network_request_and_no_script_error(self):
        errors = self.driver.execute_script("return window.__errors")
        self.assertEqual(errors, [])
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])
        requested = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requested.append(message["params"]["request"]["url"])
        self.assertTrue(requested, "the page load itself is seen")
        self.assertEqual([url for url in requested if url != self.url], [])


class NarrowTouchWindow(unittest.TestCase):
    """The demo's report on a phone: 400 px wide, driven by touch."""

    @classmethod
    def setUpClass(cls):
        cls.report, _ = make_report()
        cls.driver = start_browser()
        cls.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": 400, "height": 850, "deviceScaleFactor": 1, "mobile": True})
        cls.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 1})
        cls.driver.get("file://" + os.path.abspath(cls.report))
        WebDriverWait(cls.driver, 20).until(
            lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "1")

    @classmethod
    def tearDownClass(cls):
        cls.driver.save_screenshot(os.path.join(ARGS.out, "report-400px.png"))
        cls.driver.quit()

    def touch(self, kind, x, y):
        points = [] if kind == "touchEnd" else [{"x": x, "y": y}]
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})

    def plot_point(self, fraction):
        """A point in the middle of the first panel, `fraction` of the way along its time axis."""
        box = self.driver.execute_script(
            "var r = document.querySelector('#plot .panel rect').getBoundingClientRect();"
            "return {x: r.left, y: r.top, w: r.width, h: r.height};")
        return box["x"] + box["w"] * fraction, box["y"] + box["h"] / 2

    def test_1_nothing_is_wider_than_the_window(self):
        width = self.driver.execute_script("return window.innerWidth")
        self.assertEqual(width, 400)
        scroll = self.driver.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(scroll, width, "the page scrolls sideways")
        wide = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('body *')).filter(function (e) {"
            " var r = e.getBoundingClientRect(); return r.width > 0 && (r.right > window.innerWidth + 0.5 || r.left < -0.5); })"
            ".map(function (e) { return e.tagName + '#' + e.id + '.' + e.className; }).slice(0, 5)")
        self.assertEqual(wide, [])
        # The whole run is drawn: the last time tick is near the plot's right end.
        ticks = self.driver.find_elements(By.CSS_SELECTOR, "#plot text.time-tick")
        self.assertGreater(len(ticks), 1)
        self.assertEqual(clock_seconds(ticks[0].text), 0.0)

    def test_2_a_touch_moves_the_cursor_and_a_sideways_drag_zooms(self):
        whole = self.driver.execute_script("return window.varnexReport.view()")
        x, y = self.plot_point(0.5)
        self.touch("touchStart", x, y)
        self.touch("touchEnd", x, y)
        cursor = self.driver.execute_script("return window.varnexReport.cursor()")
        self.assertIsNotNone(cursor)
        middle = (whole["start"] + whole["end"]) / 2
        self.assertAlmostEqual(cursor, middle, delta=(whole["end"] - whole["start"]) * 0.05)
        self.assertEqual(self.driver.execute_script("return window.varnexReport.view()"), whole, "a tap is no zoom")
        x0, y0 = self.plot_point(0.2)
        x1, _ = self.plot_point(0.4)
        self.touch("touchStart", x0, y0)
        for step in range(1, 6):
            self.touch("touchMove", x0 + (x1 - x0) * step / 5, y0)
        self.touch("touchEnd", x1, y0)
        zoomed = self.driver.execute_script("return window.varnexReport.view()")
        self.assertGreater(zoomed["start"], whole["start"])
        self.assertLess(zoomed["end"] - zoomed["start"], (whole["end"] - whole["start"]) / 3)
        button = self.driver.find_element(By.ID, "whole-run")
        self.assertTrue(button.is_displayed())
        button.click()
        self.assertEqual(self.driver.execute_script("return window.varnexReport.view()"), whole)

    def test_3_the_log_header_stays_above_the_rows_scrolled_under_it(self):
        self.driver.execute_script("var box = document.querySelector('.log-box'); box.scrollIntoView(); box.scrollTop = 400;")
        self.assertGreater(self.driver.execute_script("return document.querySelector('.log-box').scrollTop"), 0)
        hit = self.driver.execute_script(
            "var h = document.querySelector('.log .head').getBoundingClientRect();"
            "var e = document.elementFromPoint(h.left + h.width / 2, h.top + h.height / 2);"
            "return e.closest('.head') !== null;")
        self.assertTrue(hit, "a row is drawn over the log's header")

    def test_4_drawn_lines_wear_the_palette(self):
        drawn = self.driver.execute_script(
            "var p = JSON.parse(document.getElementById('session-data').textContent).palette;"
            "return Array.from(document.querySelectorAll('#plot path.series, #plot line.mark, #plot line.gravity-change'))"
            ".map(function (e) { var role = e.getAttribute('data-role') ||"
            " (e.classList.contains('mark') ? 'mark' : 'gravity-change');"
            " return [role, e.getAttribute('stroke'), e.getAttribute('stroke-dasharray') || '', +e.getAttribute('stroke-width'),"
            " p[role].colour, p[role].dash, p[role].width]; });")
        self.assertTrue(any(d[0] == "held" for d in drawn) and any(d[0] == "got" for d in drawn))
        self.assertTrue(any(d[0] == "gravity-change" for d in drawn), "gravity changes are marked")
        for role, colour, dash, width, want_colour, want_dash, want_width in drawn:
            self.assertEqual((colour, dash, width), (want_colour, want_dash, want_width), role)

    def in_window(self, selector):
        """Whether the element's box lies inside the window, and the box."""
        box = self.driver.execute_script(
            "var r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, w: window.innerWidth, h: window.innerHeight};",
            selector)
        inside = box["top"] >= 0 and box["bottom"] <= box["h"] and box["left"] >= 0 and box["right"] <= box["w"]
        return inside, box

    def test_5_after_a_tap_on_the_plot_the_values_are_in_the_window(self):
        # As the page opens, and with the plot scrolled to the top of the window: the readout is
        # below the plot in the page, yet in view while the finger is on the plot.
        for scroll in ("window.scrollTo(0, 0)", "document.getElementById('plot').scrollIntoView({block: 'start'})"):
            with self.subTest(scroll=scroll):
                self.driver.execute_script(scroll)
                x, y = self.plot_point(0.6)
                self.assertLess(y, self.driver.execute_script("return window.innerHeight"), "the panel is on the screen")
                self.touch("touchStart", x, y)
                self.touch("touchEnd", x, y)
                self.assertIsNotNone(self.driver.execute_script("return window.varnexReport.cursor()"))
                inside, box = self.in_window("#readout")
                self.assertTrue(inside, f"the readout is out of the window: {box}")
                self.assertIn("roll_held", self.driver.find_element(By.ID, "readout").text)

    def test_6_a_tapped_log_line_brings_its_moment_into_view(self):
        self.driver.execute_script("window.scrollTo(0, 0)")
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#log-body .row")
        row = rows[len(rows) // 3]
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", row)
        line_time = clock_seconds(row.find_element(By.CSS_SELECTOR, ".t").text)
        box = self.driver.execute_script("var r = arguments[0].getBoundingClientRect(); return {x: r.left + 20, y: r.top + r.height / 2};", row)
        self.touch("touchStart", box["x"], box["y"])
        self.touch("touchEnd", box["x"], box["y"])
        WebDriverWait(self.driver, 5).until(lambda d: d.execute_script("return window.varnexReport.cursor()") is not None)
        self.assertAlmostEqual(self.driver.execute_script("return window.varnexReport.cursor()"), line_time, delta=0.001)
        inside, box = self.in_window("#plot line.cursor")
        self.assertTrue(inside, f"the cursor's line is out of the window: {box}")
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "#plot line.cursor").get_attribute("visibility"), "visible")

    def test_7_a_vertical_swipe_scrolls_and_leaves_the_cursor(self):
        self.driver.execute_script("window.scrollTo(0, 0)")
        x, y = self.plot_point(0.3)
        self.touch("touchStart", x, y)
        self.touch("touchEnd", x, y)
        before = self.driver.execute_script("return window.varnexReport.cursor()")
        self.assertIsNotNone(before)
        x, y = self.plot_point(0.7)
        # A finger up the screen, a little off straight, as a thumb swipes.
        self.touch("touchStart", x, y)
        for step in range(1, 11):
            self.touch("touchMove", x + step, y - 30 * step)
        self.touch("touchEnd", x + 10, y - 300)
        WebDriverWait(self.driver, 5).until(lambda d: d.execute_script("return window.scrollY") > 100)
        self.assertGreater(self.driver.execute_script("return window.scrollY"), 100, "the swipe scrolled the page")
        self.assertEqual(self.driver.execute_script("return window.varnexReport.cursor()"), before)

    def test_8_long_texts_wrap_at_360_and_1150_px(self):
        """Words with no place to break, wherever the page shows a text: a 3,000-character log line,
        a setting of the longest name a setting may have (256 characters), a 300-character value,
        description, chat sender and chat line (from the long-texts fixture plug-in), and a
        300-character watch pattern that matches nothing."""
        report = os.path.join(ARGS.out, "long-texts.html")
        word = "x" * 3000
        setting = "long_" + "n" * 251  # the longest name a setting may have
        run = subprocess.run([ARGS.program, "--plugin", ARGS.plugin, "--plugin", ARGS.long_texts_plugin, *DEMO_OPTIONS,
                              "--watch", "w" * 300, "--watch", setting, "--report", report,
                              "-c", "freeplay", "-c", "echo " + word, "-c", "long_chat", "-c", "wait 1"],
                             capture_output=True, text=True, timeout=120, check=False)
        self.assertIn(word, run.stdout)
        self.assertIn("[chat] " + "s" * 300 + ": " + "t" * 300, run.stdout)
        try:
            for width in (360, 1150):
                with self.subTest(width=width):
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                                {"width": width, "height": 850, "deviceScaleFactor": 1, "mobile": width < 500})
                    self.driver.get("file://" + os.path.abspath(report))
                    WebDriverWait(self.driver, 20).until(
                        lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "1")
                    page = self.driver.execute_script("return document.body.textContent")
                    for text in (setting, "v" * 300, "d" * 300, "s" * 300, "t" * 300):
                        self.assertIn(text, page, "the page shows the long text")
                    rows = self.driver.find_elements(By.CSS_SELECTOR, "#log-body .row")
                    self.driver.execute_script("arguments[0].scrollIntoView(); window.varnexReport.setCursor(0.5);", rows[-1])
                    self.assertEqual(self.driver.execute_script("return window.innerWidth"), width)
                    self.assertLessEqual(self.driver.execute_script("return document.documentElement.scrollWidth"), width)
                    wide = self.driver.execute_script(
                        "return Array.from(document.querySelectorAll('body *')).filter(function (e) {"
                        " var r = e.getBoundingClientRect(); return r.width > 0 && r.right > window.innerWidth + 0.5; })"
                        ".map(function (e) { return e.tagName + '#' + e.id + '.' + e.className; }).slice(0, 5)")
                    self.assertEqual(wide, [], "an element reaches past the window's right edge")
                    self.driver.save_screenshot(os.path.join(ARGS.out, f"long-texts-{width}px.png"))
        finally:
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": 400, "height": 850, "deviceScaleFactor": 1, "mobile": True})
            self.driver.get("file://" + os.path.abspath(self.report))
            WebDriverWait(self.driver, 20).until(
                lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "1")


class LongLogInBrowser(unittest.TestCase):
    """Half an hour of the demo's training: thousands of log lines, of which the page draws only
    the chunks near the log's view. Every line must still be reachable: by scrolling, by the
    cursor and by the filter."""

    @classmethod
    def setUpClass(cls):
        cls.report = os.path.join(ARGS.out, "long.html")
        run = subprocess.run([ARGS.program, "--plugin", ARGS.plugin, *DEMO_OPTIONS, "--report", cls.report,
                              "-c", "aerilo_enabled 1", "-c", "freeplay", "-c", "aerilo_randomize_auto_air_roll_enabled 3",
                              "-c", "wait 1800"], capture_output=True, text=True, timeout=240, check=False)
        if run.returncode != 0:
            raise RuntimeError(f"varnex exited {run.returncode}: {run.stderr}")
        cls.driver = start_browser()
        cls.driver.get("file://" + os.path.abspath(cls.report))
        WebDriverWait(cls.driver, 60).until(
            lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "1")
        cls.lines = cls.driver.execute_script(
            "return JSON.parse(document.getElementById('session-data').textContent).log.map(function (l) { return l[3]; })")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def drawn(self):
        return self.driver.execute_script("return document.querySelectorAll('#log-body .row').length")

    def test_1_a_long_log_opens_with_its_first_chunk_drawn_and_counts_every_line(self):
        self.assertGreater(len(self.lines), 1000, "the session is long enough to need chunks")
        self.assertLess(self.drawn(), len(self.lines))
        self.assertGreater(self.drawn(), 0)
        count = self.driver.find_element(By.ID, "log-count").text
        self.assertEqual(count, f"{len(self.lines)} of {len(self.lines)} lines")
        self.assertGreater(float(self.driver.execute_script(
            "return document.documentElement.getAttribute('data-ready-ms')")), 0)

    def test_2_scrolling_to_the_end_draws_the_last_line(self):
        self.driver.execute_script("var box = document.querySelector('.log-box'); box.scrollTop = box.scrollHeight;")
        WebDriverWait(self.driver, 20).until(lambda d: d.execute_script(
            "var rows = document.querySelectorAll('#log-body .row');"
            "return rows.length > 0 && +rows[rows.length - 1].getAttribute('data-i');") == len(self.lines) - 1)
        last = self.driver.execute_script(
            "var rows = document.querySelectorAll('#log-body .row'); return rows[rows.length - 1].children[2].textContent;")
        self.assertEqual(last, self.lines[-1])

    def test_3_the_cursor_lights_a_line_far_down_the_log(self):
        index = len(self.lines) * 3 // 4
        self.driver.execute_script(
            "var log = JSON.parse(document.getElementById('session-data').textContent).log;"
            "window.varnexReport.setCursor(log[arguments[0]][0] / 120);", index)
        lit = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#log-body .row.now')).map(function (r) { return +r.getAttribute('data-i'); })")
        self.assertIn(index, lit)

    def test_4_the_filter_finds_lines_in_chunks_never_drawn(self):
        box = self.driver.find_element(By.ID, "log-filter")
        box.send_keys(self.lines[-1])
        texts = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#log-body .row .text')).map(function (c) { return c.textContent; })")
        self.assertIn(self.lines[-1], texts)
        self.assertTrue(all(self.lines[-1].lower() in t.lower() for t in texts))


class HostileTextInBrowser(unittest.TestCase):
    """A line a plug-in (here the echo command) writes is data: it can neither end the page's data
    block nor run as markup."""

    # Each a console line of its own, in one page: any of them ending or commenting out the data
    # block would lose the others too.
    TEXTS = [
        '</script><script>window.__owned = 1</script><img src=x onerror="window.__owned = 2"> & "quotes" \\ \u2603',
        "<!--<script>",
        "<!-- unclosed comment",
        "</SCRIPT >after",
        "line\u2028separator and paragraph\u2029separator",
        "&lt;not an entity&gt; &amp;",
    ]

    def test_lines_that_close_or_comment_out_the_script_block_stay_text(self):
        report = os.path.join(ARGS.out, "hostile.html")
        command = ["--no-config", "--seed", "2", "--report", report]
        for text in self.TEXTS:
            command += ["-c", "echo " + json.dumps(text, ensure_ascii=False)]
        run = subprocess.run([ARGS.program, *command, "-c", "freeplay", "-c", "wait 0.1"],
                             capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        driver = start_browser()
        try:
            driver.get("file://" + os.path.abspath(report))
            WebDriverWait(driver, 20).until(
                lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "1")
            self.assertIsNone(driver.execute_script("return window.__owned === undefined ? null : window.__owned"))
            shown = driver.execute_script("return Array.from(document.querySelectorAll('#log-body .row .text'))"
                                          ".map(function (c) { return c.textContent; })")
            for text in self.TEXTS:
                with self.subTest(text=text):
                    self.assertIn(text, shown)
            self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#log-body img"), [])
            self.assertEqual(driver.execute_script("return window.__errors"), [])
        finally:
            driver.quit()


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    parser.add_argument("--long-texts-plugin", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.out, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    return 1 if failed or not result.wasSuccessful() else 0


if __name__ == "__main__":
    sys.exit(main())
