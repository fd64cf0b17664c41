"""insertion-plan convert li-lim: the documents it writes for the project's Li & Lim files, its options, and
its exit codes and messages for usage errors and bad files."""

import hashlib
import json
import os
import subprocess
import tempfile
import unittest

import converted_instances

TOOL = os.path.abspath(os.environ["INSERTION_PLAN"])
DATA = converted_instances.DATA

# The sha256 of each document as recorded when the data was added, converted with the defaults (and
# --in-progress for the .inprogress ones): what every test and benchmark planned until then.
RECORDED = {
    "lc101": "56de6d7995dd00845338ebd7a1cd1168e08c509697a8fbced6a341f9a3155c6b",
    "lc101.inprogress": "045299ada4739cbb8b8d3ee56998d67e748cac211fe6aa3a3dd11d18304c00ce",
    "lr101": "401a94b85a761055cb4d7f7d1b49b32d6b40efca59f2aa07c991d047c3dcc58f",
    "lr101.inprogress": "c9d8e1b06faaec5bb0a7109010a351d342b1ef0ce2b0a147580f775a7b7066c8",
    "lc201": "1c26882a0c1836f6f46dda68046719da0a3716381438291848d47b9aa63cb65d",
    "lc1_2_1": "bc02858d7a06182543368f9a90150e1fee15e3b663d8eac950484021e800dd58",
    "lc1_2_1.inprogress": "058f9806d48f996a970ed4aa6e8cc270b1e5ed5e36016ac57a27640301917bf6",
    "lr1_2_1": "741b47e4102c9c7e81d9f5ceb29d36475fbdfff9905e8d95c5451844715335fa",
    "lc1_4_1": "363e50e4d8bbf93cdf7a8b0afcae0b44b00e6ceb6ce22056044b8f12543f6604",
    "lr1_4_1": "f728b5e391cb44073e889488aa58ffc8c4112854f1293750d2006c6ba4ef1a3c",
    "lr1_4_1.inprogress": "fea7e95a381ca38d76348eb1f6dc1edf2cef0b4952e14f38871b82f93341afba",
    "lc1_10_1": "43dfa4711e985fb50d95fb07b78e44f281d96d59063dd4b6f86e81a9b3c57988",
    "lr1_10_1": "80104d21874bbe4b3faddd0469db669fcc44fa4130439a6ec14ba9571d4b06dd",
}


def run(*arguments, stdin=None):
    return subprocess.run([TOOL, "convert", *arguments], input=stdin, capture_output=True, timeout=120)


class ConvertLiLimTest(unittest.TestCase):
    def test_the_files_convert_to_the_recorded_documents(self):
        for variant, digest in RECORDED.items():
            with self.subTest(variant):
                name, _, kind = variant.partition(".")
                done = run("li-lim", os.path.join(DATA, name + ".txt"), *(["--in-progress"] if kind else []))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(hashlib.sha256(done.stdout).hexdigest(), digest)

    def test_options_change_what_they_name_and_nothing_else(self):
        source = os.path.join(DATA, "lc101.txt")
        plain = json.loads(run("li-lim", source).stdout)
        changed = json.loads(run("li-lim", "--epoch", "0", "--couriers", "3", "--no-capacities", source).stdout)
        self.assertEqual(changed["num_plans_to_create"], 3)
        self.assertEqual(changed["starts"], [0, 0, 0])
        for key in ("courier_capacities", "start_utilizations", "node_demands"):
            self.assertIn(key, plain)
            self.assertNotIn(key, changed)
        self.assertEqual([(w["from_time"] - 1767225600, w["to_time"] - 1767225600) for w in plain["node_time_windows"]],
                         [(w["from_time"], w["to_time"]) for w in changed["node_time_windows"]])
        for key in ("car_duration_matrix", "pickup_nodes", "drop_nodes", "deliveries_not_started",
                    "pickup_service_time", "drop_service_time"):
            self.assertEqual(plain[key], changed[key], key)

    def test_the_output_file_and_standard_input(self):
        source = os.path.join(DATA, "lr101.txt")
        with open(source, "rb") as file:
            text = file.read()
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "lr101.json")
            done = run("li-lim", "-o", out, "-", stdin=text)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
            with open(out, "rb") as file:
                self.assertEqual(hashlib.sha256(file.read()).hexdigest(), RECORDED["lr101"])
            self.assertEqual(os.listdir(folder), ["lr101.json"])

    def test_usage_errors_exit_2_and_name_the_fault(self):
        source = os.path.join(DATA, "lc101.txt")
        cases = [
            ((), "convert needs a format: li-lim"),
            (("csv", source), "unknown format csv; the one known is li-lim"),
            (("li-lim",), "convert li-lim needs a FILE (- for standard input)"),
            (("li-lim", source, source), "more than one FILE"),
            (("li-lim", "--couriers", "-2", source), "option --couriers needs 0 or more, not -2"),
            (("li-lim", "--epoch", "soon", source), 'option --epoch needs an integer, not "soon"'),
            (("li-lim", source, "-o"), "option -o needs a value"),
            (("li-lim", "--no-capacities", "--no-capacities", source), "option --no-capacities given twice"),
            (("li-lim", "--fast", source), "unknown option --fast"),
            (("li-lim", os.path.join(DATA, "absent.txt")), "cannot read"),
            (("li-lim", source, "-o", source), "would replace the Li & Lim file"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments):
                done = run(*arguments)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                self.assertIn(message, done.stderr.decode())
        with open(source, "rb") as file:
            self.assertEqual(hashlib.sha256(file.read()).hexdigest(),
                             "1e525ef3d65d15cdcd65974704bd640487424a1700061895d919d60ad210588f")

    def test_a_bad_file_exits_1_with_its_line_and_leaves_no_output(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "bad.txt")
            with open(source, "w", encoding="ascii") as file:
                file.write("2 10 1\n0 0 0 0 0 100 0 0 0\n1 1 0 5 0 100 0 0 2\n2 2 0 -4 0 100 0 1 0\n")
            out = os.path.join(folder, "bad.json")
            done = run("li-lim", source, "-o", out)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr.decode(), "insertion-plan convert: %s: line 3: pickup 1 has demand 5 and its "
                             "delivery 2 -4; a delivery's is its pickup's negated\n" % source)
            self.assertEqual(os.listdir(folder), ["bad.txt"])

    def test_help_is_listed_by_the_tool_and_given_by_the_command(self):
        top = subprocess.run([TOOL, "--help"], capture_output=True, text=True, timeout=30)
        for command in ("check", "convert li-lim"):
            self.assertIn("insertion-plan " + command, top.stdout)
        for arguments in (("--help",), ("li-lim", "--help")):
            done = run(*arguments)
            self.assertEqual(done.returncode, 0)
            self.assertIn(b"usage: insertion-plan convert li-lim", done.stdout)
            for option in (b"--epoch", b"--couriers", b"--no-capacities", b"--in-progress", b"-o"):
                self.assertIn(option, done.stdout)


if __name__ == "__main__":
    unittest.main()
