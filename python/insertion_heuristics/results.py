"""What the planner answers, as typed dataclasses.

The explanation's classes are built from the explanation document that the
core writes (the one `insertion-plan --explain-json` writes), member for
member: a member added there and not here fails loudly rather than being
dropped."""

from __future__ import annotations

import dataclasses
import importlib
import json
from dataclasses import dataclass
from typing import Any, Literal, Optional, TypeVar

__all__ = ["Solution", "WindowLateness", "Stop", "PlanExplanation", "Explanation", "Finding"]

_INT64 = 1 << 64


def _wrapped(value: int) -> int:
    """The value in signed 64 bits, wrapped as the core's arithmetic wraps."""
    value %= _INT64
    return value - _INT64 if value >= 1 << 63 else value


@dataclass(frozen=True)
class Solution:
    """The planner's solution: `text` is the solution document exactly as the
    C function returns it, `plans` its plans, one per courier (an empty plan,
    written null, is [])."""

    text: str
    plans: list[list[int]]

    @classmethod
    def from_text(cls, text: str) -> "Solution":
        """The solution a solution document holds."""
        plans = json.loads(text)["plans"]
        return cls(text=text, plans=[plan if plan is not None else [] for plan in plans])


@dataclass(frozen=True)
class WindowLateness:
    """One window of a stop, judged at the stop's service start."""

    from_time: int
    to_time: int
    weight: int
    is_hard: bool
    late: bool  # to_time < service start, strictly
    lateness: int  # service start - to_time when late, else 0
    cost: int  # lateness * weight


StopKind = Literal["start", "pickup", "drop", "stop"]


@dataclass(frozen=True)
class Stop:
    """One node of a plan's walk. Times are Unix seconds like the windows;
    the `*_offset` members count from the plan's start_eta, the `*_clock`
    ones are local clock texts. `courier` is the index of the courier whose
    plan holds the stop."""

    courier: int
    position: int
    node: int
    kind: StopKind
    partner: Optional[int]  # the delivery's other end, when known
    on_board: bool  # the drop of a parcel carried from the start
    arrival: int
    arrival_offset: int
    arrival_clock: str
    wait: int
    service_start: int
    service_start_offset: int
    service_start_clock: str
    service_time: int  # counts only when the walk leaves
    leaves: bool  # a next node follows
    travel_to_next: int  # truncated duration to the next node; 0 at the last
    late: bool
    lateness_cost: int  # the windows' costs summed
    room_after: Optional[int]  # load room after this node; None without capacities
    capacity_breach: bool  # the room ran out here
    windows: list[WindowLateness]

    @property
    def departure(self) -> Optional[int]:
        """When the courier leaves: the service start plus the service time,
        or None at a stop the walk does not leave."""
        return _wrapped(self.service_start + self.service_time) if self.leaves else None


@dataclass(frozen=True)
class PlanExplanation:
    """One courier's plan and its score's parts: score = weighted_lateness +
    half_elapsed, or 2147483647 when the plan breaks the capacity, at the stop
    breach_position."""

    courier: int
    nodes: list[int]
    score: int
    weighted_lateness: int
    elapsed: int
    half_elapsed: int
    start_eta: int
    start_clock: Optional[str]
    with_capacities: bool
    capacity: Optional[int]
    start_room: Optional[int]
    capacity_breached: bool
    breach_position: Optional[int]
    unscored_nodes: list[int]  # after a breach, the nodes the walk never reached
    stops: list[Stop]


# The columns of Explanation.to_records, in order: the stop's members with
# its departure after its service time, and its windows last.
_STOP_FIELDS = [field.name for field in dataclasses.fields(Stop)]
_RECORD_COLUMNS = _STOP_FIELDS[:_STOP_FIELDS.index("service_time") + 1] + ["departure"] + \
    _STOP_FIELDS[_STOP_FIELDS.index("service_time") + 1:]
# Columns that may be None, kept as integers in a frame (pandas' Int64).
_OPTIONAL_INTEGERS = ("partner", "departure", "room_after")


@dataclass(frozen=True)
class Explanation:
    """Every plan explained; `text` is the explanation document it was read
    from, the one ``insertion-plan --explain-json`` writes."""

    title: str
    score_sum: int
    plans: list[PlanExplanation]
    text: str = dataclasses.field(repr=False)

    def to_records(self) -> list[dict[str, Any]]:
        """Every stop of every plan as a plain dict, courier by courier in
        walk order: the members of :class:`Stop` (courier first) with its
        ``departure`` after ``service_time``; ``windows`` holds a dict per
        window.

        :returns: one dict per stop, keys in the same order in each"""
        records = []
        for plan in self.plans:
            for stop in plan.stops:
                record = {name: getattr(stop, name) for name in _RECORD_COLUMNS if name != "windows"}
                record["windows"] = [dataclasses.asdict(window) for window in stop.windows]
                records.append(record)
        return records

    def to_frame(self) -> Any:
        """The records of :meth:`to_records` as a pandas DataFrame, a row per
        stop; the columns that may be empty (partner, departure, room_after)
        are pandas' nullable Int64.

        :returns: a pandas.DataFrame
        :raises ImportError: pandas is not installed (it is needed only
            here: Debian's python3-pandas, or ``pip install pandas``)"""
        try:
            pandas = importlib.import_module("pandas")  # untyped, and optional
        except ImportError as error:
            raise ImportError("Explanation.to_frame needs pandas: install Debian's python3-pandas "
                              "or pip install pandas") from error
        frame = pandas.DataFrame.from_records(self.to_records(), columns=_RECORD_COLUMNS)
        for name in _OPTIONAL_INTEGERS:
            frame[name] = frame[name].astype("Int64")
        return frame

    @classmethod
    def from_text(cls, text: str) -> "Explanation":
        """The explanation an explanation document holds.

        :raises RuntimeError: the document's members differ from the classes'"""
        document = json.loads(text)
        plans = []
        for plan in document.pop("plans"):
            stops = []
            for stop in plan.pop("stops"):
                windows = [_build(WindowLateness, window) for window in stop.pop("windows")]
                stops.append(_build(Stop, stop, windows=windows, courier=plan["courier"]))
            plans.append(_build(PlanExplanation, plan, stops=stops))
        return _build(cls, document, plans=plans, text=text)


@dataclass(frozen=True)
class Finding:
    """One finding of the check, in document order: the instance's, then the
    solution's (their codes begin with "solution"). line and column are
    1-based, offset counts bytes from the start of the document the finding
    is in; a member the report leaves out is None."""

    severity: Literal["error", "warning"]
    code: str
    path: str
    line: Optional[int]
    column: Optional[int]
    offset: Optional[int]
    message: str

    @classmethod
    def from_json(cls, finding: dict[str, Any]) -> "Finding":
        """The finding a check report's entry holds."""
        members: dict[str, Any] = {field.name: finding.get(field.name) for field in dataclasses.fields(cls)}
        return cls(**members)


_Built = TypeVar("_Built")


def _build(cls: type[_Built], members: dict[str, Any], **built: Any) -> _Built:
    """cls from the document's members, which must be exactly its fields."""
    given = set(members) | set(built)
    expected = {field.name for field in dataclasses.fields(cls)}
    if given != expected:
        raise RuntimeError(
            f"the explanation document's {cls.__name__} members differ from the package's: "
            f"unknown {sorted(given - expected)}, missing {sorted(expected - given)}")
    return cls(**members, **built)
