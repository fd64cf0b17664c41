"""The exceptions the package raises for the planner's error texts."""

from __future__ import annotations

from typing import Any

__all__ = ["PlanningError", "DocumentError", "DeadlineError", "BatchError"]


class PlanningError(Exception):
    """The planner answered with an error text instead of a solution.

    `text` is that text exactly as the C function returns it (a byte that is
    not UTF-8 is kept as a lone surrogate; `text.encode("utf-8",
    "surrogateescape")` gives the bytes back)."""

    def __init__(self, text: str) -> None:
        super().__init__(text)
        self.text = text


class DocumentError(PlanningError):
    """The document does not decode (malformed JSON, a value of the wrong
    type): the decoder's message, answered before any planning."""


class DeadlineError(PlanningError):
    """Planning stopped because the call's `timeout` passed."""


class BatchError(Exception):
    """Some documents of a batch got no result.

    `failures` maps the index of each such document to its exception (a
    PlanningError, or the error of the worker that was lost with it after
    the retries); `results` holds every result in input order, None where
    the document failed."""

    def __init__(self, failures: dict[int, BaseException], results: list[Any]) -> None:
        named = ", ".join(f"{index} ({error!r})" for index, error in sorted(failures.items())[:10])
        more = f" and {len(failures) - 10} more" if len(failures) > 10 else ""
        super().__init__(f"{len(failures)} of {len(results)} documents failed: {named}{more}")
        self.failures = failures
        self.results = results
