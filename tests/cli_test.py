"""insertion-plan: solution on stdout, log lines on stderr, exit codes 0/1/2."""

import os
import subprocess
import tempfile
import unittest

TOOL = os.environ["INSERTION_PLAN"]
SOURCE_DIR = os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
WORKED_EXAMPLE = os.path.join(SOURCE_DIR, "examples", "worked_example.json")
WORKED_SOLUTION = '{"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]}'


def run(*arguments, stdin=None):
    return subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, text=True, timeout=60)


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
            with self.subTest(text=text):
                done = run("-", stdin=document)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertIn(text + "\n", done.stderr)

    def test_usage_and_file_errors_exit_two(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.json")
            for arguments in ((missing,), ("--bogus",), ("a", "b")):
                with self.subTest(arguments=arguments):
                    done = run(*arguments)
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, "")
                    self.assertNotEqual(done.stderr, "")

    def test_help_says_how_it_is_used(self):
        done = run("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("usage: insertion-plan", done.stdout)


if __name__ == "__main__":
    unittest.main()
