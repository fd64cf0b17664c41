"""The timeline picture renders: headless Chromium turns the SVG of
insertion-plan --svg into a PNG, which must show the bars in their colours."""

import os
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


class SvgRenderTest(unittest.TestCase):
    def test_chromium_renders_the_timeline_with_its_bars(self):
        chromium = find_chromium()
        if chromium is None:
            self.skipTest("chromium is absent (set CHROMIUM or put it on PATH)")
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "plans.svg")
            done = subprocess.run([TOOL, "--svg", picture, EXAMPLE], capture_output=True, text=True, timeout=60,
                                  env=dict(os.environ, TZ="UTC"))
            self.assertEqual(done.returncode, 0, done.stderr)
            root = ElementTree.parse(picture).getroot()
            width, height = round(float(root.get("width"))), round(float(root.get("height")))

            screenshot = os.path.join(folder, "plans.png")
            command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       f"--user-data-dir={os.path.join(folder, 'profile')}", "--hide-scrollbars",
                       "--force-device-scale-factor=1", f"--window-size={width},{height}",
                       f"--screenshot={screenshot}", "file://" + picture]
            if os.geteuid() == 0:
                command.insert(1, "--no-sandbox")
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
