"""The insertion planner for Python: plan, explain, check and draw instance
documents, build them from arrays, and plan batches on threads, processes
or a Dask cluster.

.. code-block:: python

    from pathlib import Path
    import insertion_heuristics as ih
    solution = ih.plan(Path("instance.json"))
    solution.plans                  # [[0], [1, 3, 2, 4]]
    frame = ih.explain(Path("instance.json")).to_frame()   # a row per stop
    svg = ih.timeline_svg(Path("instance.json"))           # as insertion-plan --svg
    ih.decisions(Path("instance.json")).decisions[1].margin  # 30: why it went there

The planning runs in the library's core, linked into the extension
insertion_heuristics._native, with the GIL released: threads plan in
parallel. Answers are exactly the C function GOInsertionHeuristics's. The
log lines go to the ``insertion_heuristics`` logger at DEBUG unless
INSERTION_HEURISTICS_LOG or a call's `log` says otherwise."""

from . import _native
from .batch import Executor, plan_many
from .decisions import Alternative, Decision, Decisions, SetAside, decisions
from .errors import BatchError, DeadlineError, DocumentError, PlanningError
from .instance import OPEN_END, Instance, TimeWindow
from .li_lim import LI_LIM_EPOCH, read_li_lim
from .planning import LOGGER, Document, LogTarget, SolutionLike, check, explain, plan, timeline_svg
from .results import Explanation, Finding, PlanExplanation, Solution, Stop, WindowLateness

__version__: str = _native.__version__

__all__ = [
    "__version__",
    "plan", "explain", "check", "timeline_svg", "plan_many", "decisions",
    "Decisions", "Decision", "Alternative", "SetAside",
    "Solution", "Explanation", "PlanExplanation", "Stop", "WindowLateness", "Finding",
    "Instance", "TimeWindow", "OPEN_END",
    "read_li_lim", "LI_LIM_EPOCH",
    "PlanningError", "DocumentError", "DeadlineError", "BatchError",
    "Document", "SolutionLike", "LogTarget", "Executor", "LOGGER",
]
