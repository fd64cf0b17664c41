"""plan, explain and check: one call of the core each, without the GIL."""

from __future__ import annotations

import json
import os
from typing import Any, Callable, Iterable, Mapping, Optional, Sequence, Union

from . import _native
from .errors import DeadlineError, DocumentError, PlanningError
from .instance import Instance
from .results import Explanation, Finding, Solution

__all__ = ["plan", "explain", "check", "Document", "SolutionLike", "LogTarget"]

Document = Union[str, bytes, bytearray, memoryview, Mapping[str, Any], Instance]
"""An instance document: its text (str or bytes, passed to the planner as it
is), a dict of its members, or an Instance."""

SolutionLike = Union[Solution, str, bytes, bytearray, memoryview, Mapping[str, Any],
                     Sequence[Optional[Sequence[int]]]]
"""A solution: a Solution, a solution document (text or dict), or its plans."""

LogTarget = Union[None, str, Callable[[str], Any]]
"""Where a call's two log lines ("insertion started", "insertion finished in
<seconds>") go: "stdout" (file descriptor 1, as the C function writes them),
"stderr" (descriptor 2), "off", or a callable that gets each line after the
call. None reads INSERTION_HEURISTICS_LOG at each call, as the C function
does: unset, "stdout" or any other value is descriptor 1."""

_LOG_MODES = {"stdout": 0, "stderr": 1, "off": 2}
_COLLECT = 3


def document_text(document: Document) -> Union[str, bytes]:
    """The document's text; str and bytes pass through untouched."""
    if isinstance(document, (str, bytes)):
        return document
    if isinstance(document, (bytearray, memoryview)):
        return bytes(document)
    if isinstance(document, Instance):
        return document.to_document()
    if isinstance(document, Mapping):
        return json.dumps(document, separators=(",", ":"), allow_nan=False, default=_json_default).encode()
    raise TypeError(f"a document must be str, bytes, dict or Instance, not {type(document).__name__}")


def _json_default(value: Any) -> Any:
    """Arrays and NumPy scalars inside a dict document."""
    if hasattr(value, "tolist"):
        return value.tolist()
    raise TypeError(f"{type(value).__name__} cannot be written into a document")


def _solution_text(solution: SolutionLike) -> Union[str, bytes]:
    if isinstance(solution, Solution):
        return solution.text
    if isinstance(solution, (str, bytes)):
        return solution
    if isinstance(solution, (bytearray, memoryview)):
        return bytes(solution)
    if isinstance(solution, Mapping):
        return json.dumps(solution, default=_json_default)
    return json.dumps({"plans": [None if plan is None else list(plan) for plan in solution]},
                      default=_json_default)


def log_mode(log: LogTarget) -> int:
    """The extension's mode for a log target."""
    if log is None:
        return _LOG_MODES.get(os.environ.get("INSERTION_HEURISTICS_LOG", "stdout"), 0)
    if callable(log):
        return _COLLECT
    try:
        return _LOG_MODES[log]
    except KeyError:
        raise ValueError(f"log must be 'stdout', 'stderr', 'off', a callable or None, not {log!r}") from None


ERRORS: dict[int, type[PlanningError]] = {
    _native.DOCUMENT_ERROR: DocumentError,
    _native.PLANNING_ERROR: PlanningError,
    _native.DEADLINE_PASSED: DeadlineError,
}


def _answered(answer: tuple[int, str, list[str]], log: LogTarget) -> str:
    kind, text, lines = answer
    if callable(log):
        for line in lines:
            log(line)
    if kind != _native.SOLUTION:
        raise ERRORS[kind](text)
    return text


def plan(document: Document, *, log: LogTarget = None, timeout: Optional[float] = None) -> Solution:
    """Plans the document: exactly what GOInsertionHeuristics answers for the
    same bytes. Raises DocumentError for a document that does not decode,
    DeadlineError when `timeout` seconds pass first, and PlanningError for
    any other error text (NO ASSIGNMENT FOUND, a limit text)."""
    text = _answered(_native.plan(document_text(document), log_mode(log), timeout), log)
    return Solution.from_text(text)


def explain(document: Document, solution: Optional[SolutionLike] = None, *, title: str = "",
            log: LogTarget = None, timeout: Optional[float] = None) -> Explanation:
    """Every plan of the solution, or of planning the document when there is
    none, walked stop by stop as the planner scores it: the facts of
    `insertion-plan --explain-json`, from the same code (`title` is the
    document's title there, the file's name). Raises as plan does; a solution
    document that does not decode is a DocumentError, one whose plan count is
    not the courier count a PlanningError."""
    solution_text = None if solution is None else _solution_text(solution)
    answer = _native.explain(document_text(document), solution_text, title, log_mode(log), timeout)
    return Explanation.from_text(_answered(answer, log))


def check(document: Document, solution: Optional[SolutionLike] = None, *, ignore: Iterable[str] = (),
          errors_only: bool = False) -> list[Finding]:
    """The core's check of the document (and of a solution for it): every
    finding, errors and warnings, in document order, as `insertion-plan
    check` reports them. `ignore` leaves out the findings of those codes
    (a list, or one text of codes separated by commas; ValueError for a code
    the check does not have), `errors_only` every warning."""
    if not _native.HAS_CHECK:
        raise NotImplementedError("this build of insertion_heuristics has no check: its core predates "
                                  "the document check")
    solution_text = None if solution is None else _solution_text(solution)
    codes = ignore.split(",") if isinstance(ignore, str) else list(ignore)
    report = json.loads(_native.check(document_text(document), solution_text, codes, errors_only))
    findings = report["findings"] if isinstance(report, Mapping) else report
    return [Finding.from_json(finding) for finding in findings]
