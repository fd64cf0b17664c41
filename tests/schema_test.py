"""The published JSON Schemas (schema/*.schema.json, draft 2020-12): they are valid schemas; every bundled
example and converted benchmark instance, and the planner's solution for each, validates; and on a table of
documents the schema and the decoder agree wherever the schema speaks. Where they part, the row says why: a
leniency of the decoder that the schema leaves out, a limit of the planner that the schema states, or the
spelling of a value, which a schema cannot see."""

import concurrent.futures
import json
import os
import subprocess
import unittest

import converted_instances

try:
    import jsonschema
except ImportError:  # Debian's python3-jsonschema; .ci/run installs it
    jsonschema = None

TOOL = os.environ["INSERTION_PLAN"]
SOURCE_DIR = converted_instances.SOURCE_DIR
SCHEMAS = os.path.join(SOURCE_DIR, "schema")
EXAMPLES = os.path.join(SOURCE_DIR, "examples")

AGREE = "agree"
LENIENCY = "leniency"  # the decoder accepts, the schema does not
LIMIT = "limit"  # the decoder accepts, planning answers with a limit text, the schema refuses
UNSEEN = "unseen"  # the schema accepts the value, the decoder refuses how it is written

# (document text, decodes, schema accepts, why they differ when they do)
INSTANCE_ROWS = [
    ("{}", True, True, AGREE),
    ("null", True, True, AGREE),
    ('{"num_plans_to_create": 2, "starts": [0, 1], "car_duration_matrix": [[0, 1.5], [2.25, 0]]}', True, True,
     AGREE),
    ('{"deliveries_not_started": [[1, 2, "anything"], [7], []]}', True, True, AGREE),
    ('{"node_time_windows": [{"node": 1, "is_hard": true, "from_time": 0, "to_time": 2147483647, "weight": 3}]}',
     True, True, AGREE),
    ('{"starts": null, "previous_plans": [null, [1]], "car_duration_matrix": [null]}', True, True, AGREE),
    ('{"starts": [-9223372036854775808, 9223372036854775807]}', True, True, AGREE),
    ('{"starts": [9223372036854775808]}', False, False, AGREE),
    ('{"num_plans_to_create": "2"}', False, False, AGREE),
    ('{"starts": [1.5]}', False, False, AGREE),
    ('{"starts": {}}', False, False, AGREE),
    ('{"car_duration_matrix": [["1"]]}', False, False, AGREE),
    ('{"deliveries_in_progress": [["0", 1]]}', False, False, AGREE),
    ('{"deliveries_in_progress": [3]}', False, False, AGREE),
    ('{"node_time_windows": [{"is_hard": 1}]}', False, False, AGREE),
    ('{"node_time_windows": [[]]}', False, False, AGREE),
    ("[]", False, False, AGREE),
    ('"instance"', False, False, AGREE),
    ('{"Starts": [0]}', True, False, LENIENCY),
    ('{"notes": "kept by the host"}', True, False, LENIENCY),
    ('{"node_time_windows": [{"node": 1, "label": "dock"}]}', True, False, LENIENCY),
    ('{"num_plans_to_create": null}', True, False, LENIENCY),
    ('{"starts": [null]}', True, False, LENIENCY),
    ('{"deliveries_not_started": [null]}', True, False, LENIENCY),
    ('{"car_duration_matrix": [[null]]}', True, False, LENIENCY),
    ('{"node_time_windows": [{"node": 1, "weight": null}]}', True, False, LENIENCY),
    ('{"num_plans_to_create": -1}', True, False, LIMIT),
    ('{"num_plans_to_create": 1048577}', True, False, LIMIT),
    ('{"node_time_windows": [null]}', True, False, LIMIT),
    ('{"num_plans_to_create": 2.0}', False, True, UNSEEN),
    ('{"starts": [1e2]}', False, True, UNSEEN),
    ('{"car_duration_matrix": [[1e400]]}', False, True, UNSEEN),
    ('{"starts": "0", "starts": [0]}', False, True, UNSEEN),
]

SOLUTION_ROWS = [
    ('{"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]}', True, True, AGREE),
    ('{"plans":[[0,5,6],[1],null],"etas":[],"etds":[]}', True, True, AGREE),
    ('{"plans":[[0,"5"]],"etas":[],"etds":[]}', False, False, AGREE),
    ('{"plans":[[0.5]],"etas":[],"etds":[]}', False, False, AGREE),
    ('{"plans":{},"etas":[],"etds":[]}', False, False, AGREE),
    ("[]", False, False, AGREE),
    ('{"plans":[[0]]}', True, False, LENIENCY),
    ('{"Plans":[[0]],"etas":[],"etds":[]}', True, False, LENIENCY),
    ('{"plans":null,"etas":[],"etds":[]}', True, False, LENIENCY),
    ('{"plans":[[0]],"etas":[[1.5]],"etds":[]}', True, False, LENIENCY),
    ('{"plans":[[2e0]],"etas":[],"etds":[]}', False, True, UNSEEN),
]


def check_report(document, solution=None):
    arguments = [TOOL, "check", "--json"]
    if solution is not None:
        arguments += ["--solution", "-", os.path.join(EXAMPLES, "worked_example.json")]
        done = subprocess.run(arguments, input=solution, capture_output=True, text=True, timeout=120)
    else:
        done = subprocess.run(arguments + ["-"], input=document, capture_output=True, text=True, timeout=120)
    return json.loads(done.stdout)


def decodes(report, prefix=""):
    return not any(f["code"] in (prefix + "syntax", prefix + "type") for f in report["findings"])


def load_schema(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def validation_errors(path):
    """The first errors of the instance at path and of the planner's solution for it."""
    with open(path, encoding="utf-8") as file:
        document = json.load(file)
    instance_errors = [error.message for error in load_schema("instance.schema.json").iter_errors(document)]
    planned = subprocess.run([TOOL, path], capture_output=True, text=True, timeout=300)
    if planned.returncode != 0:
        return instance_errors[:3], [planned.stderr]
    solution = json.loads(planned.stdout)
    solution_errors = [error.message for error in load_schema("solution.schema.json").iter_errors(solution)]
    return instance_errors[:3], solution_errors[:3]


@unittest.skipIf(jsonschema is None, "python3-jsonschema is not installed")
class SchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.instance = load_schema("instance.schema.json")
        cls.solution = load_schema("solution.schema.json")

    def valid(self, validator, text):
        try:
            value = json.loads(text)
        except ValueError:
            return False
        return validator.is_valid(value)

    def test_examples_and_benchmark_instances_and_their_solutions_validate(self):
        paths = [os.path.join(EXAMPLES, name) for name in sorted(os.listdir(EXAMPLES)) if name.endswith(".json")]
        paths += [path for _, path in converted_instances.converted()]
        # Pure Python validation takes some 15 s for a 20 MB instance: the documents go side by side.
        with concurrent.futures.ProcessPoolExecutor(max_workers=4) as pool:
            verdicts = list(pool.map(validation_errors, paths))
        for path, (instance_errors, solution_errors) in zip(paths, verdicts):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(instance_errors, [])
                self.assertEqual(solution_errors, [])

    def test_schema_and_decoder_agree_where_the_schema_speaks(self):
        for text, decoded, accepted, why in INSTANCE_ROWS:
            with self.subTest(text):
                report = check_report(text)
                self.assertEqual(decodes(report), decoded, report)
                self.assertEqual(self.valid(self.instance, text), accepted)
                self.assertEqual(why == AGREE, decoded == accepted)
                if why == LIMIT:
                    limits = {"plan-count-out-of-range", "null-window"}
                    self.assertTrue(any(f["code"] in limits for f in report["findings"]), report)
        for text, decoded, accepted, why in SOLUTION_ROWS:
            with self.subTest(text):
                report = check_report(None, solution=text)
                self.assertEqual(decodes(report, "solution-"), decoded, report)
                self.assertEqual(self.valid(self.solution, text), accepted)
                self.assertEqual(why == AGREE, decoded == accepted)


if __name__ == "__main__":
    unittest.main()
