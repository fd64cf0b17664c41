"""An instance as a dataclass that writes itself as the instance document.

.. code-block:: python

    from insertion_heuristics import Instance, TimeWindow
    instance = Instance(car_duration_matrix=durations,   # a 2-D float64 array or lists
                        num_plans_to_create=2, starts=[0, 1],
                        deliveries_not_started=[[2, 3]],
                        node_time_windows=[TimeWindow(node=3, to_time=1_700_003_600)])
    document = instance.to_document()                     # bytes

Members are named as the document's keys. Integer lists take lists, tuples,
NumPy integer arrays and pandas Series; the matrices take a 2-D array or
lists of rows, which may differ in length. The arguments are checked when
the instance is made, and again when it is written (members may be changed
in between): a value of the wrong kind raises TypeError, a wrong value
ValueError, each naming the member and the index, e.g.
``deliveries_not_started[3]: a pair has 2 nodes, this one has 3``. The
matrix text is written by the extension in shortest round-trip form, so the
planner reads back the very doubles given."""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Any, Mapping, Optional, Sequence, Union

from . import _checks, _native

__all__ = ["Instance", "TimeWindow", "OPEN_END"]

OPEN_END = 2147483647
"""A window's to_time that never ends."""

Matrix = Any  # a 2-D array of numbers (NumPy or any __array__ object) or a sequence of rows
Integers = Union[Sequence[int], Any]  # a sequence of ints or a 1-D integer array
Pairs = Union[Sequence[Sequence[int]], Any]  # pairs, or an n x 2 integer array


_WINDOW_KEYS = ("node", "is_hard", "from_time", "to_time", "weight")


@dataclass
class TimeWindow:
    """A window of a node. Defaults differ from an absent key's on purpose:
    a window made here is open-ended and charges 1 per second late unless
    told otherwise (in the document, an absent to_time or weight means 0).

    :param node: the node the window belongs to
    :param from_time: earliest service, Unix seconds; 0 or less sets none
    :param to_time: latest service start without penalty
    :param weight: penalty per second of lateness
    :param is_hard: carried and shown; charged like a soft window
    :raises TypeError: a member that is not an integer (is_hard: a bool)
    :raises ValueError: an integer outside signed 64 bits"""

    node: int
    from_time: int = 0
    to_time: int = OPEN_END
    weight: int = 1
    is_hard: bool = False

    def __post_init__(self) -> None:
        self.checked("window")

    def checked(self, where: str) -> dict[str, Any]:
        """The window's document members, checked; errors name each member
        after `where` (``node_time_windows[2].node: ...``)."""
        return {"node": _checks.integer(self.node, f"{where}.node"),
                "is_hard": _checks.boolean(self.is_hard, f"{where}.is_hard"),
                "from_time": _checks.integer(self.from_time, f"{where}.from_time"),
                "to_time": _checks.integer(self.to_time, f"{where}.to_time"),
                "weight": _checks.integer(self.weight, f"{where}.weight")}

    def to_json(self) -> dict[str, Any]:
        """The window object of the document."""
        return self.checked("window")

    @classmethod
    def from_json(cls, window: Mapping[str, Any]) -> "TimeWindow":
        """The window a document's window object holds, with the document's
        own defaults for absent keys (0, false)."""
        return _window_from_json(window, "window")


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
_KIND = dict(_KEYS)


def _window_from_json(window: Mapping[str, Any], where: str) -> TimeWindow:
    values = _folded(window, _WINDOW_KEYS)
    members: dict[str, Any] = {name: values.get(name) or 0 for name in _WINDOW_KEYS if name != "is_hard"}
    is_hard = values.get("is_hard")
    members["is_hard"] = False if is_hard is None else _checks.boolean(is_hard, f"{where}.is_hard")
    for name in ("node", "from_time", "to_time", "weight"):
        members[name] = _checks.integer(members[name], f"{where}.{name}")
    return TimeWindow(**members)


@dataclass
class Instance:
    """One planning problem, its members named as the document's keys (the
    guide's table of the instance document tells what each means). Members
    left at 0 or empty are left out of the document, which reads them as 0
    or empty.

    The members are checked when the instance is made and when it is
    written: types and shapes, whole numbers for the integers (a float is
    refused even when whole, as the decoder refuses one), pairs of exactly
    two, the nodes of starts, pickup_nodes, drop_nodes, the deliveries, the
    windows and the previous plans among the duration matrix's rows (when it
    has any), courier indices below num_plans_to_create, and no more starts
    or previous plans than couriers.

    :raises TypeError: a member of the wrong kind (a float for an integer, a
        tuple for a window, None for a list); the message names the member
        and index
    :raises ValueError: a value out of place (a node outside the matrix, a
        pair of three, a 3-D array, a matrix entry that is not finite)"""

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

    def __post_init__(self) -> None:
        self.checked()

    def checked(self) -> dict[str, Any]:
        """Every member checked, in plain Python form (the matrices as they
        are): what :meth:`to_document` writes.

        :raises TypeError, ValueError: as the class says"""
        values: dict[str, Any] = {}
        nodes = 0
        for name, kind in _KEYS:
            value = getattr(self, name)
            if kind == "integer":
                values[name] = _checks.integer(value, name)
            elif kind == "matrix":
                values[name] = value
                rows = _checks.matrix(value, name)
                if name == "car_duration_matrix":
                    nodes = rows
            elif kind == "integers":
                values[name] = _checks.integers(value, name)
            elif kind == "pairs":
                values[name] = _checks.pairs(value, name)
            elif kind == "lists":
                values[name] = _checks.integer_lists(value, name)
            else:
                values[name] = [_window_json(window, f"{name}[{index}]")
                                for index, window in enumerate(_checks.items(value, name, "a list of windows"))]
        couriers = values["num_plans_to_create"]
        if couriers < 0:
            raise ValueError(f"num_plans_to_create: {couriers} is negative")
        for name in ("starts", "previous_plans"):
            if len(values[name]) > couriers:
                raise ValueError(f"{name}: {len(values[name])} entries for {couriers} couriers")
        for index, (courier, _) in enumerate(values["deliveries_in_progress"]):
            if not 0 <= courier < couriers:
                raise ValueError(f"deliveries_in_progress[{index}][0]: courier {courier} is not one of the "
                                 f"{couriers} couriers")
        if nodes:
            self._check_nodes(values, nodes)
        return values

    @staticmethod
    def _check_nodes(values: dict[str, Any], nodes: int) -> None:
        for name in ("starts", "pickup_nodes", "drop_nodes"):
            for index, node in enumerate(values[name]):
                _checks.node_in_range(node, nodes, f"{name}[{index}]")
        for name, first in (("deliveries_not_started", 0), ("deliveries_in_progress", 1)):
            for index, pair in enumerate(values[name]):
                for side in range(first, 2):
                    _checks.node_in_range(pair[side], nodes, f"{name}[{index}][{side}]")
        for name in ("node_time_windows", "start_time_windows"):
            for index, window in enumerate(values[name]):
                if window is not None:
                    _checks.node_in_range(window["node"], nodes, f"{name}[{index}].node")
        for index, plan in enumerate(values["previous_plans"]):
            for position, node in enumerate(plan):
                _checks.node_in_range(node, nodes, f"previous_plans[{index}][{position}]")

    def to_document(self) -> bytes:
        """The instance document, compact JSON in UTF-8.

        :raises TypeError, ValueError: a member changed since the instance
            was made that does not pass the checks"""
        parts: list[bytes] = []
        for name, value in self.checked().items():
            kind = _KIND[name]
            if kind == "integer":
                if value == 0:
                    continue
                text = str(value).encode()
            elif _is_empty(value):
                continue
            elif kind == "matrix":
                text = _matrix_text(value)
            else:
                text = _dumps(value)
            parts += (b',"' if parts else b'{"', name.encode(), b'":', text)
        # One join: the matrix text is copied once more, not once per key.
        return b"".join(parts + [b"}"]) if parts else b"{}"

    @classmethod
    def from_document(cls, document: Union[str, bytes, Mapping[str, Any]]) -> "Instance":
        """The instance a document holds, keys matched as the decoder matches
        them (exactly, then ignoring ASCII case); unknown keys are skipped.

        :param document: the document's text, or a dict of its members
        :raises TypeError, ValueError: a member the checks refuse"""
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
                value = [None if window is None else _window_from_json(window, f"{name}[{index}]")
                         for index, window in enumerate(value)]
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


def _window_json(window: WindowLike, where: str) -> Optional[dict[str, Any]]:
    if window is None:
        return None
    if isinstance(window, TimeWindow):
        return window.checked(where)
    if isinstance(window, Mapping):
        return _window_from_json(window, where).checked(where)  # a document's window: its keys' defaults
    raise TypeError(f"{where}: a window is a TimeWindow, a dict of its keys or None, not {type(window).__name__}")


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
