"""The check's finding codes, one small document each: every code the check
reports from a small document is found where its case says, and the guide's
table of codes (docs/check.md, "Every finding, with an example") shows each case
with the message the check prints for it now.

    /usr/bin/python3 tests/check_examples_test.py --write   # the table anew, after a message changed

(with INSERTION_PLAN naming the tool, as CTest sets it).
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("INSERTION_PLAN", "build/insertion-plan")
GUIDE_PAGE = pathlib.Path(__file__).resolve().parent.parent / "docs" / "check.md"
TABLE_HEAD = "| code | severity | the document holds | message |\n|---|---|---|---|\n"

# The worked example's matrix: two couriers at nodes 0 and 1, one delivery from 3 to 4.
MATRIX = [[0, 120, 200, 100, 150], [120, 0, 100, 40, 90], [200, 100, 0, 90, 70], [100, 40, 90, 0, 60],
          [150, 90, 70, 60, 0]]
SHORT_ROWS = [row[:4] for row in MATRIX]
LOADS = {"courier_capacities": [4, 4], "start_utilizations": [0, 0], "node_demands": [0, 0, 0, 1, -1]}
BASE_TEXT = ('"num_plans_to_create": 2, "starts": [0, 1], "car_duration_matrix": ' + json.dumps(MATRIX) +
             ', "deliveries_not_started": [[3, 4]]')


def instance(**members):
    document = {"num_plans_to_create": 2, "starts": [0, 1], "car_duration_matrix": MATRIX,
                "deliveries_not_started": [[3, 4]]}
    document.update(members)
    return json.dumps(document)


def leg(value):
    """The matrix with leg 0 -> 2 replaced by a raw number text."""
    return instance().replace("[[0, 120, 200,", f"[[0, 120, {value},", 1)


def window(node, **members):
    return {"node": node, **members}


# (code, what the document holds, instance text, solution text or None)
CASES = [
    ("syntax", '`{"num_plans_to_create": 2,}`', '{"num_plans_to_create": 2,}', None),
    ("type", '`{"num_plans_to_create": 2.0}`', '{"num_plans_to_create": 2.0}', None),
    ("null-window", '`"node_time_windows": [null]`', instance(node_time_windows=[None]), None),
    ("plan-count-out-of-range", '`"num_plans_to_create": -1`', instance(num_plans_to_create=-1), None),
    ("too-many-starts", '`"starts": [0, 1, 2]`', instance(starts=[0, 1, 2]), None),
    ("too-many-previous-plans", '`"previous_plans": [[], [], []]`', instance(previous_plans=[[], [], []]), None),
    ("courier-outside-plans", '`"deliveries_in_progress": [[2, 4]]`, no delivery not started',
     instance(deliveries_in_progress=[[2, 4]], deliveries_not_started=[]), None),
    ("courier-outside-capacities", '`"courier_capacities": [4]` beside two start loads and five demands',
     instance(**dict(LOADS, courier_capacities=[4])), None),
    ("courier-outside-utilizations", '`"start_utilizations": [0]` beside two capacities and five demands',
     instance(**dict(LOADS, start_utilizations=[0])), None),
    ("node-outside-demands", '`"node_demands": [0, 0, 0]` beside two capacities and start loads',
     instance(**dict(LOADS, node_demands=[0, 0, 0])), None),
    ("node-outside-matrix", '`"deliveries_not_started": [[7, 4]]`', instance(deliveries_not_started=[[7, 4]]),
     None),
    ("node-outside-row", "every row of the matrix cut to its first 4 entries",
     instance(car_duration_matrix=SHORT_ROWS), None),
    ("no-assignment", '`"starts": []`', instance(starts=[]), None),
    ("unknown-key", '`"start": [0, 1]` beside `"starts"`', instance(start=[0, 1]), None),
    ("case-insensitive-key", '`"Starts": [0, 1]` in place of `"starts"`',
     "{" + BASE_TEXT.replace('"starts"', '"Starts"') + "}", None),
    ("repeated-key", '`"starts": [0, 1], "starts": [1, 0]`', "{" + BASE_TEXT + ', "starts": [1, 0]}', None),
    ("duration-out-of-range", "`car_duration_matrix[0][2]` is `1e19`", leg("1e19"), None),
    ("duration-above-32-bits", "`car_duration_matrix[0][2]` is `5e9`", leg("5e9"), None),
    ("negative-duration", "`car_duration_matrix[0][2]` is `-5`", leg("-5"), None),
    ("matrix-not-square", "a sixth row `[0]` added to the matrix", instance(car_duration_matrix=MATRIX + [[0]]),
     None),
    ("window-without-to-time", '`"node_time_windows": [{"node": 4, "from_time": 100, "weight": 1}]`',
     instance(node_time_windows=[window(4, from_time=100, weight=1)]), None),
    ("window-ends-before-start",
     '`"node_time_windows": [{"node": 4, "from_time": 300, "to_time": 200, "weight": 1}]`',
     instance(node_time_windows=[window(4, from_time=300, to_time=200, weight=1)]), None),
    ("non-positive-weight", '`"node_time_windows": [{"node": 4, "to_time": 200, "weight": 0}]`',
     instance(node_time_windows=[window(4, to_time=200, weight=0)]), None),
    ("mixed-hard-soft", "two windows of node 4, one with `\"is_hard\": true`, one with `false`",
     instance(node_time_windows=[window(4, to_time=200, weight=1, is_hard=True),
                                 window(4, to_time=300, weight=1, is_hard=False)]), None),
    ("duplicate-delivery", '`"deliveries_not_started": [[3, 4], [3, 4]]`',
     instance(deliveries_not_started=[[3, 4], [3, 4]]), None),
    ("pickup-is-drop", '`"deliveries_not_started": [[3, 3]]`', instance(deliveries_not_started=[[3, 3]]), None),
    ("node-without-service-time", '`"pickup_nodes": [3]`, `"pickup_service_time": 60`, `"drop_service_time": 120`',
     instance(pickup_nodes=[3], pickup_service_time=60, drop_service_time=120), None),
    ("negative-service-time", '`"pickup_nodes": [3]`, `"pickup_service_time": -60`',
     instance(pickup_nodes=[3], pickup_service_time=-60), None),
    ("previous-plans-ignored", '`"previous_plans": [[3]]`', instance(previous_plans=[[3]]), None),
    ("courier-without-start", '`"starts": [0]`', instance(starts=[0]), None),
    ("unused-list", '`"node_demands": [0, 0, 0, 1, -1]` without capacities',
     instance(node_demands=[0, 0, 0, 1, -1]), None),
    ("solution-syntax", 'solution `{"plans": [[0], [1, 3, 4]`', instance(), '{"plans": [[0], [1, 3, 4]'),
    ("solution-type", 'solution `{"plans": [["0"], [1, 3, 4]]}`', instance(), '{"plans": [["0"], [1, 3, 4]]}'),
    ("solution-plan-count", 'solution `{"plans": [[0]]}`', instance(), '{"plans": [[0]]}'),
    ("solution-missing-start", 'solution `{"plans": [[0], null]}`', instance(), '{"plans": [[0], null]}'),
    ("solution-wrong-start", 'solution `{"plans": [[0], [2, 3, 4]]}`', instance(), '{"plans": [[0], [2, 3, 4]]}'),
    ("solution-previous-plan", 'solution `{"plans": [[0, 3, 4], [1]]}` for `"previous_plans": [[2], []]`',
     instance(previous_plans=[[2], []]), '{"plans": [[0, 3, 4], [1]]}'),
    ("solution-delivery-not-placed", 'solution `{"plans": [[0], [1, 4, 3]]}`', instance(),
     '{"plans": [[0], [1, 4, 3]]}'),
    ("solution-parcel-not-dropped", 'solution `{"plans": [[0, 2], [1, 3, 4]]}` for `"deliveries_in_progress": '
     '[[1, 2]]`', instance(deliveries_in_progress=[[1, 2]]), '{"plans": [[0, 2], [1, 3, 4]]}'),
    ("solution-node-repeated", 'solution `{"plans": [[0], [1, 3, 4, 4]]}`', instance(),
     '{"plans": [[0], [1, 3, 4, 4]]}'),
    ("solution-unknown-node", 'solution `{"plans": [[0], [1, 3, 4, 2]]}`', instance(),
     '{"plans": [[0], [1, 3, 4, 2]]}'),
    ("solution-limit", 'solution `{"plans": [[0], [1, 3, 4]]}` for every row of the matrix cut to 4 entries',
     instance(car_duration_matrix=SHORT_ROWS), '{"plans": [[0], [1, 3, 4]]}'),
    ("solution-unknown-key", 'solution `{"plans": [[0], [1, 3, 4]], "plan": []}`', instance(),
     '{"plans": [[0], [1, 3, 4]], "plan": []}'),
    ("solution-case-insensitive-key", 'solution `{"Plans": [[0], [1, 3, 4]]}`', instance(),
     '{"Plans": [[0], [1, 3, 4]]}'),
    ("solution-repeated-key", 'solution `{"plans": [[0], [1, 3, 4]], "plans": [[0], [1, 3, 4]]}`', instance(),
     '{"plans": [[0], [1, 3, 4]], "plans": [[0], [1, 3, 4]]}'),
    ("solution-capacity-breach", 'solution `{"plans": [[0], [1, 3, 4]]}` for capacities 1 and a load of 2 at node 3',
     instance(courier_capacities=[1, 1], start_utilizations=[0, 0], node_demands=[0, 0, 0, 2, -2]),
     '{"plans": [[0], [1, 3, 4]]}'),
    ("solution-late-hard-window", 'solution `{"plans": [[0], [1, 3, 4]]}` for a hard window of node 4 to time 50',
     instance(node_time_windows=[window(4, to_time=50, weight=1, is_hard=True)]), '{"plans": [[0], [1, 3, 4]]}'),
]


def finding(code, instance_text, solution_text):
    """The first finding of that code the check reports, or None."""
    with tempfile.TemporaryDirectory() as folder:
        instance_path = pathlib.Path(folder) / "instance.json"
        instance_path.write_text(instance_text)
        options = []
        if solution_text is not None:
            solution_path = pathlib.Path(folder) / "solution.json"
            solution_path.write_text(solution_text)
            options = ["--solution", str(solution_path)]
        done = subprocess.run([TOOL, "check", "--json", *options, str(instance_path)], capture_output=True,
                              text=True, timeout=60)
    return next((f for f in json.loads(done.stdout)["findings"] if f["code"] == code), None)


def table():
    rows = []
    for code, holds, instance_text, solution_text in CASES:
        found = finding(code, instance_text, solution_text)
        message = found["message"].replace("|", "\\|") if found else "(not found)"
        rows.append(f"| `{code}` | {found['severity'] if found else '?'} | {holds} | {message} |\n")
    return TABLE_HEAD + "".join(rows)


def guide_table(page):
    start = page.index(TABLE_HEAD)
    end = page.find("\n\n", start)
    return start, (len(page) if end < 0 else end + 1)


class CheckExamplesTest(unittest.TestCase):
    def test_every_case_gives_its_code(self):
        for code, _, instance_text, solution_text in CASES:
            with self.subTest(code=code):
                found = finding(code, instance_text, solution_text)
                self.assertIsNotNone(found)

    def test_the_guide_shows_each_case_with_its_message(self):
        page = GUIDE_PAGE.read_text(encoding="utf-8")
        start, end = guide_table(page)
        self.assertEqual(page[start:end], table(),
                         "docs/check.md is not the check's own: run tests/check_examples_test.py --write")


if __name__ == "__main__":
    if sys.argv[1:] == ["--write"]:
        page = GUIDE_PAGE.read_text(encoding="utf-8")
        start, end = guide_table(page)
        GUIDE_PAGE.write_text(page[:start] + table() + page[end:], encoding="utf-8")
    else:
        unittest.main()
