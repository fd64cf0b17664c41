"""The checks an Instance and a TimeWindow make of their arguments.

Each check returns the value in plain Python form (ints, lists of ints) or
raises TypeError (a value of the wrong kind: a float where an integer
belongs, a tuple where a window belongs) or ValueError (the right kind, a
wrong value: a node outside the matrix, a pair of three), with a message
that begins with the field and index, e.g.
``deliveries_not_started[3]: a pair has 2 nodes, this one has 3``."""

from __future__ import annotations

import math
import numbers
import operator
from collections.abc import Mapping, Sequence
from typing import Any, Optional

INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1

# Why a whole float is not taken for an integer: it is most often a column
# that went through a float conversion (a NaN among its values, a division),
# and the document's integers are read without fraction or exponent.
_FLOAT_REASON = ("integers are not taken from floats, even whole ones, since a float here most often means "
                 "the values went through a float conversion; pass ints (for an array or Series: "
                 ".astype(int))")


def _type_name(value: Any) -> str:
    return type(value).__name__


def integer(value: Any, where: str) -> int:
    """An integer within signed 64 bits: a Python or NumPy integer, not a
    bool and not a float."""
    if isinstance(value, bool) or _type_name(value) == "bool_":
        raise TypeError(f"{where}: {value!r} is a bool, not an integer")
    if isinstance(value, numbers.Real) and not isinstance(value, numbers.Integral):
        if isinstance(value, float) and value.is_integer():
            raise TypeError(f"{where}: {value!r} is a float; {_FLOAT_REASON}")
        raise TypeError(f"{where}: {value!r} is not a whole number")
    try:
        whole = operator.index(value)
    except TypeError:
        raise TypeError(f"{where}: expected an integer, not {_type_name(value)}") from None
    if not INT64_MIN <= whole <= INT64_MAX:
        raise ValueError(f"{where}: {whole} is outside signed 64 bits")
    return whole


def boolean(value: Any, where: str) -> bool:
    if isinstance(value, bool) or _type_name(value) == "bool_":
        return bool(value)
    raise TypeError(f"{where}: expected a bool, not {_type_name(value)}")


def _is_sequence(value: Any) -> bool:
    """A sequence of values: a list, a tuple, a range; not a text or a dict."""
    return isinstance(value, Sequence) and not isinstance(value, (str, bytes, Mapping))


def _array(value: Any) -> Optional[Any]:
    """The value as a NumPy array when it is an array or a pandas Series,
    else None."""
    if isinstance(value, (list, tuple, range, str, bytes)) or not hasattr(value, "__array__"):
        return None
    import numpy  # an array came in, so NumPy is there

    return numpy.asarray(value)


def _first_float(array: Any, where: str) -> TypeError:
    """The error for an array of floats, naming its first entry."""
    for position, entry in enumerate(array.reshape(-1).tolist()):
        index = "".join(f"[{i}]" for i in _unravel(position, array.shape))
        try:
            integer(entry, f"{where}{index}")
        except TypeError as error:
            return error
    return TypeError(f"{where}: an array of {array.dtype} holds no integers; {_FLOAT_REASON}")


def _unravel(position: int, shape: tuple[int, ...]) -> list[int]:
    indices = []
    for size in reversed(shape):
        indices.append(position % size)
        position //= size
    return indices[::-1]


def _integer_array(array: Any, where: str) -> list[Any]:
    kind = array.dtype.kind
    if kind in "iu":
        values: list[Any] = array.tolist()
        if kind == "u" and array.size and int(array.max()) > INT64_MAX:
            raise ValueError(f"{where}: {int(array.max())} is outside signed 64 bits")
        return values
    if kind == "O":
        return list(array.tolist())
    if kind in "fc" and array.size:
        raise _first_float(array, where)
    if array.size == 0:
        return [] if array.ndim == 1 else list(array.tolist())
    raise TypeError(f"{where}: an array of {array.dtype} holds no integers")


def items(value: Any, where: str, what: str) -> list[Any]:
    """The elements of a sequence (a list, a tuple, a 1-D array, a Series)."""
    array = _array(value)
    if array is not None:
        if array.ndim != 1:
            raise ValueError(f"{where}: expected {what} (a 1-D array), this array has shape {array.shape}")
        return list(array.tolist()) if array.dtype.kind == "O" else [array[i] for i in range(len(array))]
    if not _is_sequence(value):
        raise TypeError(f"{where}: expected {what}, not {_type_name(value)}")
    return list(value)


def integers(value: Any, where: str) -> list[int]:
    """A list of integers from a sequence or a 1-D integer array."""
    array = _array(value)
    if array is not None:
        if array.ndim != 1:
            raise ValueError(f"{where}: expected a list of integers (a 1-D array), this array has shape "
                             f"{array.shape}")
        values = _integer_array(array, where)
    else:
        if not _is_sequence(value):
            raise TypeError(f"{where}: expected a list of integers, not {_type_name(value)}")
        values = list(value)
    return [integer(entry, f"{where}[{index}]") for index, entry in enumerate(values)]


def pairs(value: Any, where: str) -> list[list[int]]:
    """Pairs of integers: a sequence of 2-element sequences, or an (n, 2)
    integer array."""
    array = _array(value)
    if array is not None:
        if array.size == 0 and array.ndim <= 2:
            return []
        if array.ndim != 2 or array.shape[1] != 2:
            raise ValueError(f"{where}: an array of pairs has shape (n, 2), this one has {array.shape}")
        rows = _integer_array(array, where)
    else:
        if not _is_sequence(value):
            raise TypeError(f"{where}: expected a list of pairs, not {_type_name(value)}")
        rows = list(value)
    checked = []
    for index, pair in enumerate(rows):
        at = f"{where}[{index}]"
        pair_array = _array(pair)
        if pair_array is not None:
            pair = pair_array.tolist() if pair_array.ndim == 1 else pair
        if not _is_sequence(pair):
            raise TypeError(f"{at}: a pair is a sequence of 2 nodes, not {_type_name(pair)}")
        if len(pair) != 2:
            raise ValueError(f"{at}: a pair has 2 nodes, this one has {len(pair)}")
        checked.append([integer(pair[0], f"{at}[0]"), integer(pair[1], f"{at}[1]")])
    return checked


def integer_lists(value: Any, where: str) -> list[list[int]]:
    """A list of lists of integers (the previous plans)."""
    return [integers(entry, f"{where}[{index}]") for index, entry in enumerate(items(value, where, "a list of lists"))]


def _entry_fault(entry: Any, where: str) -> Optional[Exception]:
    if isinstance(entry, bool) or _type_name(entry) == "bool_" or not isinstance(entry, numbers.Real):
        return TypeError(f"{where}: a matrix entry is a number, not {_type_name(entry)}")
    try:
        finite = math.isfinite(entry)
    except OverflowError:  # an int beyond any double
        finite = False
    if not finite:
        return ValueError(f"{where}: {entry!r} is not a finite number within a 64-bit float's range")
    return None


def matrix(value: Any, where: str) -> int:
    """Checks a matrix (a 2-D numeric array, or a sequence of rows of
    numbers that may differ in length) and returns its row count."""
    array = _array(value)
    if array is not None:
        if array.size == 0 and array.ndim <= 2:
            return 0 if array.ndim < 2 else int(array.shape[0])
        if array.ndim != 2:
            raise ValueError(f"{where}: a matrix array has 2 dimensions, this one has shape {array.shape}")
        if array.dtype.kind not in "iuf":
            if array.dtype.kind == "O":
                return _matrix_rows(array.tolist(), where)
            raise TypeError(f"{where}: a matrix array holds numbers, not {array.dtype}")
        if array.dtype.kind == "f":
            import numpy

            finite = numpy.isfinite(array)
            if not finite.all():
                row, column = (int(i) for i in numpy.argwhere(~finite)[0])
                raise ValueError(f"{where}[{row}][{column}]: {array[row, column]!r} is not a finite number")
        return int(array.shape[0])
    if not _is_sequence(value):
        raise TypeError(f"{where}: expected a 2-D array or a list of rows of numbers, not {_type_name(value)}")
    return _matrix_rows(value, where)


def _matrix_rows(rows: Sequence[Any], where: str) -> int:
    for index, row in enumerate(rows):
        at = f"{where}[{index}]"
        row_array = _array(row)
        if row_array is not None:
            if row_array.ndim != 1:
                raise ValueError(f"{at}: a matrix row is 1-D, this one has shape {row_array.shape}")
            row = row_array.tolist()
        elif not _is_sequence(row):
            raise TypeError(f"{at}: a matrix row is a sequence of numbers, not {_type_name(row)}")
        # Rows of plain floats and ints pass in one sweep; the entry at fault
        # is looked for only when the sweep fails.
        try:
            plain = all(type(entry) is float or type(entry) is int for entry in row) and math.isfinite(sum(row))
        except OverflowError:
            plain = False
        if plain:
            continue
        for column, entry in enumerate(row):
            fault = _entry_fault(entry, f"{at}[{column}]")
            if fault is not None:
                raise fault
    return len(rows)


def node_in_range(node: int, nodes: int, where: str) -> None:
    if not 0 <= node < nodes:
        raise ValueError(f"{where}: node {node} is outside the matrix, whose {nodes} rows are nodes 0 to {nodes - 1}")
