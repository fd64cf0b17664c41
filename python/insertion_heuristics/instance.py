"""An instance as a dataclass that writes itself as the instance document.

    from insertion_heuristics import Instance, TimeWindow
    instance = Instance(car_duration_matrix=durations,   # a 2-D float64 array or lists
                        num_plans_to_create=2, starts=[0, 1],
                        deliveries_not_started=[[2, 3]],
                        node_time_windows=[TimeWindow(node=3, to_time=1_700_003_600)])
    document = instance.to_document()                     # bytes

Members are named as the document's keys. Integer lists take Python ints or
NumPy integer arrays; the matrices take a 2-D array (converted to float64)
or lists of rows, which may differ in length. The matrix text is written by
the extension in shortest round-trip form, so the planner reads back the
very doubles given."""

from __future__ import annotations

import json
import operator
from dataclasses import dataclass, field
from typing import Any, Mapping, Optional, Sequence, Union

from . import _native

__all__ = ["Instance", "TimeWindow", "OPEN_END"]

OPEN_END = 2147483647
"""A window's to_time that never ends."""

Matrix = Any  # a 2-D array of numbers (NumPy or any __array__ object) or a sequence of rows
Integers = Union[Sequence[int], Any]  # a sequence of ints or a 1-D integer array
Pairs = Union[Sequence[Sequence[int]], Any]  # pairs, or an n x 2 integer array


@dataclass
class TimeWindow:
    """A window of a node. Defaults differ from an absent key's on purpose:
    a window made here is open-ended and charges 1 per second late unless
    told otherwise (in the document, an absent to_time or weight means 0)."""

    node: int
    from_time: int = 0  # earliest service, Unix seconds; 0 or less sets none
    to_time: int = OPEN_END  # latest arrival without penalty
    weight: int = 1  # penalty per second of lateness
    is_hard: bool = False  # carried and shown; charged like a soft window

    def to_json(self) -> dict[str, Any]:
        return {"node": operator.index(self.node), "is_hard": bool(self.is_hard),
                "from_time": operator.index(self.from_time), "to_time": operator.index(self.to_time),
                "weight": operator.index(self.weight)}

    @classmethod
    def from_json(cls, window: Mapping[str, Any]) -> "TimeWindow":
        # The document's own defaults for absent keys.
        values = _folded(window, ("node", "is_hard", "from_time", "to_time", "weight"))
        return cls(node=values.get("node") or 0, from_time=values.get("from_time") or 0,
                   to_time=values.get("to_time") or 0, weight=values.get("weight") or 0,
                   is_hard=bool(values.get("is_hard")))


WindowLike = Union[TimeWindow, Mapping[str, Any], None]

# The document's keys in the README's order: (name, kind).
_KEYS = (
    ("car_duration_matrix", "matrix"),
    ("car_distance_matrix", "matrix"),
    ("num_plans_to_create", "integer"),
    ("starts", "integers"),
    ("ends", "integers"),
    ("pickup_nodes", "integers"),
    ("drop_nodes", "integers"),
    ("deliveries_not_started", "pairs"),
    ("deliveries_in_progress", "pairs"),
    ("node_time_windows", "windows"),
    ("start_time_windows", "windows"),
    ("pickup_service_time", "integer"),
    ("drop_service_time", "integer"),
    ("previous_plans", "lists"),
    ("courier_capacities", "integers"),
    ("start_utilizations", "integers"),
    ("node_demands", "integers"),
)


@dataclass
class Instance:
    """One planning problem; see the README's table of the document's keys.
    Members left at 0 or empty are left out of the document, which reads
    them as 0 or empty."""

    car_duration_matrix: Matrix = field(default_factory=list)  # seconds, [from][to]
    car_distance_matrix: Matrix = field(default_factory=list)  # carried, never read
    num_plans_to_create: int = 0
    starts: Integers = field(default_factory=list)
    ends: Integers = field(default_factory=list)
    pickup_nodes: Integers = field(default_factory=list)
    drop_nodes: Integers = field(default_factory=list)
    deliveries_not_started: Pairs = field(default_factory=list)  # [pickup node, drop node]
    deliveries_in_progress: Pairs = field(default_factory=list)  # [courier index, drop node]
    node_time_windows: Sequence[WindowLike] = field(default_factory=list)
    start_time_windows: Sequence[WindowLike] = field(default_factory=list)
    pickup_service_time: int = 0
    drop_service_time: int = 0
    previous_plans: Sequence[Integers] = field(default_factory=list)
    courier_capacities: Integers = field(default_factory=list)
    start_utilizations: Integers = field(default_factory=list)
    node_demands: Integers = field(default_factory=list)

    def to_document(self) -> bytes:
        """The instance document, compact JSON in UTF-8."""
        parts: list[bytes] = []
        for name, kind in _KEYS:
            value = getattr(self, name)
            if kind == "integer":
                value = operator.index(value)
                if value == 0:
                    continue
                text = str(value).encode()
            elif _is_empty(value):
                continue
            elif kind == "matrix":
                text = _matrix_text(value)
            elif kind == "windows":
                text = _dumps([_window_json(window) for window in value])
            elif kind == "pairs":
                text = _dumps([_pair(pair) for pair in _plain(value)])
            elif kind == "lists":
                text = _dumps([_integers(plan) for plan in _plain(value)])
            else:
                text = _dumps(_integers(value))
            parts += (b',"' if parts else b'{"', name.encode(), b'":', text)
        # One join: the matrix text is copied once more, not once per key.
        return b"".join(parts + [b"}"]) if parts else b"{}"

    @classmethod
    def from_document(cls, document: Union[str, bytes, Mapping[str, Any]]) -> "Instance":
        """The instance a document holds, keys matched as the decoder matches
        them (exactly, then ignoring ASCII case); unknown keys are skipped."""
        members = json.loads(document) if isinstance(document, (str, bytes, bytearray)) else document
        if members is None:
            return cls()
        values = _folded(members, [name for name, _ in _KEYS])
        instance = cls()
        for name, kind in _KEYS:
            value = values.get(name)
            if value is None:
                continue
            if kind == "windows":
                value = [None if window is None else TimeWindow.from_json(window) for window in value]
            setattr(instance, name, value)
        return instance


def _folded(members: Mapping[str, Any], names: Sequence[str]) -> dict[str, Any]:
    """The members under the given names: an exact key wins over those that
    match only ignoring ASCII case, of which the last wins."""
    found: dict[str, Any] = {}
    lowered = {name.lower(): name for name in names}
    for key, value in members.items():
        if not isinstance(key, str) or not key.isascii():
            continue
        name = lowered.get(key.lower())
        if name is not None and (key == name or name not in members):
            found[name] = value
    return found


def _is_empty(value: Any) -> bool:
    size = getattr(value, "size", None)  # an array's element count
    if isinstance(size, int):
        return size == 0
    return len(value) == 0


def _plain(value: Any) -> Any:
    """Python lists for an array, the value itself otherwise."""
    return value.tolist() if hasattr(value, "tolist") else value


def _integers(values: Any) -> list[int]:
    return [operator.index(value) for value in _plain(values)]


def _pair(pair: Any) -> list[int]:
    return _integers(pair)


def _window_json(window: WindowLike) -> Optional[dict[str, Any]]:
    if window is None:
        return None
    if isinstance(window, TimeWindow):
        return window.to_json()
    return TimeWindow.from_json(window).to_json()  # a document's window: its keys' defaults


def _dumps(value: Any) -> bytes:
    return json.dumps(value, separators=(",", ":")).encode()


def _matrix_text(matrix: Matrix) -> bytes:
    if hasattr(matrix, "__array__"):
        import numpy  # an array came in, so NumPy is there

        array = numpy.ascontiguousarray(matrix, dtype=numpy.float64)
        if array.ndim != 2:
            raise ValueError(f"a matrix array must have 2 dimensions, not {array.ndim}")
        return _native.matrix_text(array)
    return _native.matrix_text(matrix)
