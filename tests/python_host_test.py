"""The Python host: str, bytes and dict in, a dict out, error texts raised."""

import json
import os
import threading
import unittest

import insertion_heuristics

SOURCE_DIR = os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
WORKED_EXAMPLE = os.path.join(SOURCE_DIR, "examples", "worked_example.json")
WORKED_SOLUTION = {"plans": [[0], [1, 3, 2, 4]], "etas": [], "etds": []}


class PythonHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.planner = insertion_heuristics.Planner()
        with open(WORKED_EXAMPLE, encoding="utf-8") as file:
            cls.document = file.read()

    def test_every_input_kind_gives_the_same_solution(self):
        for instance in (self.document, self.document.encode(), json.loads(self.document)):
            with self.subTest(kind=type(instance).__name__):
                self.assertEqual(self.planner.plan(instance), WORKED_SOLUTION)

    def test_error_texts_are_raised(self):
        cases = [
            ("", "unexpected end of JSON input"),
            ({"deliveries_not_started": [[1, 2]]}, "NO ASSIGNMENT FOUND (not started)"),
            ({"num_plans_to_create": 1, "deliveries_in_progress": [[0, 2]]}, "NO ASSIGNMENT FOUND (in progress)"),
        ]
        for instance, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(insertion_heuristics.PlanningError) as raised:
                    self.planner.plan(instance)
                self.assertEqual(raised.exception.text, text)

    def test_module_level_plan_uses_the_default_library(self):
        self.assertEqual(insertion_heuristics.plan({"num_plans_to_create": 2, "starts": [5]}),
                         {"plans": [[5], None], "etas": [], "etds": []})

    def test_other_argument_types_are_refused(self):
        with self.assertRaises(TypeError):
            self.planner.plan(42)

    def test_threads_get_equal_results(self):
        results = []
        lock = threading.Lock()

        def work():
            for _ in range(20):
                text = self.planner.plan_text(self.document)
                with lock:
                    results.append(text)

        threads = [threading.Thread(target=work) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(len(results), 160)
        self.assertEqual(set(results), {json.dumps(WORKED_SOLUTION, separators=(",", ":"))})


if __name__ == "__main__":
    unittest.main()
