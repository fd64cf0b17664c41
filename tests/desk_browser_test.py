"""The dispatcher's desk in headless Chromium (Debian's chromium and chromedriver, through Selenium) against
insertion-plan-server on 127.0.0.1: the page plans the bundled examples and a converted instance, its tables and
decisions show the service's own figures, a broken document's findings mark their lines, the upload fills the
progress bar, a body above the server's limit is told on the page, it fits a phone's width and a laptop's, and it
asks nothing of any other host."""

import http.client
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

import converted_instances
import server_support

# The page's files, as the server's URLs name them.
DESK = "/desk/"
EXAMPLES = sorted(name for name in os.listdir(server_support.EXAMPLES) if name.endswith(".json"))
# Where the screenshots go when asked for (docs/ keeps the ones checked by eye).
SCREENSHOTS = os.environ.get("DESK_SCREENSHOTS")
# A document whose check fails on its fourth line: a courier's start that is no number.
BROKEN = '{\n  "num_plans_to_create": 1,\n  "car_duration_matrix": [[0, 1], [1, 0]],\n  "starts": [x],\n' \
         '  "drop_nodes": [1]\n}\n'

# The rows of every courier's table, opened first, as the page shows them.
TABLE_ROWS = """
for (const details of document.querySelectorAll('#couriers details')) {
  if (!details.open) { details.open = true; details.dispatchEvent(new Event('toggle')); }
}
return [...document.querySelectorAll('#couriers details')].map((details) => ({
  courier: Number(details.dataset.courier),
  rows: [...details.querySelectorAll('tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
}));
"""


# Every value the page gives its progress bar, kept in window.shares.
RECORD_PROGRESS = """
window.shares = [];
const bar = document.getElementById('progress');
const own = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value');
Object.defineProperty(bar, 'value', {
  configurable: true,
  get() { return own.get.call(this); },
  set(share) { window.shares.push(share); own.set.call(this, share); },
});
"""


class RecordingProxy(http.server.ThreadingHTTPServer):
    """The browser's one way out, on 127.0.0.1: every URL it asks for is recorded (the page's, its worker's and
    the browser's own), and only those to the server under test are passed on. What a page or its worker asks
    for carries Sec-Fetch-Mode; the browser's own calls home (updates, its clock, the search engine's
    preconnect, tunnels to https hosts) do not."""

    daemon_threads = True

    def __init__(self, server_port):
        self.target_port = server_port
        self.urls = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), ProxyHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te", "upgrade"}

    def log_message(self, *arguments):
        pass

    def relay(self):
        with self.server.lock:
            self.server.urls.append((self.path, "Sec-Fetch-Mode" in self.headers))
        target = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length) if length else None
        if self.command == "CONNECT" or (target.hostname, target.port) != ("127.0.0.1", self.server.target_port):
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        upstream = http.client.HTTPConnection("127.0.0.1", self.server.target_port, timeout=60)
        try:
            headers = {k: v for k, v in self.headers.items() if k.lower() not in self.HOP_BY_HOP}
            upstream.request(self.command, target.path + (f"?{target.query}" if target.query else ""), body, headers)
            answer = upstream.getresponse()
            data = answer.read()
        finally:
            upstream.close()
        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in self.HOP_BY_HOP | {"content-length"}:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    do_GET = do_POST = do_HEAD = do_CONNECT = relay


def browser_options(user_data_dir, proxy_port):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,800",
                 f"--user-data-dir={user_data_dir}", f"--proxy-server=http://127.0.0.1:{proxy_port}",
                 "--proxy-bypass-list=<-loopback>",  # loopback too goes through the proxy
                 # The browser's own calls home, which the proxy would count against the page.
                 "--disable-extensions", "--disable-default-apps", "--disable-domain-reliability", "--no-pings",
                 "--disable-client-side-phishing-detection", "--no-default-browser-check",
                 "--disable-features=AutofillServerCommunication,NetworkTimeServiceQuerying,OptimizationHints,"
                 "MediaRouter,SignInProfileCreation,AccountConsistency"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    return options


def clock(seconds):
    return time.strftime("%H:%M:%S", time.gmtime(seconds))


def expected_row(stop):
    """A stop's cells as the desk should show them, from /explain's figures."""
    windows = ", ".join(f"{clock(w['from_time'])}–{clock(w['to_time'])}" for w in stop["windows"]) or "—"
    room = "—" if stop["room_after"] is None else str(stop["room_after"])
    return [str(stop["position"]), str(stop["node"]), stop["kind"], stop["arrival_clock"], windows,
            str(sum(w["lateness"] for w in stop["windows"])), room, str(stop["service_time"])]


class DeskTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = server_support.Server()
        cls.base = f"http://127.0.0.1:{cls.server.port}"
        cls.bases = [cls.base]  # every server under test the browser was pointed at
        cls.proxy = RecordingProxy(cls.server.port)
        cls.profile = tempfile.TemporaryDirectory()
        driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        cls.driver = webdriver.Chrome(service=DriverService(driver), options=browser_options(cls.profile.name, cls.proxy.server_address[1]))
        cls.driver.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.profile.cleanup()
        cls.proxy.shutdown()
        cls.server.kill()

    def setUp(self):
        self.driver.set_window_size(1280, 800)
        self.driver.get(self.base + "/")
        self.wait_until(lambda: len(Select(self.find("example")).options) > 1)

    def find(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def wait_until(self, condition, seconds=30):
        WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(lambda _: condition())

    def plan(self):
        self.find("plan").click()
        self.wait_until(lambda: self.find("status").text.startswith(
            ("Planned", "The document has", "Planning failed", "The check failed")))
        return self.find("status").text

    def post_json(self, path, document):
        answer = self.server.post(path, document)
        self.assertEqual(answer.status, 200, answer.body[:200])
        return answer.json()

    def assert_tables_match(self, document):
        explanation = self.post_json("/explain", document)
        shown = {table["courier"]: table["rows"] for table in self.driver.execute_script(TABLE_ROWS)}
        self.assertEqual(sorted(shown), [plan["courier"] for plan in explanation["plans"]])
        for plan in explanation["plans"]:
            self.assertEqual(shown[plan["courier"]], [expected_row(stop) for stop in plan["stops"]],
                             f"courier {plan['courier']}")
        self.assertIn(str(explanation["score_sum"]), self.find("score").text)

    def test_headers_keep_the_page_to_its_own_files(self):
        for path in ("/", DESK + "desk.js", DESK + "desk.css", DESK + "examples/index.json"):
            with self.subTest(path=path):
                answer = self.server.request("GET", path)
                self.assertEqual(answer.status, 200)
                policy = answer.headers["content-security-policy"]
                for directive in ("default-src 'none'", "script-src 'self'", "style-src 'self'", "connect-src 'self'",
                                  "frame-ancestors 'none'"):
                    self.assertIn(directive, policy)
                self.assertNotIn("unsafe", policy)
                self.assertEqual(answer.headers["x-content-type-options"], "nosniff")
        self.assertEqual(self.server.request("GET", DESK + "examples/index.json").json(), EXAMPLES)
        self.assertEqual(self.server.request("GET", DESK + "../server").status, 404)
        for name in EXAMPLES:
            self.assertEqual(self.server.request("GET", DESK + "examples/" + name).body,
                             server_support.read(os.path.join(server_support.EXAMPLES, name)))

    def test_the_timeline_keeps_only_drawing(self):
        hostile = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" onload="a()">'
                   '<script>b()</script><style>rect{fill:url(http://example.org/x)}</style>'
                   '<g class="stop" onclick="c()" style="fill:red"><title>courier 0, stop 1</title>'
                   '<rect width="5" height="5" fill="url(http://example.org/p)" stroke="url(#own)"/></g>'
                   '<foreignObject><div xmlns="http://www.w3.org/1999/xhtml">d</div></foreignObject>'
                   '<a href="javascript:e()"><text x="1">f</text></a><image href="http://example.org/i.png"/>'
                   '<use xlink:href="#own"/></svg>')
        kept = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            import(arguments[1]).then(async ({ sanitizedSvg }) => {
              const svg = await sanitizedSvg(arguments[0]);
              done({ markup: svg.outerHTML,
                     elements: [...svg.querySelectorAll('*')].map((element) => element.localName) });
            });""", hostile, DESK + "sanitize.js")
        self.assertEqual(kept["elements"], ["g", "title", "rect"])
        for unwanted in ("onload", "onclick", "script", "style", "example.org", "javascript", "foreignObject", "href"):
            self.assertNotIn(unwanted, kept["markup"])
        self.assertIn('stroke="url(#own)"', kept["markup"])
        self.assertIn('class="stop"', kept["markup"])

    def test_timeline_is_the_command_lines_picture(self):
        path = os.path.join(server_support.EXAMPLES, "city_morning.json")
        with tempfile.TemporaryDirectory() as folder:
            svg = os.path.join(folder, "timeline.svg")
            subprocess.run([server_support.TOOL, "--svg", svg, path], check=True, capture_output=True, timeout=60)
            answer = self.server.post("/timeline", server_support.read(path))
            self.assertEqual(answer.status, 200)
            self.assertEqual(answer.headers["content-type"], "image/svg+xml")
            # The same picture but for its heading, which the command line gives the file's name.
            drawn = server_support.read(svg).replace(b">Plans of city_morning.json<", b">Plans<", 1)
            self.assertEqual(answer.body, drawn)
        self.assertEqual(self.server.post("/timeline", b"{").status, 400)

    def test_examples_plan_and_their_tables_show_the_explanation(self):
        for name in EXAMPLES:
            with self.subTest(example=name):
                Select(self.find("example")).select_by_value(name)
                self.wait_until(lambda: self.find("status").text == f"{name} loaded")
                self.assertEqual(self.plan(), f"Planned {name}.")
                self.assert_tables_match(server_support.read(os.path.join(server_support.EXAMPLES, name)))
                self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "#timeline svg g.stop"))

    def test_a_converted_instance_chosen_as_a_file(self):
        path = converted_instances.convert("lc1_4_1")
        self.find("file").send_keys(path)
        self.wait_until(lambda: self.find("status").text == "lc1_4_1.json loaded")
        self.driver.execute_script(RECORD_PROGRESS)
        self.assertEqual(self.plan(), "Planned lc1_4_1.json.")
        self.assert_tables_match(server_support.read(path))
        # The bar starts empty and fills with the upload (3 MB) before the planning, then goes.
        shares = self.driver.execute_script("return window.shares")
        self.assertEqual(shares[0], 0, shares)
        self.assertGreaterEqual(len(shares), 2, shares)
        self.assertEqual(shares, sorted(shares))
        self.assertEqual(shares[-1], 1, shares)
        self.assertTrue(self.find("progress").get_attribute("hidden"))

    def test_a_document_above_the_body_limit_is_refused_on_the_page(self):
        limit = 4096
        with server_support.Server("--max-body", str(limit)) as small, tempfile.TemporaryDirectory() as folder:
            self.proxy.target_port = small.port
            self.bases.append(f"http://127.0.0.1:{small.port}")
            try:
                self.driver.get(f"http://127.0.0.1:{small.port}/")
                self.wait_until(lambda: len(Select(self.find("example")).options) > 1)
                text = server_support.read(os.path.join(server_support.EXAMPLES, "city_morning.json")).decode()
                text += " " * (limit + 1 - len(text.encode()))
                path = os.path.join(folder, "padded.json")
                with open(path, "w", encoding="utf-8") as file:
                    file.write(text)
                self.find("file").send_keys(path)
                self.wait_until(lambda: self.find("status").text == "padded.json loaded")
                self.assertEqual(self.plan(), f"The check failed: request body of {limit + 1} bytes is above "
                                              f"the limit of {limit} bytes")
            finally:
                self.proxy.target_port = self.server.port
        self.assertTrue(self.find("plan-section").get_attribute("hidden"))
        self.assertTrue(self.find("progress").get_attribute("hidden"))
        self.assertTrue(self.find("plan").is_enabled())

    def test_sorting_a_table_by_a_column(self):
        Select(self.find("example")).select_by_value("city_morning.json")
        self.wait_until(lambda: self.find("status").text == "city_morning.json loaded")
        self.plan()
        details = self.driver.find_elements(By.CSS_SELECTOR, "#couriers details")[1]
        details.find_element(By.TAG_NAME, "summary").click()
        self.wait_until(lambda: details.find_elements(By.TAG_NAME, "table"))

        def column(index):
            return [cell.text for cell in details.find_elements(By.CSS_SELECTOR, f"tbody td:nth-child({index})")]

        nodes = column(2)
        self.assertGreater(len(nodes), 2)
        by_node = details.find_element(By.XPATH, ".//th/button[text()='Node']")
        by_node.click()
        self.assertEqual(column(2), sorted(nodes, key=int))
        by_node.click()
        self.assertEqual(column(2), sorted(nodes, key=int, reverse=True))
        self.assertEqual(by_node.find_element(By.XPATH, "..").get_attribute("aria-sort"), "descending")
        # Lateness: the latest stops first once clicked twice, ties in plan order.
        by_lateness = details.find_element(By.XPATH, ".//th/button[text()='Lateness']")
        by_lateness.click()
        by_lateness.click()
        lateness = [int(text) for text in column(6)]
        self.assertEqual(lateness, sorted(lateness, reverse=True))

    def test_a_broken_documents_findings_mark_their_lines(self):
        text = self.find("text")
        text.clear()
        text.send_keys(BROKEN)
        self.assertTrue(self.plan().startswith("The document has"))
        report = self.post_json("/check", BROKEN.encode())
        items = self.driver.find_elements(By.CSS_SELECTOR, "#findings li")
        self.assertEqual(len(items), len(report["findings"]))
        lines = BROKEN.split("\n")
        for item, finding in zip(items, report["findings"]):
            marked = item.find_elements(By.CSS_SELECTOR, ".marked")
            self.assertEqual(len(marked), 1)
            self.assertEqual(int(marked[0].get_attribute("data-line")), finding["line"])
            self.assertTrue(marked[0].text.strip().endswith(lines[finding["line"] - 1].strip()))
            self.assertIn(finding["message"], item.text)
        self.assertIn(4, [finding["line"] for finding in report["findings"] if finding["severity"] == "error"])
        self.assertTrue(self.find("plan-section").get_attribute("hidden"))

    def forget_decision(self):
        # A drop shows its pickup's decision again: with the mark gone before a pick, the panel that has it is
        # the pick's, never the last one's about to be replaced.
        self.driver.execute_script("delete document.getElementById('decision').dataset.delivery")

    def assert_decision_shown(self, decisions, courier, stop):
        # A node may serve several deliveries: the stop's own is the one of its pair on its courier; a parcel on
        # board has no pickup stop, only its drop.
        if stop["partner"] is None:
            decision, = [d for d in decisions["decisions"] if d["kind"] == "in_progress" and d["courier"] == courier
                         and d["delivery"][1] == stop["node"]]
        else:
            pair = [stop["node"], stop["partner"]] if stop["kind"].startswith("pickup") else [stop["partner"],
                                                                                             stop["node"]]
            decision, = [d for d in decisions["decisions"] if d["delivery"] == pair and d["courier"] == courier]
        self.wait_until(lambda: self.find("decision").get_attribute("data-delivery")
                        == ",".join(map(str, decision["delivery"])))
        facts = {dd.get_attribute("data-fact"): dd.text
                 for dd in self.find("decision").find_elements(By.TAG_NAME, "dd")}
        self.assertEqual(facts["courier"], str(decision["courier"]))
        self.assertEqual(facts["positions"], ", ".join(map(str, decision["positions"])))
        self.assertEqual(facts["difference"], str(decision["difference"]))
        self.assertEqual(facts["margin"], "—" if decision["margin"] is None else str(decision["margin"]))
        rows = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in self.find("decision").find_elements(By.CSS_SELECTOR, "table tbody tr")]
        self.assertEqual(rows, [[str(a["courier"]), ", ".join(map(str, a["positions"])) if "positions" in a else "—",
                                 a.get("reason", str(a.get("difference")))] for a in decision["alternatives"]])

    def test_a_picked_delivery_shows_its_decision(self):
        name = "city_morning.json"
        document = server_support.read(os.path.join(server_support.EXAMPLES, name))
        decisions = self.post_json("/decisions", document)
        explanation = self.post_json("/explain", document)
        Select(self.find("example")).select_by_value(name)
        self.wait_until(lambda: self.find("status").text == f"{name} loaded")
        self.plan()
        # In the timeline, by mouse: every pickup and drop (node 3 serves two deliveries, on two couriers).
        for plan in explanation["plans"]:
            for stop in plan["stops"]:
                if stop["kind"] == "start" or stop["service_time"] == 0:
                    continue
                with self.subTest(courier=plan["courier"], position=stop["position"]):
                    self.forget_decision()
                    self.driver.find_element(
                        By.CSS_SELECTOR,
                        f'#timeline g.stop[data-courier="{plan["courier"]}"][data-position="{stop["position"]}"]').click()
                    self.assert_decision_shown(decisions, plan["courier"], stop)
        plan = max(explanation["plans"], key=lambda p: len(p["stops"]))
        # In the table, by keyboard alone: Enter on the courier's summary opens it, Enter on a row picks it.
        summary = self.driver.find_element(By.CSS_SELECTOR, f'#couriers details[data-courier="{plan["courier"]}"] summary')
        summary.send_keys(Keys.ENTER)
        pickup = next(s for s in plan["stops"] if s["kind"].startswith("pickup"))
        selector = f'#couriers tr[data-courier="{plan["courier"]}"][data-position="{pickup["position"]}"]'
        self.wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, selector))
        self.forget_decision()
        self.driver.find_element(By.CSS_SELECTOR, selector).send_keys(Keys.ENTER)
        self.assert_decision_shown(decisions, plan["courier"], pickup)

    def test_the_page_fits_a_phone_and_a_laptop(self):
        Select(self.find("example")).select_by_value("city_morning.json")
        self.wait_until(lambda: self.find("status").text == "city_morning.json loaded")
        self.plan()
        # By keyboard from Plan: the next Tab stop is the timeline's first stop.
        self.find("plan").send_keys(Keys.TAB)
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("aria-label"), "courier 0, stop 0")
        self.driver.find_element(By.CSS_SELECTOR, "#timeline g.stop:has(rect)").click()
        self.driver.find_element(By.CSS_SELECTOR, "#couriers details summary").click()
        for width, height in ((1280, 800), (390, 844)):
            with self.subTest(width=width):
                self.driver.set_window_size(width, height)
                self.wait_until(lambda: self.driver.execute_script("return window.innerWidth") <= width)
                # The page itself never scrolls sideways; wide tables and the timeline scroll in their own boxes.
                overflow = self.driver.execute_script(
                    "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
                self.assertLessEqual(overflow, 0)
                for element_id in ("plan", "example", "file", "text"):
                    box = self.find(element_id).rect
                    self.assertLessEqual(box["x"] + box["width"], width, element_id)
                if SCREENSHOTS:
                    # The phone shows its results, the laptop all of it from the top.
                    self.driver.execute_script("window.scrollTo(0, 0)" if width > 600 else
                                               "document.getElementById('timeline-heading').scrollIntoView()")
                    self.driver.save_screenshot(os.path.join(SCREENSHOTS, f"desk-{width}.png"))

    def test_no_request_leaves_the_server(self):
        Select(self.find("example")).select_by_value("under_way.json")
        self.wait_until(lambda: self.find("status").text == "under_way.json loaded")
        self.plan()
        self.driver.find_element(By.CSS_SELECTOR, "#timeline g.stop:has(rect)").click()
        with self.proxy.lock:
            urls = [url for url, from_a_page in self.proxy.urls if from_a_page]
        # The worker's calls came this way too.
        for path in ("/", DESK + "calls.js", "/check", "/plan", "/explain", "/timeline", "/decisions"):
            self.assertIn(self.base + path, urls)
        self.assertEqual([url for url in urls if not url.startswith(tuple(base + "/" for base in self.bases))], [])

if __name__ == "__main__":
    unittest.main()
