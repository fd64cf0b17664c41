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

import converted_instances

TOOL = os.path.abspath(os.environ["INSERTION_PLAN"])
SOURCE_DIR = os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
WORKED_EXAMPLE = os.path.join(EXAMPLES, "worked_example.json")
WORKED_SOLUTION = '{"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]}'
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
    """The examples, and the small benchmark instances."""
    paths = [os.path.join(EXAMPLES, name) for name in sorted(os.listdir(EXAMPLES)) if name.endswith(".json")]
    return paths + [path for _, path in converted_instances.converted(converted_instances.SMALL)]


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


class OutputsTest(unittest.TestCase):
    """Which document goes where, and what is refused before anything is written."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.instance = self.path("instance.json")
        shutil.copyfile(WORKED_EXAMPLE, self.instance)
        self.solution = solution_file(self.folder, [[0, 3, 4], [1, 2]])
        os.mkdir(self.path("folder"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def fill(self, arguments):
        """The arguments with {name} replaced by that file's path in the test's folder."""
        names = {"instance": self.instance, "solution": self.solution, "folder": self.path("folder"),
                 "picture": self.path("picture.svg"), "facts": self.path("facts.json"),
                 "new": self.path("new.svg"), "old": self.path("old.svg"), "hard": self.path("hard-link.json"),
                 "soft": self.path("symbolic-link.json"), "dotted": os.path.join(self.folder, ".", "instance.json"),
                 "dotted_new": os.path.join(self.folder, ".", "new.svg")}
        return [argument.format(**names) for argument in arguments]

    def listing(self):
        return sorted(os.listdir(self.folder))

    def contents(self):
        """Every entry in the folder with the bytes of its file: to see that nothing changed."""
        found = {}
        for name in self.listing():
            if os.path.isfile(self.path(name)):
                with open(self.path(name), "rb") as file:
                    found[name] = file.read()
            else:
                found[name] = None
        return found

    def test_standard_output_carries_the_one_document_asked_for(self):
        # (arguments, what standard output holds, files written)
        cases = [(("{instance}",), "solution", []),
                 (("--svg", "-", "{instance}"), "svg", []),
                 (("--explain-json", "-", "{instance}"), "json", []),
                 (("--explain", "{instance}"), "table", []),
                 (("--explain-json", "-", "--svg", "{picture}", "{instance}"), "json", ["picture.svg"]),
                 (("--svg", "-", "--explain-json", "{facts}", "{instance}"), "svg", ["facts.json"]),
                 (("--explain", "--svg", "{picture}", "{instance}"), "table", ["picture.svg"]),
                 (("--explain-json", "{facts}", "{instance}"), "solution", ["facts.json"]),
                 (("--solution", "{solution}", "--svg", "-", "{instance}"), "svg", []),
                 (("--solution", "{solution}", "{instance}"), "given table", [])]
        for arguments, kind, written in cases:
            with self.subTest(arguments=arguments):
                for name in ("picture.svg", "facts.json"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                before = set(self.listing())
                done = run(*self.fill(arguments))
                self.assertEqual(done.returncode, 0, done.stderr)
                if kind == "solution":
                    self.assertEqual(done.stdout, WORKED_SOLUTION + "\n")
                elif kind.endswith("table"):
                    given = '{"plans":[[0,3,4],[1,2]],"etas":[],"etds":[]}'
                    first = given if kind == "given table" else WORKED_SOLUTION
                    self.assertTrue(done.stdout.startswith(first + "\n\nExplained plans of instance.json."),
                                    done.stdout[:200])
                elif kind == "json":
                    self.assertEqual(len(json.loads(done.stdout)["plans"]), 2)
                else:
                    self.assertEqual(ElementTree.fromstring(done.stdout).tag, "{http://www.w3.org/2000/svg}svg")
                self.assertEqual(set(self.listing()) - before, set(written))

    def test_refused_outputs_leave_every_file_as_it_was(self):
        os.link(self.instance, self.path("hard-link.json"))
        os.symlink("instance.json", self.path("symbolic-link.json"))
        with open(self.path("old.svg"), "w", encoding="utf-8") as file:
            file.write("old picture")
        # (arguments, standard output, message)
        cases = [(("--explain-json", "{instance}", "{instance}"), None,
                  "--explain-json {instance} would replace the instance {instance}"),
                 (("--svg", "{dotted}", "{instance}"), None, "would replace the instance"),
                 (("--svg", "{hard}", "{instance}"), None, "would replace the instance"),
                 (("--svg", "{soft}", "{instance}"), None, "would replace the instance"),
                 (("--svg", "{solution}", "--solution", "{solution}", "{instance}"), None,
                  "would replace the solution"),
                 (("--svg", "{new}", "--explain-json", "{new}", "{instance}"), None, "are the same file"),
                 (("--svg", "{new}", "--explain-json", "{dotted_new}", "{instance}"), None, "are the same file"),
                 (("--svg", "{old}", "--explain-json", "{folder}", "{instance}"), None,
                  "cannot write {folder}: Is a directory"),
                 (("--svg", "{old}", "--explain-json", "{folder}/missing/facts.json", "{instance}"), None,
                  "cannot write {folder}/missing/facts.json: No such file or directory"),
                 (("--svg", "{old}", "--explain-json", "{facts}", "{instance}"), "/dev/full",
                  "cannot write standard output: No space left on device"),
                 (("{folder}",), None, "cannot read {folder}: Is a directory"),
                 (("--solution", "{folder}", "{instance}"), None, "cannot read {folder}: Is a directory"),
                 (("{folder}/missing.json",), None, "cannot read {folder}/missing.json: No such file"),
                 (("--svg", "{old}", "--explain-json", "-", "--svg", "-", "{instance}"), None,
                  "option --svg given twice"),
                 (("--explain", "--svg", "-", "{instance}"), None, "only one of"),
                 (("--explain", "--explain-json", "-", "{instance}"), None, "only one of"),
                 (("--explain-json", "-", "--svg", "-", "{instance}"), None, "only one of"),
                 (("--explain", "--explain", "{instance}"), None, "option --explain given twice"),
                 (("--solution", "{solution}", "--solution", "{solution}", "{instance}"), None,
                  "option --solution given twice")]
        for arguments, standard_output, message in cases:
            with self.subTest(arguments=arguments):
                before = self.contents()
                if standard_output:
                    # Standard output that cannot be written: the files must not appear either.
                    with open(standard_output, "w") as sink:
                        done = subprocess.run([TOOL, *self.fill(arguments)], stdout=sink, stderr=subprocess.PIPE,
                                              text=True, timeout=120)
                else:
                    done = run(*self.fill(arguments))
                    self.assertEqual(done.stdout, "")
                self.assertEqual(done.returncode, 2, done.stderr)
                said = [line for line in done.stderr.splitlines() if line.startswith("insertion-plan: ")]
                self.assertEqual(len(said), 1, done.stderr)
                self.assertIn(self.fill([message])[0], said[0])
                self.assertEqual(self.contents(), before)

    def test_an_output_over_the_redirected_standard_input_is_refused(self):
        with open(self.instance, encoding="utf-8") as file:
            done = subprocess.run([TOOL, "--explain-json", self.instance], stdin=file, capture_output=True,
                                  text=True, timeout=120)
        self.assertEqual(done.returncode, 2)
        self.assertIn("would replace the instance standard input", done.stderr)
        with open(self.instance, encoding="utf-8") as file, open(WORKED_EXAMPLE, encoding="utf-8") as original:
            self.assertEqual(file.read(), original.read())

    def test_outputs_replace_files_whole_and_keep_their_mode(self):
        picture, facts, new = self.path("plans.svg"), self.path("facts.json"), self.path("new.svg")
        with open(picture, "w", encoding="utf-8") as file:
            file.write("x" * 100000)
        os.chmod(picture, 0o640)
        with open(self.path("facts-target.json"), "w", encoding="utf-8") as file:
            file.write("{}")
        os.symlink("facts-target.json", self.path("facts-link.json"))
        previous = os.umask(0o027)
        try:
            done = run("--svg", picture, "--explain-json", self.path("facts-link.json"), self.instance)
            made = run("--svg", new, self.instance)
        finally:
            os.umask(previous)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(picture, encoding="utf-8") as file:
            self.assertTrue(file.read().startswith("<?xml"))
        self.assertEqual(os.stat(picture).st_mode & 0o777, 0o640)
        # Through the link to the file it names, made with the mode a plain write gives.
        self.assertTrue(os.path.islink(self.path("facts-link.json")))
        self.assertEqual(load(self.path("facts-target.json"))["score_sum"],
                         load(self.path("facts-link.json"))["score_sum"])
        self.assertFalse(os.path.exists(facts))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(os.stat(new).st_mode & 0o777, 0o640)  # 0666 less the umask 027
        self.assertFalse([name for name in self.listing() if name.startswith(".")])

    def test_double_dash_ends_the_options(self):
        dashed = self.path("--svg")
        shutil.copyfile(WORKED_EXAMPLE, dashed)
        for arguments in (("--", dashed), ("--", "-")):
            with self.subTest(arguments=arguments), open(WORKED_EXAMPLE, encoding="utf-8") as stdin:
                done = subprocess.run([TOOL, *arguments], stdin=stdin, capture_output=True, text=True, timeout=120)
                self.assertEqual((done.returncode, done.stdout), (0, WORKED_SOLUTION + "\n"), done.stderr)
        done = subprocess.run([TOOL, "--", "--svg"], cwd=self.folder, capture_output=True, text=True, timeout=120)
        self.assertEqual((done.returncode, done.stdout), (0, WORKED_SOLUTION + "\n"), done.stderr)
        done = run("--", "a", "b")
        self.assertEqual(done.returncode, 2)

    def test_titles_show_control_characters_as_escapes(self):
        name = "bad\x1b[31mname\n\u009b.json"
        shutil.copyfile(WORKED_EXAMPLE, self.path(name))
        picture = self.path("plans.svg")
        done = run("--explain", "--svg", picture, self.path(name))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Explained plans of bad\\x1b[31mname\\n\\u009b.json.", done.stdout)
        self.assertNotRegex(done.stdout, "[\x00-\x09\x0b-\x1f\x7f\x80-\x9f]")
        root = ElementTree.parse(picture).getroot()
        texts = [text.text or "" for text in root.iter("{http://www.w3.org/2000/svg}text")]
        self.assertIn("Plans of bad\\x1b[31mname\\n\\u009b.json", texts)
        done = run(self.path("missing\x1b.json"))
        self.assertEqual(done.returncode, 2)
        self.assertIn("missing\\x1b.json", done.stderr)
        self.assertNotIn("\x1b", done.stderr)

    def test_version(self):
        with open(os.path.join(SOURCE_DIR, "VERSION"), encoding="utf-8") as file:
            version = file.read().strip()
        done = run("--version")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, f"insertion-plan {version}\n", ""))


def write_document(folder, instance, name="instance.json"):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(instance, file)
    return path


def folded_couriers(root):
    """The couriers listed in the picture as never leaving their start."""
    svg = "{http://www.w3.org/2000/svg}"
    group = next((g for g in root.iter(svg + "g") if g.get("class") == "folded"), None)
    if group is None:
        return set()
    listed = set()
    for part in group.findtext(svg + "title").split("\n", 1)[1].split("; "):
        for item in part.split(": ", 1)[1].split(" ", 1)[1].split(", "):
            first, _, last = item.partition("\u2013")
            listed |= set(range(int(first), int(last or first) + 1))
    return listed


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
                # Each courier has its row, or is listed among those that never leave their start.
                labelled = {int(found.group(1)) for found in (re.match(r"courier (\d+)", text) for text in texts)
                            if found}
                listed = folded_couriers(root)
                self.assertEqual(labelled & listed, set())
                self.assertEqual(labelled | listed, set(range(len(plans))))
                self.assertTrue(all(len(plans[courier] or []) <= 1 for courier in listed))
                # Every stop of a courier that leaves its start is drawn with a tooltip naming its node.
                stops = [group for group in root.iter(svg + "g") if group.get("class") == "stop"]
                self.assertEqual(len(stops), sum(len(plan) for plan in plans if plan and len(plan) > 1))
                nodes = [node for plan in plans if plan and len(plan) > 1 for node in plan]
                for group, node in zip(stops, nodes):
                    self.assertIn(f": node {node} (", group.find(svg + "title").text)

    def test_svg_counts_in_words_that_fit_the_number(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [({"num_plans_to_create": 1, "starts": [0], "car_duration_matrix": [[0, 60], [60, 0]],
                       "deliveries_in_progress": [[0, 1]]},
                      "1 courier, 1 leaves its start \u00b7 2 stops, 0 late", None),
                     ({"num_plans_to_create": 2, "starts": [0, 1]},
                      "2 couriers, 0 leave their start \u00b7 2 stops, 0 late",
                      "2 couriers never leave their start and score 0:\nat node 0: courier 0; at node 1: courier 1"),
                     ({"num_plans_to_create": 4, "starts": [3, 3, 0, 3]}, None,
                      "4 couriers never leave their start and score 0:\n"
                      "at node 0: courier 2; at node 3: couriers 0\u20131, 3"),
                     ({"num_plans_to_create": 1, "starts": [0]}, None,
                      "1 courier never leaves its start and scores 0:\nat node 0: courier 0")]
            for instance, summary, listing in cases:
                with self.subTest(instance=instance):
                    picture = os.path.join(folder, "plans.svg")
                    done = run("--svg", picture, write_document(folder, instance))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    root = ElementTree.parse(picture).getroot()
                    texts = [text.text or "" for text in root.iter("{http://www.w3.org/2000/svg}text")]
                    if summary:
                        self.assertTrue(any(text.startswith(summary + " \u00b7 sum of scores ") for text in texts),
                                        texts[:3])
                    if listing:
                        group = next(g for g in root.iter("{http://www.w3.org/2000/svg}g")
                                     if g.get("class") == "folded")
                        self.assertEqual(group.find("{http://www.w3.org/2000/svg}title").text, listing)

    def test_an_open_end_that_service_passed_is_shown_and_drawn_as_charged(self):
        # Windows ending at 2147483647: service at node 3 starts after it on courier 1's second visit.
        end = MAX_TIMESTAMP
        instance = {"num_plans_to_create": 2, "starts": [0, 1],
                    "car_duration_matrix": [[0 if i == j else 600 for j in range(4)] for i in range(4)],
                    "start_time_windows": [{"node": 0, "from_time": end - 3000, "to_time": end, "weight": 1},
                                           {"node": 1, "from_time": end, "to_time": end, "weight": 1}],
                    "node_time_windows": [{"node": 3, "from_time": 0, "to_time": end, "weight": 7}]}
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "plans.svg")
            given = solution_file(folder, [[0, 3, 2, 3], [1, 3]])
            done = run("--explain", "--svg", picture, "--solution", given, write_document(folder, instance))
            self.assertEqual(done.returncode, 0, done.stderr)
            root = ElementTree.parse(picture).getroot()
        svg = "{http://www.w3.org/2000/svg}"
        late = [line for line in done.stdout.splitlines() if line.startswith(" *")]
        self.assertEqual(len(late), 1)
        self.assertIn("..-03:14:07 (open end passed) w7 late 600 s", late[0])
        self.assertIn("..-open w7", done.stdout)  # the visits before the end
        passed = [group for group in root.iter(svg + "g")
                  if (group.findtext(svg + "title") or "").startswith("node 3 window ..-03:14:07 (open end passed)")]
        self.assertEqual(len(passed), 1)
        self.assertIn("late 600 s, cost 4200", passed[0].findtext(svg + "title"))
        span = passed[0].find(svg + "rect")
        ends = float(span.get("x")) + float(span.get("width"))
        service = float(passed[0].find(svg + "circle").get("cx"))
        # The span ends at the window's end, 600 s before the service start it is late by.
        self.assertGreater(service - ends, 20)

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


    def test_an_explanation_above_the_entry_limit_exits_one_with_its_text(self):
        # Node 1 has 1,000 windows and the plan visits it 1,000 times: the table
        # would list 1 + 1,000 x 1,001 stops and windows.
        windows = ",".join('{"node":1,"from_time":0,"to_time":%d,"weight":1}' % (10 + w) for w in range(1000))
        instance = ('{"num_plans_to_create":1,"starts":[0],"car_duration_matrix":[[0,1],[1,0]],'
                    '"node_time_windows":[' + windows + ']}')
        with tempfile.TemporaryDirectory() as folder:
            instance_path = os.path.join(folder, "instance.json")
            with open(instance_path, "w", encoding="utf-8") as file:
                file.write(instance)
            done = run("--solution", solution_file(folder, [[0] + [1] * 1000]), instance_path)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr, "the explanation would list 1001001 stops and windows, above 1000000\n")


def initial_plans(instance):
    """Each courier's start, then its previous plan where every courier has one."""
    couriers = instance.get("num_plans_to_create", 0)
    starts = instance.get("starts") or []
    previous = instance.get("previous_plans") or []
    plans = [[starts[k]] if k < len(starts) else [] for k in range(couriers)]
    if len(previous) >= couriers:
        for k in range(couriers):
            plans[k] += previous[k] or []
    return plans


def replayed(instance, decisions):
    """The plans that inserting each decision's delivery at its positions makes."""
    plans = initial_plans(instance)
    for decision in decisions["decisions"]:
        plan = plans[decision["courier"]]
        first, drop = decision["delivery"]
        if decision["kind"] == "not_started":
            pick_at, drop_at = decision["positions"]
            plan.insert(pick_at, first)
            plan.insert(drop_at, drop)
        else:
            plan.insert(decision["positions"][0], drop)
    return plans


class DecisionsTest(unittest.TestCase):
    def test_replaying_the_decisions_gives_the_solution_printed_beside_them(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "decisions.json")
            for document in instance_documents():
                with self.subTest(document=os.path.basename(document)):
                    done = run("--decisions", path, document)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    # One run gives both, logged as a planning run is.
                    self.assertEqual(done.stdout, run(document).stdout)
                    logged = done.stderr.splitlines()
                    self.assertEqual(logged[0], "insertion started")
                    self.assertTrue(logged[1].startswith("insertion finished in "), done.stderr)
                    decisions = load(path)
                    self.assertEqual(replayed(load(document), decisions), json.loads(done.stdout)["plans"])
                    for decision in decisions["decisions"]:
                        trials = [a for a in decision["alternatives"] if "difference" in a]
                        self.assertEqual(trials, sorted(trials, key=lambda a: (a["difference"], a["courier"])))
                        if trials:
                            self.assertEqual(decision["margin"], trials[0]["difference"] - decision["difference"])

    def test_the_worked_example_alone_on_standard_output(self):
        done = run("--decisions", "-", WORKED_EXAMPLE)
        self.assertEqual(done.returncode, 0, done.stderr)
        decisions = json.loads(done.stdout)
        self.assertEqual(decisions["set_aside"], [])
        under_way, not_started = decisions["decisions"]
        self.assertEqual((under_way["kind"], under_way["courier"], under_way["positions"], under_way["margin"]),
                         ("in_progress", 1, [1], None))
        self.assertEqual((not_started["courier"], not_started["positions"], not_started["difference"]), (1, [1, 3], 50))
        self.assertEqual(not_started["alternatives"], [{"courier": 0, "positions": [1, 2], "difference": 80}])
        self.assertEqual(not_started["margin"], 30)

    def test_a_run_that_fails_writes_its_decisions_up_to_the_failure(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "decisions.json")
            # Courier 1 carries the parcel but has no start: nowhere to drop it.
            done = run("--decisions", path, worked_variant(folder, starts=[0]))
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout, "")
            self.assertEqual(done.stderr.splitlines()[0], "insertion started")
            self.assertTrue(done.stderr.endswith("\nNO ASSIGNMENT FOUND (in progress)\n"), done.stderr)
            decisions = load(path)
        self.assertEqual(decisions["error"], "NO ASSIGNMENT FOUND (in progress)")
        (last,) = decisions["decisions"]
        self.assertIsNone(last["courier"])
        self.assertEqual(last["alternatives"], [{"courier": 1, "reason": "empty_plan"}])

    def test_alternatives_caps_each_list(self):
        city = os.path.join(EXAMPLES, "city_morning.json")
        whole = json.loads(run("--decisions", "-", city).stdout)["decisions"]
        capped = json.loads(run("--decisions", "-", "--alternatives", "1", city).stdout)["decisions"]
        self.assertTrue(any(len(d["alternatives"]) > 1 for d in whole))
        self.assertEqual([d["alternatives"] for d in capped], [d["alternatives"][:1] for d in whole])
        self.assertEqual([d["margin"] for d in capped], [d["margin"] for d in whole])

    def test_refused_combinations_exit_two(self):
        cases = [(["--alternatives", "2"], "option --alternatives needs --decisions"),
                 (["--decisions", "-", "--alternatives", "two"], "option --alternatives needs a count N, not two"),
                 (["--decisions", "-", "--svg", "-"],
                  "only one of --explain, --explain-json -, --svg - and --decisions - can write to standard output"),
                 (["--decisions", "-", "--solution", WORKED_EXAMPLE],
                  "--decisions tells the planner's own decisions: it takes no --solution")]
        for arguments, text in cases:
            with self.subTest(text=text):
                done = run(*arguments, WORKED_EXAMPLE)
                self.assertEqual(done.returncode, 2)
                self.assertTrue(done.stderr.startswith("insertion-plan: " + text + "\n"), done.stderr)


if __name__ == "__main__":
    unittest.main()
