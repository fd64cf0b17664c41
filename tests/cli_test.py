"""insertion-plan: solution on stdout, log lines on stderr, exit codes 0/1/2,
and the explanation of plans as a table, as JSON and as an SVG timeline."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

TOOL = os.environ["INSERTION_PLAN"]
SOURCE_DIR = os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
WORKED_EXAMPLE = os.path.join(EXAMPLES, "worked_example.json")
WORKED_SOLUTION = '{"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]}'
BENCHMARK_INSTANCES = "/work/shared/data/pdptw/instances"
MAX_TIMESTAMP = 2147483647


def run(*arguments, stdin=None):
    # Clock times in the reports are local: fix the zone.
    environment = dict(os.environ, TZ="UTC")
    return subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, text=True, timeout=120,
                          env=environment)


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def instance_documents():
    """The examples, and the small benchmark instances when they are there."""
    paths = [os.path.join(EXAMPLES, name) for name in sorted(os.listdir(EXAMPLES)) if name.endswith(".json")]
    for name in ("lc101.json", "lc101.inprogress.json", "lr101.json"):
        path = os.path.join(BENCHMARK_INSTANCES, name)
        if os.path.exists(path):
            paths.append(path)
    return paths


def reference_walk(instance, plan, courier):
    """The plan's score and its stops' (node, arrival, service start), walked
    here from the instance alone; plain integers suffice for these documents."""
    windows = {}
    for window in (instance.get("node_time_windows") or []) + (instance.get("start_time_windows") or []):
        windows.setdefault(window["node"], []).append(window)
    service = {node: instance.get("pickup_service_time", 0) for node in instance.get("pickup_nodes") or []}
    service.update({node: instance.get("drop_service_time", 0) for node in instance.get("drop_nodes") or []})
    matrix = instance["car_duration_matrix"]

    def latest_start(node):
        return max([0] + [window.get("from_time", 0) for window in windows.get(node, [])])

    capacities = instance.get("courier_capacities") or []
    room = capacities[courier] - instance["start_utilizations"][courier] if capacities else None
    stops = []
    if not plan:
        return 0, stops
    start = eta = latest_start(plan[0])
    lateness = 0
    for i, node in enumerate(plan):
        arrival, eta = eta, max(eta, latest_start(node))
        for window in windows.get(node, []):
            if window.get("to_time", 0) < eta:
                lateness += (eta - window.get("to_time", 0)) * window.get("weight", 0)
        stops.append((node, arrival, eta))
        if room is not None:
            room -= instance["node_demands"][node]
            if room < 0:
                return MAX_TIMESTAMP, stops
        if i + 1 == len(plan):
            elapsed = eta - start
            return lateness + (elapsed // 2 if elapsed >= 0 else -(-elapsed // 2)), stops
        eta += service.get(node, 0) + int(matrix[node][plan[i + 1]])


class CommandLineToolTest(unittest.TestCase):
    def test_plans_a_file_and_logs_on_standard_error(self):
        done = run(WORKED_EXAMPLE)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, WORKED_SOLUTION + "\n")
        lines = done.stderr.splitlines()
        self.assertEqual(lines[0], "insertion started")
        self.assertRegex(lines[1], r"^insertion finished in [0-9.e+-]+$")

    def test_reads_standard_input(self):
        with open(WORKED_EXAMPLE, encoding="utf-8") as file:
            document = file.read()
        for arguments in ((), ("-",)):
            with self.subTest(arguments=arguments):
                done = run(*arguments, stdin=document)
                self.assertEqual((done.returncode, done.stdout), (0, WORKED_SOLUTION + "\n"))

    def test_error_text_exits_one(self):
        cases = [("{", "unexpected end of JSON input"),
                 ('{"deliveries_not_started": [[1, 2]]}', "NO ASSIGNMENT FOUND (not started)")]
        for document, text in cases:
            for arguments in (("-",), ("--explain", "-"), ("--svg", os.devnull, "-")):
                with self.subTest(text=text, arguments=arguments):
                    done = run(*arguments, stdin=document)
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stdout, "")
                    self.assertIn(text + "\n", done.stderr)

    def test_usage_and_file_errors_exit_two(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.json")
            unwritable = os.path.join(folder, "no-such-folder", "plans.svg")
            for arguments in ((missing,), ("--bogus",), ("a", "b"), ("--svg",), ("--explain-json",),
                              ("--solution", missing, WORKED_EXAMPLE), ("--solution", "-", "-"),
                              ("--svg", unwritable, WORKED_EXAMPLE), ("--explain-json", unwritable, WORKED_EXAMPLE)):
                with self.subTest(arguments=arguments):
                    done = run(*arguments)
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, "")
                    self.assertNotEqual(done.stderr, "")

    def test_help_says_how_it_is_used(self):
        done = run("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("usage: insertion-plan", done.stdout)
        for option in ("--explain", "--explain-json FILE", "--svg FILE", "--solution FILE"):
            self.assertIn(option, done.stdout)


def explained(instance_path, *arguments, stdin=None):
    """Runs the tool with --explain-json and returns (process, parsed JSON)."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "explanation.json")
        done = run("--explain-json", path, *arguments, instance_path, stdin=stdin)
        if done.returncode != 0:
            return done, None
        return done, load(path)


def solution_file(folder, plans):
    path = os.path.join(folder, "solution.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump({"plans": plans, "etas": [], "etds": []}, file)
    return path


def worked_variant(folder, **changes):
    """The worked example with some members replaced, as a file."""
    instance = load(WORKED_EXAMPLE)
    instance.update(changes)
    path = os.path.join(folder, "instance.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(instance, file)
    return path


class ExplainTest(unittest.TestCase):
    def test_explain_prints_the_solution_then_a_table_per_courier_and_the_sum(self):
        done = run("--explain", WORKED_EXAMPLE)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0], WORKED_SOLUTION)
        instance = load(WORKED_EXAMPLE)
        scores = [reference_walk(instance, plan, k)[0] for k, plan in enumerate(json.loads(WORKED_SOLUTION)["plans"])]
        for courier, score in enumerate(scores):
            self.assertIn(f"courier {courier}: ", done.stdout)
        self.assertIn("score 100 = weighted lateness 0 + half of 200 s elapsed (100)", done.stdout)
        self.assertIn(f"sum of scores: {sum(scores)} (2 couriers, 5 stops, 0 late)", done.stdout)
        # Node 4 is reached 200 s after the clock start at Unix time 0: 00:03:20 UTC.
        row = next(line for line in lines if re.match(r"^\s+3\s+4\s", line))
        self.assertRegex(row, r"00:03:20\s+200\s+0\s+00:03:20\s+200")

    def test_explain_marks_late_stops_with_their_lateness_and_cost(self):
        with tempfile.TemporaryDirectory() as folder:
            windows = [{"node": 2, "from_time": 0, "to_time": 150, "weight": 1},
                       {"node": 4, "from_time": 0, "to_time": 150, "weight": 2},
                       {"node": 4, "from_time": 0, "to_time": 180, "weight": 3}]
            instance = worked_variant(folder, node_time_windows=windows)
            done = run("--explain", "--solution", solution_file(folder, [[0], [1, 3, 2, 4]]), instance)
        self.assertEqual(done.returncode, 0, done.stderr)
        row = next(line for line in done.stdout.splitlines() if re.match(r"^\s*\*\s+3\s+4\s", line))
        # Late 50 s at weight 2 and 20 s at weight 3.
        self.assertRegex(row, r"\+50 s\s+160\s")
        self.assertIn("late 50 s", row)
        self.assertIn("late 20 s", row)
        self.assertIn("score 260 = weighted lateness 160 + half of 200 s elapsed (100)", done.stdout)
        self.assertIn("1 late)", done.stdout)

    def test_explain_json_gives_the_facts_of_an_independent_walk(self):
        for path in instance_documents():
            with self.subTest(instance=os.path.basename(path)):
                done, explanation = explained(path)
                self.assertEqual(done.returncode, 0, done.stderr)
                solution = json.loads(done.stdout.splitlines()[0])
                instance = load(path)
                plans = explanation["plans"]
                self.assertEqual([plan["nodes"] for plan in plans], [plan or [] for plan in solution["plans"]])
                self.assertEqual(explanation["score_sum"], sum(plan["score"] for plan in plans))
                for plan in plans:
                    score, stops = reference_walk(instance, plan["nodes"], plan["courier"])
                    self.assertEqual(plan["score"], score)
                    self.assertEqual([(s["node"], s["arrival"], s["service_start"]) for s in plan["stops"]], stops)
                    if not plan["capacity_breached"]:
                        self.assertEqual(plan["score"], plan["weighted_lateness"] + plan["half_elapsed"])
                    self.assertEqual(plan["weighted_lateness"], sum(s["lateness_cost"] for s in plan["stops"]))
                    for stop in plan["stops"]:
                        self.assertEqual(stop["wait"], stop["service_start"] - stop["arrival"])
                        self.assertEqual(stop["arrival_offset"], stop["arrival"] - plan["start_eta"])
                        self.assertEqual(stop["late"], any(window["late"] for window in stop["windows"]))

    def test_svg_is_well_formed_xml(self):
        xmllint = shutil.which("xmllint")
        if not xmllint:
            self.skipTest("xmllint (libxml2-utils) is absent")
        for path in instance_documents():
            with self.subTest(instance=os.path.basename(path)), tempfile.TemporaryDirectory() as folder:
                picture = os.path.join(folder, "plans.svg")
                done = run("--svg", picture, path)
                self.assertEqual(done.returncode, 0, done.stderr)
                checked = subprocess.run([xmllint, "--noout", picture], capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stderr)

    def test_svg_has_a_row_per_courier_and_a_tooltip_per_stop(self):
        svg = "{http://www.w3.org/2000/svg}"
        for path in instance_documents():
            with self.subTest(instance=os.path.basename(path)), tempfile.TemporaryDirectory() as folder:
                picture = os.path.join(folder, "plans.svg")
                done = run("--svg", picture, path)
                self.assertEqual(done.returncode, 0, done.stderr)
                root = ElementTree.parse(picture).getroot()
                self.assertEqual(root.tag, svg + "svg")
                self.assertGreater(float(root.get("width")), 1000)
                texts = [text.text or "" for text in root.iter(svg + "text")]
                plans = json.loads(done.stdout)["plans"]
                for courier in range(len(plans)):
                    self.assertTrue(any(text.startswith(f"courier {courier}") for text in texts), courier)
                # Every stop of a courier that leaves its start is drawn with a tooltip.
                stops = [group for group in root.iter(svg + "g") if group.get("class") == "stop"]
                self.assertEqual(len(stops), sum(len(plan) for plan in plans if plan and len(plan) > 1))
                self.assertTrue(all(group.find(svg + "title") is not None for group in stops))

    def test_far_off_and_wrapped_times_keep_every_output_well_formed(self):
        # Times near the ends of int64, a service time that wraps the clock,
        # durations beyond int64 and weights that wrap the lateness.
        instance = {"num_plans_to_create": 3, "starts": [0, 1, 2],
                    "car_duration_matrix": [[0, 1e300, 5, 1], [-1e300, 0, 5, 1], [5, 5, 0, 1], [1, 1, 1, 0]],
                    "pickup_nodes": [3], "drop_nodes": [2], "pickup_service_time": 2**63 - 1, "drop_service_time": 60,
                    "node_time_windows": [
                        {"node": 0, "from_time": 2**63 - 800, "to_time": 2**63 - 700, "weight": 2**62},
                        {"node": 3, "from_time": 5, "to_time": -2**63, "weight": 3},
                        {"node": 2, "from_time": 0, "to_time": 0, "weight": -7}]}
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "instance.json")
            with open(path, "w", encoding="utf-8") as file:
                json.dump(instance, file)
            picture = os.path.join(folder, "plans.svg")
            given = solution_file(folder, [[0, 3, 2, 1, 0], [1, 0, 3], [2, 2, 2]])
            done, explanation = explained(path, "--explain", "--svg", picture, "--solution", given)
            self.assertEqual(done.returncode, 0, done.stderr)
            root = ElementTree.parse(picture).getroot()
        self.assertEqual(len(explanation["plans"]), 3)
        self.assertEqual(explanation["plans"][2]["score"], -1200)  # negative weight: 60 and 120 s late at -7
        for element in root.iter():
            for name, value in element.attrib.items():
                self.assertNotRegex(value, r"(?i)nan|inf", f"{element.tag} {name}")


class SolutionTest(unittest.TestCase):
    def test_explains_the_plans_a_host_gives(self):
        with tempfile.TemporaryDirectory() as folder:
            plans = [[0, 3, 4], [1, 2]]
            given = solution_file(folder, plans)
            with open(given, encoding="utf-8") as file:
                text = file.read()
            for arguments, stdin in ((("--solution", given), None), (("--solution", "-"), text)):
                with self.subTest(arguments=arguments):
                    done, explanation = explained(WORKED_EXAMPLE, *arguments, stdin=stdin)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout, '{"plans":[[0,3,4],[1,2]],"etas":[],"etds":[]}\n')
                    self.assertEqual(done.stderr, "")  # nothing was planned
                    instance = load(WORKED_EXAMPLE)
                    self.assertEqual([plan["score"] for plan in explanation["plans"]],
                                     [reference_walk(instance, plan, k)[0] for k, plan in enumerate(plans)])

    def test_solution_alone_implies_the_table(self):
        with tempfile.TemporaryDirectory() as folder:
            done = run("--solution", solution_file(folder, [[0], None]), WORKED_EXAMPLE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith('{"plans":[[0],null],"etas":[],"etds":[]}\n\nExplained plans'))
        self.assertIn("courier 1: no stops\nscore 0\n", done.stdout)

    def test_shows_where_the_capacity_breaks(self):
        with tempfile.TemporaryDirectory() as folder:
            instance = worked_variant(folder, courier_capacities=[1, 0], start_utilizations=[0, 0],
                                      node_demands=[0, 0, 0, 1, -1])
            given = solution_file(folder, [[0, 3, 4], [1, 3, 4]])
            picture = os.path.join(folder, "plans.svg")
            done, explanation = explained(instance, "--explain", "--svg", picture, "--solution", given)
            with open(picture, encoding="utf-8") as file:
                svg = file.read()
        self.assertEqual(done.returncode, 0, done.stderr)
        fine, broken = explanation["plans"]
        self.assertFalse(fine["capacity_breached"])
        self.assertEqual([stop["room_after"] for stop in fine["stops"]], [1, 0, 1])
        self.assertTrue(broken["capacity_breached"])
        self.assertEqual((broken["score"], broken["breach_position"], broken["unscored_nodes"]),
                         (MAX_TIMESTAMP, 1, [4]))
        self.assertEqual(broken["stops"][-1]["room_after"], -1)
        self.assertIn("score 2147483647: capacity breach at stop 1 (node 3), room -1 after it; "
                      "not reached by the scoring walk: 4", done.stdout)
        self.assertIn("capacity breach: room -1", svg)

    def test_errors_in_the_plans_or_the_document_exit_one_with_their_text(self):
        cases = [([[0, 9], [1]], "node 9 is outside car_duration_matrix row 0 (5 entries)"),
                 ([[0]], "solution document holds 1 plan for 2 couriers"),
                 ('{"plans": [[0], ["a"]]}',
                  "solution document: cannot decode string into VehicleRoutingProblemSolution.plans of type int64"),
                 ('{"plans": [[0], [1]]', "solution document: unexpected end of JSON input")]
        with tempfile.TemporaryDirectory() as folder:
            for plans, text in cases:
                with self.subTest(text=text):
                    if isinstance(plans, str):
                        path = os.path.join(folder, "solution.json")
                        with open(path, "w", encoding="utf-8") as file:
                            file.write(plans)
                    else:
                        path = solution_file(folder, plans)
                    done = run("--solution", path, WORKED_EXAMPLE)
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stdout, "")
                    self.assertEqual(done.stderr, text + "\n")


if __name__ == "__main__":
    unittest.main()
