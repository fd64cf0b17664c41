"""insertion-plan check: findings of faulty documents as compiler-style lines and as JSON, exit codes 0/1/2,
solutions checked against their instances, and the bundled examples and converted benchmark instances
checking without an error."""

import json
import os
import re
import subprocess
import tempfile
import unittest

import converted_instances

TOOL = os.environ["INSERTION_PLAN"]
SOURCE_DIR = converted_instances.SOURCE_DIR
EXAMPLES = os.path.join(SOURCE_DIR, "examples")

MATRIX = [[0, 60, 60, 60, 60], [60, 0, 60, 60, 60], [60, 60, 0, 60, 60], [60, 60, 60, 0, 60],
          [60, 60, 60, 60, 0]]


def run(*arguments, stdin=None):
    return subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, text=True, timeout=300)


def checked(document, *options):
    """(exit status, findings as (severity, code, path, line, column), report) of a document text."""
    done = run("check", "--json", *options, "-", stdin=document)
    report = json.loads(done.stdout)
    findings = [(f["severity"], f["code"], f["path"], f["line"], f["column"]) for f in report["findings"]]
    return done.returncode, findings, report


def position(text, fragment, occurrence=0):
    """1-based (line, column) of a fragment (ASCII texts: columns are bytes here)."""
    at = -1
    for _ in range(occurrence + 1):
        at = text.index(fragment, at + 1)
    line = text.count("\n", 0, at) + 1
    return line, at - (text.rfind("\n", 0, at) + 1) + 1


def document(**members):
    return json.dumps(members, indent=1)


def example_paths():
    return [os.path.join(EXAMPLES, name) for name in sorted(os.listdir(EXAMPLES)) if name.endswith(".json")]


class CheckCommandTest(unittest.TestCase):
    def assertFindings(self, text, expected, status, *options):
        """expected: (severity, code, path, fragment of the text where the finding points[, occurrence])."""
        got_status, findings, report = checked(text, *options)
        wanted = []
        for severity, code, path, fragment, *occurrence in expected:
            wanted.append((severity, code, path, *position(text, fragment, *occurrence)))
        self.assertEqual(findings, wanted, json.dumps(report, indent=1))
        self.assertEqual(got_status, status)
        self.assertEqual(report["errors"], sum(1 for f in findings if f[0] == "error"))
        self.assertEqual(report["warnings"], sum(1 for f in findings if f[0] == "warning"))
        return report

    def test_faults_a_new_user_meets(self):
        cases = [
            ("a wrong type, with the index into the list",
             '{"deliveries_in_progress": [[0, 1], [1, 2], [0, 3],\n  [1, "4"]]}',
             [("error", "type", "deliveries_in_progress[3][1]", '"4"')], 1),
            ("misspelled keys",
             document(num_plan_to_create=2, start=[0, 1], car_duration_matrix=MATRIX),
             [("warning", "unknown-key", "num_plan_to_create", '"num_plan_to_create"'),
              ("warning", "unknown-key", "start", '"start"')], 0),
            ("an unreachable leg written 1e19, a negative duration",
             '{"car_duration_matrix": [[0, 1e19],\n  [-30, 0]]}',
             [("warning", "duration-out-of-range", "car_duration_matrix[0][1]", "1e19"),
              ("warning", "negative-duration", "car_duration_matrix[1][0]", "-30")], 0),
            ("capacities without start utilizations",
             document(num_plans_to_create=1, starts=[0], courier_capacities=[10], node_demands=[0, 1, -1, 0, 0],
                      car_duration_matrix=MATRIX),
             [("error", "missing-list", "courier_capacities", "[\n  10")], 1),
            ("capacities without demands: one error, not one per node",
             document(num_plans_to_create=2, starts=[0, 1], courier_capacities=[10, 10], start_utilizations=[0, 0],
                      deliveries_in_progress=[[1, 2]], deliveries_not_started=[[3, 4]], car_duration_matrix=MATRIX),
             [("error", "missing-list", "courier_capacities", "[\n  10")], 1),
            ("a window that ends before time 0",
             document(node_time_windows=[{"node": 1, "to_time": -60, "weight": 1}]),
             [("warning", "window-ends-before-zero", "node_time_windows[0].to_time", "-60")], 0),
            ("a window that ends before it starts",
             document(node_time_windows=[{"node": 1, "from_time": 2000, "to_time": 1000, "weight": 1}]),
             [("warning", "window-ends-before-start", "node_time_windows[0].to_time", "1000")], 0),
            ("deliveries without service time, and one to its own pickup",
             document(num_plans_to_create=1, starts=[0], pickup_service_time=60, drop_service_time=60,
                      pickup_nodes=[1], drop_nodes=[2], deliveries_not_started=[[1, 2], [3, 4], [2, 2]],
                      car_duration_matrix=MATRIX),
             [("warning", "node-without-service-time", "deliveries_not_started[1][0]", "3"),
              ("warning", "node-without-service-time", "deliveries_not_started[1][1]", "4"),
              ("warning", "pickup-is-drop", "deliveries_not_started[2]", "[\n   2")], 0),
            ("a node beyond the matrix",
             document(num_plans_to_create=1, starts=[0], deliveries_not_started=[[1, 9]],
                      car_duration_matrix=MATRIX),
             [("error", "node-outside-matrix", "deliveries_not_started[0][1]", "9")], 1),
            ("a pickup beyond a 5 x 5 matrix: one error",
             document(num_plans_to_create=2, starts=[0, 1], deliveries_not_started=[[9, 4]],
                      car_duration_matrix=MATRIX),
             [("error", "node-outside-matrix", "deliveries_not_started[0][0]", "9")], 1),
        ]
        for name, text, expected, status in cases:
            with self.subTest(name):
                self.assertFindings(text, expected, status)

    def test_messages_point_at_the_fault(self):
        _, _, report = checked(document(start=[0, 1]))
        self.assertEqual(report["findings"][0]["message"], 'unknown key "start" is skipped; did you mean "starts"?')
        _, _, report = checked('{"car_duration_matrix": [[0, 1e19], [1, 0]]}')
        self.assertIn("counts as -9223372036854775808, the cheapest leg", report["findings"][0]["message"])

    def test_a_stray_byte_in_a_large_document(self):
        path = converted_instances.convert("lc1_4_1")
        with open(path, encoding="utf-8") as file:
            text = file.read()
        at = text.index("]", len(text) // 2)
        broken = text[:at] + "x" + text[at:]
        status, findings, report = checked(broken)
        self.assertEqual(status, 1)
        line = broken.count("\n", 0, at) + 1
        column = at - broken.rfind("\n", 0, at)
        self.assertEqual(findings[-1][:2], ("error", "syntax"))
        self.assertEqual(findings[-1][3:], (line, column))
        self.assertEqual(report["findings"][-1]["offset"], at)
        self.assertEqual(report["findings"][-1]["message"], "invalid character 'x' after array element")

    def test_text_lines_name_file_line_column_and_path(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "bad.json")
            with open(path, "w", encoding="utf-8") as file:
                file.write('{"starts": [0],\n  "num_plans_to_create": 1,\n  "ends": [0 1]}')
            done = run("check", path)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout,
                             f"{path}:3:14: error: invalid character '1' after array element [ends[0]]\n"
                             '    "ends": [0 1]}\n'
                             "               ^\n")
            self.assertEqual(done.stderr, f"{path}: 1 error, 0 warnings\n")

    def test_solution_faults_are_placed_in_the_solution(self):
        instance = document(num_plans_to_create=2, starts=[0, 1], deliveries_in_progress=[[1, 2]],
                            deliveries_not_started=[[3, 4]], car_duration_matrix=MATRIX)
        cases = [
            ("a valid solution", '{"plans":[[0,3,4],[1,2]],"etas":[],"etds":[]}', [], 0),
            ("the drop before its pickup", '{"plans":[[0,4,3],[1,2]]}',
             [("error", "solution-delivery-not-placed", "plans[0][1]", "4")], 1),
            ("the parcel under way missing, a node repeated", '{"plans":[[0,3,4,4],[1]]}',
             [("error", "solution-node-repeated", "plans[0][3]", "4", 1),
              ("error", "solution-parcel-not-dropped", "plans[1]", "[1]")], 1),
            ("a first node that is not the start", '{"plans":[[3,4],[1,2]]}',
             [("error", "solution-wrong-start", "plans[0][0]", "3"),
              ("error", "solution-delivery-not-placed", "plans[0][1]", "4")], 1),
        ]
        with tempfile.TemporaryDirectory() as folder:
            instance_path = os.path.join(folder, "instance.json")
            with open(instance_path, "w", encoding="utf-8") as file:
                file.write(instance)
            for name, solution, expected, status in cases:
                with self.subTest(name):
                    done = run("check", "--json", "--solution", "-", instance_path, stdin=solution)
                    report = json.loads(done.stdout)
                    findings = [(f["severity"], f["code"], f["path"], f["line"], f["column"])
                                for f in report["findings"]]
                    wanted = [(severity, code, path, *position(solution, fragment, *occurrence))
                              for severity, code, path, fragment, *occurrence in expected]
                    self.assertEqual(findings, wanted)
                    self.assertEqual(done.returncode, status)
                    text = run("check", "--solution", "-", instance_path, stdin=solution)
                    for line in text.stdout.splitlines():
                        self.assertTrue(line.startswith("<stdin>:"), line)

    def test_examples_and_benchmark_instances_check_without_error(self):
        paths = example_paths() + [path for _, path in converted_instances.converted()]
        self.assertGreater(len(paths), 1)
        for path in paths:
            with self.subTest(os.path.basename(path)):
                done = run("check", "--json", path)
                report = json.loads(done.stdout)
                self.assertEqual(report["errors"], 0, done.stdout)
                self.assertEqual(done.returncode, 0)
                # The planner's own plans check clean against the instance.
                planned = run(path)
                self.assertEqual(planned.returncode, 0, planned.stderr)
                with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as solution:
                    solution.write(planned.stdout)
                try:
                    done = run("check", "--json", "--solution", solution.name, path)
                    report = json.loads(done.stdout)
                    self.assertEqual(report["errors"], 0, done.stdout)
                finally:
                    os.unlink(solution.name)

    def test_usage_and_file_errors_exit_two(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.json")
            example = example_paths()[0]
            for arguments in ((missing,), (folder,), ("--bogus",), ("a", "b"), ("--solution",),
                              ("--solution", "-", "-"), ("--solution", missing, example), ("--solution", folder, example),
                              ("--ignore",), ("--ignore", "unkown-key", example), ("--ignore", "unknown-key,", example),
                              ("--ignore", "", example)):
                with self.subTest(arguments=arguments):
                    done = run("check", *arguments)
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, "")
                    self.assertNotEqual(done.stderr, "")
        done = run("check", "--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("usage: insertion-plan check [--solution FILE] [--json] [--ignore CODE[,CODE]]\n"
                      "                            [--errors-only] [FILE|-]", done.stdout)

    def test_a_window_that_cannot_be_met_costs_at_least_what_the_warning_says(self):
        worked = json.load(open(os.path.join(EXAMPLES, "worked_example.json"), encoding="utf-8"))
        for window in ({"to_time": -60, "weight": 3}, {"from_time": 500, "to_time": 400, "weight": 2}):
            with self.subTest(window):
                worked["node_time_windows"][0].update(window)
                text = json.dumps(worked)
                _, _, report = checked(text)
                [warning] = report["findings"]
                least = int(warning["message"].split("costs at least ")[1].split(" ")[0])
                self.assertEqual(least, (window.get("from_time", 0) - window["to_time"]) * window["weight"])
                explained = json.loads(run("--explain-json", "-", "-", stdin=text).stdout)
                costs = [w["cost"] for plan in explained["plans"] for stop in plan["stops"] for w in stop["windows"]
                         if stop["node"] == worked["node_time_windows"][0]["node"]]
                self.assertEqual(len(costs), 1)
                self.assertGreaterEqual(costs[0], least)

    def test_every_code_is_documented_with_an_example_and_accepted_by_ignore(self):
        with open(os.path.join(SOURCE_DIR, "src", "explain", "check_report.h"), encoding="utf-8") as file:
            header = file.read()
        codes = re.findall(r'"([a-z0-9-]+)"', header.split("FindingCodes = {", 1)[1].split("};", 1)[0])
        self.assertEqual(len(codes), len(set(codes)))
        with open(os.path.join(SOURCE_DIR, "docs", "check.md"), encoding="utf-8") as file:
            rows = {match.group(1): match.group(2) for match in re.finditer(r"^\| `([a-z0-9-]+)` \|(.*)$", file.read(),
                                                                            re.MULTILINE)}
        # Every code has a row with an example, save the two no small document shows.
        self.assertEqual(sorted(set(codes) - set(rows)), ["out-of-memory", "solution-not-walked"])
        self.assertEqual(sorted(set(rows) - set(codes)), [])
        self.assertEqual(run("check", "--ignore", ",".join(codes), os.path.join(EXAMPLES, "worked_example.json"))
                         .returncode, 0)

    def test_the_documented_examples_give_the_documented_findings(self):
        matrices = {"M3": "[[0, 1, 1], [1, 0, 1], [1, 1, 0]]",
                    "M5": "[[0,60,60,60,60],[60,0,60,60,60],[60,60,0,60,60],[60,60,60,0,60],[60,60,60,60,0]]"}
        six = json.dumps([[0 if i == j else 50 for j in range(6)] for i in range(6)])
        # The two instances the page's solution examples are for.
        instances = {"plain": document(num_plans_to_create=2, starts=[0, 1], deliveries_not_started=[[3, 4]],
                                       deliveries_in_progress=[[1, 2]], car_duration_matrix=json.loads(matrices["M5"])),
                     "loaded": document(num_plans_to_create=2, starts=[0, 1], previous_plans=[[], [5]],
                                        deliveries_in_progress=[[1, 2]], deliveries_not_started=[[3, 4]],
                                        courier_capacities=[1, 1], start_utilizations=[0, 1],
                                        node_demands=[0, 0, -1, 1, -1, 0], car_duration_matrix=json.loads(six),
                                        node_time_windows=[{"node": 4, "is_hard": True, "to_time": 100, "weight": 1}])}
        with open(os.path.join(SOURCE_DIR, "docs", "check.md"), encoding="utf-8") as file:
            rows = re.findall(r"^\| `([a-z0-9-]+)` \| [^|]* \| (solution )?`([^`]*)` \| (.*) \|$", file.read(), re.MULTILINE)
        self.assertGreater(len(rows), 40)
        with tempfile.TemporaryDirectory() as folder:
            for code, in_solution, example, finding in rows:
                with self.subTest(code):
                    for name, matrix in matrices.items():
                        example = example.replace(name, matrix)
                    if in_solution:
                        path = os.path.join(folder, "solution.json")
                        with open(path, "w", encoding="utf-8") as file:
                            file.write(example)
                        loaded = code in ("solution-previous-plan", "solution-capacity-breach",
                                          "solution-late-hard-window")
                        _, _, report = checked(instances["loaded" if loaded else "plain"], "--solution", path)
                    else:
                        _, _, report = checked(example)
                    found = ["%s [%s]" % (f["message"], f["path"]) for f in report["findings"] if f["code"] == code]
                    self.assertIn(finding, found)

    def test_ignored_codes_and_warnings_are_left_out_and_not_counted(self):
        lc1_10_1 = converted_instances.convert("lc1_10_1")
        _, findings, report = checked(open(lc1_10_1, encoding="utf-8").read())
        self.assertEqual({code for _, code, *_ in findings}, {"node-without-service-time"})
        self.assertEqual(report["warnings"], 54)
        done = run("check", "--ignore", "node-without-service-time", lc1_10_1)
        self.assertEqual((done.returncode, done.stdout), (0, ""))
        self.assertTrue(done.stderr.endswith(": 0 errors, 0 warnings\n"), done.stderr)
        # An error left out no longer fails the check; a warning stays unless warnings are left out.
        text = document(num_plans_to_create=1, starts=[0], start=[1], deliveries_not_started=[[1, 9]],
                        car_duration_matrix=MATRIX)
        self.assertFindings(text, [("warning", "unknown-key", "start", '"start"'),
                                   ("error", "node-outside-matrix", "deliveries_not_started[0][1]", "9")], 1)
        self.assertFindings(text, [("warning", "unknown-key", "start", '"start"')], 0,
                            "--ignore", "node-outside-matrix")
        self.assertFindings(text, [("error", "node-outside-matrix", "deliveries_not_started[0][1]", "9")], 1,
                            "--errors-only")
        self.assertFindings(text, [], 0, "--ignore", "unknown-key,node-outside-matrix")
        self.assertFindings(text, [], 0, "--ignore", "unknown-key", "--errors-only", "--ignore", "node-outside-matrix")


if __name__ == "__main__":
    unittest.main()
