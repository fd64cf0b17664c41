"""plan, explain, check and timeline_svg: one call of the core each, without
the GIL."""

from __future__ import annotations

import json
import logging
import os
from pathlib import Path
from typing import Any, Callable, Iterable, Mapping, Optional, Sequence, Union, cast

from . import _native
from .errors import DeadlineError, DocumentError, PlanningError
from .instance import Instance
from .results import Explanation, Finding, Solution

__all__ = ["plan", "explain", "check", "timeline_svg", "Document", "SolutionLike", "LogTarget", "LOGGER"]

Document = Union[str, bytes, bytearray, memoryview, "os.PathLike[str]", Mapping[str, Any], Instance]
"""An instance document: its text (str or bytes, passed to the planner as it
is), a path of a file that holds it (any os.PathLike, such as
pathlib.Path), a dict of its members, or an Instance."""

SolutionLike = Union[Solution, str, bytes, bytearray, memoryview, "os.PathLike[str]", Mapping[str, Any],
                     Sequence[Optional[Sequence[int]]]]
"""A solution: a Solution, a solution document (text, path or dict), or its
plans."""

LogTarget = Union[None, str, Callable[[str], Any]]
"""Where a call's two log lines ("insertion started", "insertion finished in
<seconds>") go: "stdout" (file descriptor 1, as the C function writes them),
"stderr" (descriptor 2), "off", "logging" (the ``insertion_heuristics``
logger at DEBUG), or a callable that gets each line after the call. None
reads INSERTION_HEURISTICS_LOG at each call: when it is set, as the C
function reads it ("stderr", "off", any other value descriptor 1); when it
is unset, "logging"."""

LOGGER = logging.getLogger("insertion_heuristics")
"""The logger the log lines go to by default, at DEBUG: nothing is printed
unless the application configures logging."""

_LOG_MODES = {"stdout": 0, "stderr": 1, "off": 2}
_COLLECT = 3
_LOG_VARIABLE = "INSERTION_HEURISTICS_LOG"


def log_target(log: LogTarget) -> tuple[int, Optional[Callable[[str], Any]]]:
    """The extension's mode for a log target, and the callable that then
    gets the collected lines (None when the core writes them itself)."""
    if log is None:
        variable = os.environ.get(_LOG_VARIABLE)
        if variable is not None:
            return _LOG_MODES.get(variable, 0), None
        log = "logging"
    if callable(log):
        return _COLLECT, log
    if log == "logging":
        # Nothing is collected for a logger that would drop the lines.
        return (_COLLECT, LOGGER.debug) if LOGGER.isEnabledFor(logging.DEBUG) else (_LOG_MODES["off"], None)
    try:
        return _LOG_MODES[log], None
    except (KeyError, TypeError):
        raise ValueError(f"log must be 'stdout', 'stderr', 'off', 'logging', a callable or None, not {log!r}") \
            from None


def log_mode(log: LogTarget) -> int:
    """The extension's mode for a log target."""
    return log_target(log)[0]


def _names_a_file(text: str) -> bool:
    """A str that is not JSON text but the name of a file."""
    if len(text) > 4096 or text.lstrip()[:1] in ("{", "[", "") or "\n" in text or "\0" in text:
        return False
    try:
        return os.path.isfile(text)
    except (OSError, ValueError):
        return False


def _refuse_file_name(text: str, what: str) -> None:
    if _names_a_file(text):
        raise DocumentError(f"the {what} {text!r} is a str, which is read as the document's own text, and it "
                            f"names a file: pass pathlib.Path({text!r}) to read the file")


def _given_text(value: object, what: str) -> Optional[Union[str, bytes]]:
    """The text of a document given as text or as a path, else None."""
    if isinstance(value, str):
        _refuse_file_name(value, what)
        return value
    if isinstance(value, bytes):
        return value
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    if isinstance(value, os.PathLike):
        return Path(value).read_bytes()
    return None


def document_text(document: Document) -> Union[str, bytes]:
    """The document's text; str and bytes pass through untouched, a path's
    file is read.

    :raises DocumentError: a str that names a file rather than holding JSON
    :raises OSError: a path whose file cannot be read"""
    text = _given_text(document, "document")
    if text is not None:
        return text
    if isinstance(document, Instance):
        return document.to_document()
    if isinstance(document, Mapping):
        return json.dumps(document, separators=(",", ":"), allow_nan=False, default=_json_default).encode()
    raise TypeError(f"a document must be str, bytes, a path, a dict or an Instance, not {type(document).__name__}")


def _json_default(value: Any) -> Any:
    """Arrays and NumPy scalars inside a dict document."""
    if hasattr(value, "tolist"):
        return value.tolist()
    raise TypeError(f"{type(value).__name__} cannot be written into a document")


def solution_text(solution: SolutionLike) -> Union[str, bytes]:
    """A solution's document text."""
    if isinstance(solution, Solution):
        return solution.text
    text = _given_text(solution, "solution")
    if text is not None:
        return text
    if isinstance(solution, Mapping):
        return json.dumps(solution, default=_json_default)
    plans = cast(Sequence[Optional[Sequence[int]]], solution)  # what is left of SolutionLike
    return json.dumps({"plans": [None if plan is None else list(plan) for plan in plans]}, default=_json_default)


def title_of(document: Document, title: Optional[str]) -> str:
    """The title a report carries: the one given, else a path's file name
    (as the command line names its reports), else none."""
    if title is not None:
        return title
    if isinstance(document, os.PathLike):
        return Path(document).name
    return ""


ERRORS: dict[int, type[PlanningError]] = {
    _native.DOCUMENT_ERROR: DocumentError,
    _native.PLANNING_ERROR: PlanningError,
    _native.DEADLINE_PASSED: DeadlineError,
}


def hand_over(lines: Sequence[str], receiver: Optional[Callable[[str], Any]]) -> None:
    """The collected log lines to their receiver."""
    if receiver is not None:
        for line in lines:
            receiver(line)


def _answered(answer: tuple[int, str, list[str]], receiver: Optional[Callable[[str], Any]]) -> str:
    kind, text, lines = answer
    hand_over(lines, receiver)
    if kind != _native.SOLUTION:
        raise ERRORS[kind](text)
    return text


def plan(document: Document, *, log: LogTarget = None, timeout: Optional[float] = None) -> Solution:
    """Plans the document: exactly what GOInsertionHeuristics answers for the
    same bytes.

    :param document: the instance document (see :data:`Document`)
    :param log: where the call's two log lines go (see :data:`LogTarget`)
    :param timeout: the call's deadline in seconds, None for none
    :returns: the solution
    :raises DocumentError: a document that does not decode, or a str that
        names a file
    :raises DeadlineError: `timeout` seconds passed first
    :raises PlanningError: any other error text (NO ASSIGNMENT FOUND, a
        limit text)"""
    mode, receiver = log_target(log)
    text = _answered(_native.plan(document_text(document), mode, timeout), receiver)
    return Solution.from_text(text)


def explain(document: Document, solution: Optional[SolutionLike] = None, *, title: Optional[str] = None,
            log: LogTarget = None, timeout: Optional[float] = None) -> Explanation:
    """Every plan of the solution, or of planning the document when there is
    none, walked stop by stop as the planner scores it: the facts of
    ``insertion-plan --explain-json``, from the same code.

    :param document: the instance document
    :param solution: the plans to explain; None plans the document first
    :param title: the explanation's title; by default a path's file name, as
        the command line titles it, else empty
    :param log: where the planning's log lines go
    :param timeout: the planning's deadline in seconds
    :raises DocumentError: an instance or solution document that does not
        decode
    :raises PlanningError: a solution whose plan count is not the courier
        count, or an error text of the planning
    :raises DeadlineError: `timeout` seconds passed first"""
    solution_document = None if solution is None else solution_text(solution)
    mode, receiver = log_target(log)
    answer = _native.explain(document_text(document), solution_document, title_of(document, title), mode, timeout)
    return Explanation.from_text(_answered(answer, receiver))


def timeline_svg(document: Document, solution: Optional[SolutionLike] = None, *, title: Optional[str] = None,
                 log: LogTarget = None, timeout: Optional[float] = None) -> str:
    """The plans as a timeline picture, an SVG text: the very bytes
    ``insertion-plan --svg`` writes for the same documents (a path's file
    name is the picture's title, as there).

    :param document: the instance document
    :param solution: the plans to draw; None plans the document first
    :param title: the heading's title; by default a path's file name
    :param log: where the planning's log lines go
    :param timeout: the planning's deadline in seconds
    :returns: the SVG document
    :raises DocumentError, PlanningError, DeadlineError: as :func:`explain`"""
    solution_document = None if solution is None else solution_text(solution)
    mode, receiver = log_target(log)
    answer = _native.timeline_svg(document_text(document), solution_document, title_of(document, title), mode,
                                  timeout)
    return _answered(answer, receiver)


def check(document: Document, solution: Optional[SolutionLike] = None, *, ignore: Iterable[str] = (),
          errors_only: bool = False) -> list[Finding]:
    """The core's check of the document (and of a solution for it), as
    ``insertion-plan check`` reports it.

    :param document: the instance document
    :param solution: a solution to check against it, if any
    :param ignore: codes whose findings are left out (a list, or one text of
        codes separated by commas)
    :param errors_only: leave out every warning
    :returns: every finding, errors and warnings, in document order (a
        document that does not decode is a finding too)
    :raises ValueError: a code in `ignore` that the check does not have
    :raises DocumentError: a str that names a file"""
    solution_document = None if solution is None else solution_text(solution)
    codes = ignore.split(",") if isinstance(ignore, str) else list(ignore)
    report = json.loads(_native.check(document_text(document), solution_document, codes, errors_only))
    findings = report["findings"] if isinstance(report, Mapping) else report
    return [Finding.from_json(finding) for finding in findings]
