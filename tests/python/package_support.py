"""What the Python package's tests share: the paths CTest hands over, the C
function through ctypes as the reference, the command-line tool, and
documents made for the tests."""

import ctypes
import ctypes.util
import json
import os
import subprocess
import tempfile
import time
from pathlib import Path

# The explanation's clock texts are local times: one zone for the package
# (in this process) and the tool alike.
os.environ["TZ"] = "UTC"
time.tzset()

SOURCE_DIR = Path(os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("INSERTION_HEURISTICS_BUILD_DIR", SOURCE_DIR / "build"))
LIBRARY = Path(os.environ.get("INSERTION_HEURISTICS_LIBRARY", BUILD_DIR / "libinsertion_heuristics.so"))
TOOL = Path(os.environ.get("INSERTION_PLAN", BUILD_DIR / "insertion-plan"))
LI_LIM_DATA = SOURCE_DIR / "data" / "li-lim"
EXAMPLES = sorted((SOURCE_DIR / "examples").glob("*.json"))
WORKED_EXAMPLE = SOURCE_DIR / "examples" / "worked_example.json"
WORKED_SOLUTION = '{"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]}'

# Converted at test time: every raw file, and two with deliveries under way
# and previous plans.
CONVERSIONS = [(name, []) for name in
               ("lc101", "lr101", "lc201", "lc1_2_1", "lr1_2_1", "lc1_4_1", "lr1_4_1", "lc1_10_1", "lr1_10_1")]
CONVERSIONS += [("lc101.inprogress", ["--in-progress"]), ("lr1_4_1.inprogress", ["--in-progress"])]
# Every document the equality tests run on, by name.
DOCUMENT_NAMES = [path.name for path in EXAMPLES] + [f"{name}.json" for name, _ in CONVERSIONS]


class CFunction:
    """GOInsertionHeuristics from the shared library, the result freed with
    libc's free: the reference every package answer is held against."""

    def __init__(self, path):
        self._library = ctypes.CDLL(str(path))
        self._plan = self._library.GOInsertionHeuristics
        self._plan.argtypes = [ctypes.c_char_p]
        self._plan.restype = ctypes.c_void_p  # the block must reach free() unchanged
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        self._free = libc.free
        self._free.argtypes = [ctypes.c_void_p]

    def __call__(self, document: bytes) -> bytes:
        result = self._plan(document)
        try:
            return ctypes.string_at(result)
        finally:
            self._free(result)


def run_tool(*arguments, stdin=None):
    return subprocess.run([str(TOOL), *map(str, arguments)], input=stdin, capture_output=True, timeout=300,
                          env=dict(os.environ, TZ="UTC"))


def tool_output(option, document_path, solution_path=None):
    """(exit status, the document the tool writes for `option`, such as
    --explain-json or --svg, or the error text)."""
    with tempfile.TemporaryDirectory() as folder:
        output = Path(folder) / "output"
        arguments = [option, output]
        if solution_path is not None:
            arguments += ["--solution", solution_path]
        done = run_tool(*arguments, document_path)
        if done.returncode != 0:
            return done.returncode, done.stderr.decode().strip()
        return 0, output.read_text(encoding="utf-8")


def tool_explanation(document_path, solution_path=None):
    """(exit status, the --explain-json document or the error text) of the tool."""
    return tool_output("--explain-json", document_path, solution_path)


def example_documents():
    return {path.name: path.read_bytes() for path in EXAMPLES}


def slow_document(parcels: int, windows: int = 1000) -> str:
    """A small document whose planning takes a while (about 0.15 s for 300
    parcels): parcels under way to one node that holds many windows. The
    parcel count shows in the answer's plan length."""
    return json.dumps({
        "num_plans_to_create": 2, "starts": [0, 0], "car_duration_matrix": [[0, 5], [5, 0]],
        "deliveries_in_progress": [[0, 1]] * parcels,
        "node_time_windows": [{"node": 1, "from_time": (w * 7) % 50, "to_time": (w * 3) % 70, "weight": 1}
                              for w in range(windows)],
    })


def hours_of_planning() -> str:
    """One node holding 200,000 windows, the drop of 2,000 parcels on one
    courier: valid input that would keep the planner for hours."""
    return json.dumps({
        "num_plans_to_create": 1, "starts": [0], "car_duration_matrix": [[0, 5], [5, 0]],
        "deliveries_in_progress": [[0, 1]] * 2000,
        "node_time_windows": [{"node": 1, "from_time": w % 50, "to_time": w % 70, "weight": 1}
                              for w in range(200000)],
    })


# A host's use of the package's types, which mypy --strict accepts, and a
# wrong one, which it must refuse.
TYPED_HOST = """
from pathlib import Path
from typing import Any

import insertion_heuristics as ih
from insertion_heuristics.cli import main

def arrivals(document: bytes) -> list[tuple[int, int, int]]:
    explanation: ih.Explanation = ih.explain(document, log="off")
    return [(plan.courier, stop.node, stop.arrival) for plan in explanation.plans for stop in plan.stops]

solution: ih.Solution = ih.plan(ih.Instance(num_plans_to_create=1, starts=[0]))
plans: list[list[int]] = solution.plans
many: list[ih.Solution | ih.PlanningError] = ih.plan_many([b"{}"], return_errors=True)
text: str = ih.plan(b"{}").text + "x"

def batch(paths: list[Path], keep_errors: bool) -> list[list[int]]:
    solutions: list[ih.Solution] = ih.plan_many(paths, executor="processes", max_workers=2)
    either = ih.plan_many(paths, return_errors=keep_errors)
    return [plan for solution in solutions for plan in solution.plans] + [[len(either)]]

def tables(path: Path) -> tuple[list[dict[str, Any]], str, int]:
    explanation = ih.explain(path, [[0]], title="a", log=print)
    courier: int = explanation.plans[0].stops[0].courier
    svg: str = ih.timeline_svg(path, ih.plan(path), log="logging")
    return explanation.to_records(), svg, courier

instance = ih.Instance(car_duration_matrix=[[0.0]], num_plans_to_create=1, starts=(0,),
                       node_time_windows=[ih.TimeWindow(node=0, weight=2)])
findings: list[ih.Finding] = ih.check(Path("a.json"), Path("b.json"))
margin: int | None = ih.decisions(Path("a.json"), alternatives=2).decisions[0].margin
status: int = main(["plan", "a.json"])
"""

WRONGLY_TYPED_HOST = """
import insertion_heuristics as ih
score: str = ih.explain(b"{}").plans[0].score
"""

# Errors kept in the list are not Solutions.
WRONGLY_TYPED_BATCH = """
import insertion_heuristics as ih
solutions: list[ih.Solution] = ih.plan_many([b"{}"], return_errors=True)
"""


# NumPy and Dask are imported only where arrays or a client come in: their
# own types are theirs to check (and take minutes).
MYPY_CONFIGURATION = """
[mypy]
strict = True
[mypy-numpy.*]
follow_imports = skip
[mypy-distributed.*]
follow_imports = skip
ignore_missing_imports = True
"""
