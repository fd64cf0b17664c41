"""The insertion planner for Python: plan, explain and check instance
documents, build them from arrays, and plan batches across processes or a
Dask cluster::

    import insertion_heuristics as ih
    solution = ih.plan(open("instance.json", "rb").read())
    solution.plans                  # [[0], [1, 3, 2, 4]]
    for plan in ih.explain(document).plans:
        for stop in plan.stops:
            print(plan.courier, stop.node, stop.kind, stop.arrival)

The planning runs in the library's core, linked into the extension
insertion_heuristics._native, with the GIL released: threads plan in
parallel. Answers are exactly the C function GOInsertionHeuristics's."""

from . import _native
from .batch import plan_many
from .errors import BatchError, DeadlineError, DocumentError, PlanningError
from .instance import OPEN_END, Instance, TimeWindow
from .li_lim import LI_LIM_EPOCH, read_li_lim
from .planning import Document, LogTarget, SolutionLike, check, explain, plan
from .results import Explanation, Finding, PlanExplanation, Solution, Stop, WindowLateness

__version__: str = _native.__version__

__all__ = [
    "__version__",
    "plan", "explain", "check", "plan_many",
    "Solution", "Explanation", "PlanExplanation", "Stop", "WindowLateness", "Finding",
    "Instance", "TimeWindow", "OPEN_END",
    "read_li_lim", "LI_LIM_EPOCH",
    "PlanningError", "DocumentError", "DeadlineError", "BatchError",
    "Document", "SolutionLike", "LogTarget",
]
