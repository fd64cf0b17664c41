"""The timeline picture renders: headless Chromium turns the SVG of
insertion-plan --svg into a PNG, which must show the bars in their colours,
and measures every text as it sets it: none leaves the canvas, none touches
another, and the time axis comes back often enough in a tall picture."""

import html
import json
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

TOOL = os.environ["INSERTION_PLAN"]
SOURCE_DIR = os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "city_morning.json")

WHITE = (255, 255, 255)
PICKUP_SERVICE = (0x2A, 0x9D, 0x8F)
DROP_SERVICE = (0x5A, 0x56, 0xC9)


def find_chromium():
    named = os.environ.get("CHROMIUM")
    if named:
        return shutil.which(named)
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def paeth(left, up, upper_left):
    estimate = left + up - upper_left
    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - upper_left))
    if distances[0] <= distances[1] and distances[0] <= distances[2]:
        return left
    return up if distances[1] <= distances[2] else upper_left


def decode_png(data):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG without interlacing."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    position, compressed, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace != 0:
        raise ValueError(f"unsupported PNG: depth {depth}, colour type {colour_type}, interlace {interlace}")
    channels = 3 if colour_type == 2 else 4
    stride = width * channels
    raw = zlib.decompress(compressed)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, upper_left)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def chromium_command(chromium, folder, *arguments):
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={os.path.join(folder, 'profile')}", *arguments]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    return command


# Set into a page beside the picture: every text's box as Chromium lays it out.
MEASURE = """<script>
const boxes = [];
for (const text of document.querySelectorAll("svg text")) {
  const box = text.getBBox();
  boxes.push([box.x, box.y, box.width, box.height, text.textContent]);
}
const out = document.createElement("pre");
out.id = "boxes";
out.textContent = JSON.stringify(boxes);
document.body.appendChild(out);
</script>"""


def text_boxes(chromium, folder, picture):
    """(width, height, [(x, y, width, height, text)]) of the picture as Chromium sets it."""
    with open(picture, encoding="utf-8") as file:
        svg = file.read()
    root = ElementTree.fromstring(svg.encode("utf-8"))
    page = os.path.join(folder, "measure.html")
    with open(page, "w", encoding="utf-8") as file:
        file.write('<!DOCTYPE html><html><body style="margin:0">' + svg[svg.index("<svg"):] + MEASURE +
                   "</body></html>")
    dumped = subprocess.run(chromium_command(chromium, folder, "--dump-dom", "file://" + page), capture_output=True,
                            text=True, timeout=180)
    found = re.search(r'<pre id="boxes">(.*?)</pre>', dumped.stdout, re.S)
    if not found:
        raise AssertionError("Chromium gave no measurements: " + dumped.stderr[-2000:])
    return float(root.get("width")), float(root.get("height")), json.loads(html.unescape(found.group(1)))


def overlaps(boxes, tolerance=0.5, gap=2):
    """The pairs of boxes that share more than `tolerance` px of height and
    stand less than `gap` px apart side by side: numbers that close read as one."""
    cells = {}
    for index, (x, y, width, height, _) in enumerate(boxes):
        for cell_x in range(int((x - gap) // 100), int((x + width + gap) // 100) + 1):
            for cell_y in range(int(y // 100), int((y + height) // 100) + 1):
                cells.setdefault((cell_x, cell_y), []).append(index)
    found = set()
    for members in cells.values():
        for i, first in enumerate(members):
            a = boxes[first]
            for second in members[i + 1:]:
                b = boxes[second]
                across = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
                down = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
                if across > -gap and down > tolerance:
                    found.add((a[4], b[4], round(a[0]), round(a[1])))
    return sorted(found)


def write_json(folder, name, document):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file)
    return path


def large_fleet(folder, couriers=1000):
    """A fleet of 1000 couriers on 40 depots and 200 nodes with windows, and
    plans for it: about a third stay at their depot, the rest visit 2 to 14
    nodes. Returned as (instance path, solution path)."""
    chance = random.Random(16)
    depots, others = 40, 200
    nodes = depots + others
    places = [(chance.uniform(0, 30000), chance.uniform(0, 30000)) for _ in range(nodes)]
    matrix = [[round(((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2) ** 0.5 / 10, 1) for b in places] for a in places]
    day = 1767254400  # 2026-01-01 08:00 UTC
    windows = []
    for node in range(depots, nodes):
        opens = day + chance.randint(0, 6 * 3600)
        windows.append({"node": node, "from_time": opens, "to_time": opens + chance.randint(600, 3600), "weight": 1})
    instance = {"num_plans_to_create": couriers, "starts": [k % depots for k in range(couriers)],
                "car_duration_matrix": matrix, "pickup_nodes": list(range(depots, depots + others // 2)),
                "drop_nodes": list(range(depots + others // 2, nodes)), "pickup_service_time": 120,
                "drop_service_time": 180, "node_time_windows": windows,
                "start_time_windows": [{"node": d, "from_time": day, "to_time": day + 36000, "weight": 1}
                                       for d in range(depots)]}
    plans = [[k % depots] + ([] if chance.random() < 0.3
                             else chance.sample(range(depots, nodes), chance.randint(2, 14)))
             for k in range(couriers)]
    return write_json(folder, "fleet.json", instance), write_json(folder, "fleet-plans.json", {"plans": plans})


def far_off_times(folder):
    """Times at the ends of int64, an open end of 2147483647 passed in 2038, a
    capacity breach at the right end of the axis, a long file name."""
    end = 2147483647
    far = {"num_plans_to_create": 3, "starts": [0, 1, 2],
           "car_duration_matrix": [[0, 1e300, 5, 1], [-1e300, 0, 5, 1], [5, 5, 0, 1], [1, 1, 1, 0]],
           "pickup_nodes": [3], "drop_nodes": [2], "pickup_service_time": 2**63 - 1, "drop_service_time": 60,
           "node_time_windows": [{"node": 0, "from_time": 2**63 - 800, "to_time": 2**63 - 700, "weight": 2**62},
                                 {"node": 3, "from_time": 5, "to_time": -2**63, "weight": 3},
                                 {"node": 2, "from_time": 0, "to_time": 0, "weight": -7}]}
    legs = [[0 if i == j else 600 for j in range(5)] for i in range(5)]
    passed = {"num_plans_to_create": 3, "starts": [0, 1, 2], "car_duration_matrix": legs, "pickup_nodes": [3],
              "drop_nodes": [4], "pickup_service_time": 300, "drop_service_time": 300,
              "courier_capacities": [5, 5, 1], "start_utilizations": [0, 0, 0], "node_demands": [0, 0, 0, 3, -3],
              "start_time_windows": [{"node": 0, "from_time": end - 1200, "to_time": end, "weight": 1},
                                     {"node": 1, "from_time": end - 3000, "to_time": end, "weight": 1},
                                     {"node": 2, "from_time": end + 2000, "to_time": end, "weight": 1}],
              "node_time_windows": [{"node": 3, "from_time": 0, "to_time": end, "weight": 1000000},
                                    {"node": 4, "from_time": end - 100, "to_time": end, "weight": 3}]}
    long_name = "passed-open-end-" + "and-a-file-name-far-longer-than-the-canvas-is-wide-" * 3 + ".json"
    return [(write_json(folder, "far.json", far),
             write_json(folder, "far-plans.json", {"plans": [[0, 3, 2, 1, 0], [1, 0, 3], [2, 2, 2]]})),
            (write_json(folder, long_name, passed),
             write_json(folder, "passed-plans.json", {"plans": [[0, 3, 4], [1, 3, 4, 3, 4], [2, 3, 3, 4]]}))]


def draw(folder, instance, solution=None):
    picture = os.path.join(folder, "plans.svg")
    arguments = [TOOL, "--svg", picture] + (["--solution", solution] if solution else []) + [instance]
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=120, env=dict(os.environ, TZ="UTC"))
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return picture


class SvgRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chromium = find_chromium()
        cls.folder = tempfile.mkdtemp()
        cls.fleet = None
        if cls.chromium is not None:
            # Measured once: two tests look at the large fleet.
            cls.fleet = text_boxes(cls.chromium, cls.folder, draw(cls.folder, *large_fleet(cls.folder)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def setUp(self):
        if self.chromium is None:
            self.skipTest("chromium is absent (set CHROMIUM or put it on PATH)")

    def test_texts_stay_inside_the_canvas_and_apart(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [("city morning", EXAMPLE, None)]
            cases += [(f"far-off times {i}", *pair) for i, pair in enumerate(far_off_times(folder))]
            measured = [(name, text_boxes(self.chromium, folder, draw(folder, instance, solution)))
                        for name, instance, solution in cases]
            for name, (width, height, boxes) in measured + [("1000 couriers", self.fleet)]:
                with self.subTest(instance=name):
                    self.assertGreater(len(boxes), 20)
                    outside = [box for box in boxes if box[0] < -0.5 or box[1] < -0.5 or
                               box[0] + box[2] > width + 0.5 or box[1] + box[3] > height + 0.5]
                    self.assertEqual(outside, [], f"texts beyond the {width} x {height} canvas")
                    self.assertEqual(overlaps(boxes), [], "texts that run into each other")

    def test_the_time_axis_comes_back_every_twenty_rows(self):
        width, height, boxes = self.fleet
        rows = sorted(box[1] for box in boxes if re.fullmatch(r"courier \d+", box[4]))
        axes = sorted({round(box[1]) for box in boxes if re.fullmatch(r"\d\d:\d\d", box[4])})
        self.assertGreater(len(rows), 600)
        self.assertGreaterEqual(len(axes), len(rows) // 20 + 1)
        # Between two axes, and before the first and after the last, at most 20 rows.
        for low, high in zip([0] + axes, axes + [height]):
            self.assertLessEqual(sum(low < row < high for row in rows), 20, (low, high))

    def test_chromium_renders_the_timeline_with_its_bars(self):
        chromium = self.chromium
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "plans.svg")
            done = subprocess.run([TOOL, "--svg", picture, EXAMPLE], capture_output=True, text=True, timeout=60,
                                  env=dict(os.environ, TZ="UTC"))
            self.assertEqual(done.returncode, 0, done.stderr)
            root = ElementTree.parse(picture).getroot()
            width, height = round(float(root.get("width"))), round(float(root.get("height")))

            screenshot = os.path.join(folder, "plans.png")
            command = chromium_command(chromium, folder, "--hide-scrollbars", "--force-device-scale-factor=1",
                                       f"--window-size={width},{height}", f"--screenshot={screenshot}",
                                       "file://" + picture)
            rendered = subprocess.run(command, capture_output=True, text=True, timeout=180)
            self.assertTrue(os.path.exists(screenshot), rendered.stderr[-2000:])
            with open(screenshot, "rb") as file:
                png_width, png_height, rows = decode_png(file.read())

        self.assertEqual((png_width, png_height), (width, height))
        counts = {}
        for row in rows:
            for pixel in row:
                counts[pixel] = counts.get(pixel, 0) + 1
        pixels = width * height
        self.assertGreater(len(counts), 50, "too few colours: the picture looks blank")
        self.assertGreater(pixels - counts.get(WHITE, 0), pixels // 20, "almost every pixel is white")
        # Service bars are 12 px high and at least as long as a two-minute service.
        for colour in (PICKUP_SERVICE, DROP_SERVICE):
            self.assertGreater(counts.get(colour, 0), 200, f"few pixels of the service colour {colour}")


if __name__ == "__main__":
    unittest.main()
