"""Instance: the guide's keys, documents that plan as the originals do, from
lists or NumPy arrays, and matrix texts that read back as the same doubles."""

import dataclasses
import json
import math
import random
import re
import struct

import numpy
import pytest

import insertion_heuristics as ih
from package_support import DOCUMENT_NAMES, SOURCE_DIR, WORKED_EXAMPLE


def key_tables():
    """The key columns of the guide's instance table and window table."""
    text = (SOURCE_DIR / "docs" / "documents.md").read_text(encoding="utf-8")
    section = text.split("## The instance document", 1)[1].split("\n## ", 1)[0]
    tables, current = [], []
    for line in section.splitlines():
        match = re.match(r"\| `(\w+)` \|", line)
        if match:
            current.append(match.group(1))
        elif current:
            tables.append(current)
            current = []
    return tables + ([current] if current else [])


def test_members_are_the_guides_keys_in_its_order():
    instance_keys, window_keys = key_tables()
    assert [field.name for field in dataclasses.fields(ih.Instance)] == instance_keys
    assert sorted(field.name for field in dataclasses.fields(ih.TimeWindow)) == sorted(window_keys)
    assert list(ih.TimeWindow(node=1).to_json()) == window_keys


@pytest.mark.parametrize("name", DOCUMENT_NAMES)
def test_a_document_read_into_an_instance_and_written_back_plans_as_the_original(name, document_path, c_function):
    original = document_path(name).read_bytes()
    expected = c_function(original)
    instance = ih.Instance.from_document(original)
    as_lists = instance.to_document()
    instance.car_duration_matrix = numpy.array(instance.car_duration_matrix, dtype=numpy.float64)
    as_array = instance.to_document()
    assert as_array == as_lists
    assert ih.plan(instance, log="off").text.encode() == expected
    assert c_function(as_array) == expected
    # Every member the original holds, written back with its values.
    members = json.loads(original)
    written = json.loads(as_array)
    for key, value in members.items():
        if value in (0, [], None):
            assert key not in written
        else:
            assert written[key] == value, key


def test_integer_lists_and_pairs_take_numpy_arrays():
    durations = numpy.array([[0, 120, 200, 100, 150], [120, 0, 100, 40, 90], [200, 100, 0, 90, 70],
                             [100, 40, 90, 0, 60], [150, 90, 70, 60, 0]], dtype=numpy.int32)
    instance = ih.Instance(
        car_duration_matrix=durations,  # converted to float64
        num_plans_to_create=numpy.int64(2),
        starts=numpy.arange(2),
        deliveries_in_progress=numpy.array([[1, 2]]),
        deliveries_not_started=numpy.array([[3, 4]], dtype=numpy.uint16),
        node_time_windows=[ih.TimeWindow(node=2, to_time=150), ih.TimeWindow(node=4, to_time=200, weight=2)],
    )
    assert ih.plan(instance, log="off") == ih.plan(WORKED_EXAMPLE.read_bytes(), log="off")
    assert json.loads(instance.to_document())["deliveries_not_started"] == [[3, 4]]


def test_windows_made_here_are_open_and_weighted_one_while_document_windows_keep_the_documents_defaults():
    instance = ih.Instance(num_plans_to_create=1, starts=[0],
                           node_time_windows=[ih.TimeWindow(node=3), {"node": 4}, None, {"NODE": 5, "weight": 2}])
    windows = json.loads(instance.to_document())["node_time_windows"]
    assert windows == [
        {"node": 3, "is_hard": False, "from_time": 0, "to_time": ih.OPEN_END, "weight": 1},
        {"node": 4, "is_hard": False, "from_time": 0, "to_time": 0, "weight": 0},
        None,
        {"node": 5, "is_hard": False, "from_time": 0, "to_time": 0, "weight": 2},
    ]


def test_from_document_matches_keys_as_the_decoder_does():
    instance = ih.Instance.from_document(
        '{"STARTS": [4], "starts": [1, 2], "Num_Plans_To_Create": 2, "unknown": {"skipped": true}, '
        '"drop_nodes": null, "Pickup_Nodes": [1], "PICKUP_NODES": [7]}')
    assert instance.starts == [1, 2]  # the exact key wins
    assert instance.num_plans_to_create == 2
    assert instance.drop_nodes == []
    assert instance.pickup_nodes == [7]  # of two folded keys, the later
    assert ih.Instance.from_document("null") == ih.Instance()


MATRIX_FAULTS = [
    # (matrix, exception)
    (numpy.array([[0.0, math.nan]]), ValueError),
    ([[0.0], [math.inf]], ValueError),
    (numpy.zeros((2, 2, 2)), ValueError),
    (numpy.zeros(3), ValueError),
    ([[0, True]], TypeError),
    ([[0, "5"]], TypeError),
    ([5], TypeError),
]


@pytest.mark.parametrize("matrix, error", MATRIX_FAULTS)
def test_a_matrix_that_json_cannot_hold_is_refused(matrix, error):
    with pytest.raises(error):
        ih.Instance(car_duration_matrix=matrix).to_document()


@pytest.mark.parametrize("member, value", [("starts", [0, 1.0]), ("num_plans_to_create", 2.0),
                                           ("deliveries_not_started", [[1, 2.5]])])
def test_integer_members_refuse_floats(member, value):
    with pytest.raises(TypeError):
        ih.Instance(**{member: value}).to_document()


def test_matrix_texts_read_back_as_the_same_doubles():
    generator = random.Random(7)
    special = [0.0, -0.0, 5e-324, -2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 1e16, 1e-7, 123.0,
               2.0 ** 53 + 2, -1.2345678901234567e-300]
    randoms = [struct.unpack("<d", generator.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(20000)]
    values = special + [value for value in randoms if math.isfinite(value)]
    values = values[: len(values) // 100 * 100]
    array = numpy.array(values, dtype=numpy.float64).reshape(-1, 100)
    for matrix in (array, array.tolist(), numpy.asfortranarray(array)):
        text = ih.Instance(car_duration_matrix=matrix).to_document()
        read = json.loads(text, parse_int=float)["car_duration_matrix"]  # "-0" is -0.0
        assert numpy.array(read, dtype=numpy.float64).view(numpy.uint64).tolist() == array.view(numpy.uint64).tolist()
        # Shortest: never longer than Python's own shortest form.
        for entry, value in zip(re.findall(rb"[-0-9.e+]+", text.split(b":", 1)[1]), values):
            assert len(entry) <= len(repr(value))


def test_list_rows_may_differ_in_length_and_keep_their_integers():
    matrix = [[0, 1, 2 ** 70], [1.5], [], [numpy.float32(0.5), numpy.int64(3)]]
    document = ih.Instance(car_duration_matrix=matrix).to_document()
    assert document == b'{"car_duration_matrix":[[0,1,1180591620717411303424],[1.5],[],[0.5,3]]}'


def test_a_large_matrix_written_in_bands_is_the_text_of_its_rows():
    # Large enough to be written by several threads, band by band; the list
    # path writes one entry at a time on one thread.
    generator = numpy.random.default_rng(11)
    array = generator.uniform(-1e6, 1e6, size=(700, 650))
    array[::3] = array[::3].round(2)  # short decimals beside full-length ones
    from_array = ih.Instance(car_duration_matrix=array).to_document()
    assert from_array == ih.Instance(car_duration_matrix=array.tolist()).to_document()
    read = numpy.array(json.loads(from_array)["car_duration_matrix"], dtype=numpy.float64)
    assert numpy.array_equal(read, array)
    array[699, 3] = math.nan
    with pytest.raises(ValueError, match=r"\[699\]\[3\]"):
        ih.Instance(car_duration_matrix=array).to_document()


try:
    import pandas
except ImportError:  # the Series cases skip
    pandas = None

DURATIONS = [[0, 5, 9], [5, 0, 4], [9, 4, 0]]  # three nodes


def with_matrix(**members):
    return {"car_duration_matrix": DURATIONS, "num_plans_to_create": 2, **members}


CONSTRUCTION_FAULTS = [
    # (members, exception, message)
    ({"starts": [0, 1.0]}, TypeError, r"^starts\[1\]: 1\.0 is a float; integers are not taken from floats, even "
                                      r"whole ones.*\.astype\(int\)"),
    ({"starts": [0, 1.5]}, TypeError, r"^starts\[1\]: 1\.5 is not a whole number$"),
    ({"starts": numpy.array([0.0, 1.0])}, TypeError, r"^starts\[0\]: 0\.0 is a float"),
    ({"starts": [0, True]}, TypeError, r"^starts\[1\]: True is a bool"),
    ({"starts": "01"}, TypeError, r"^starts: expected a list of integers, not str$"),
    ({"starts": None}, TypeError, r"^starts: expected a list of integers, not NoneType$"),
    ({"starts": numpy.zeros((1, 2), dtype=int)}, ValueError, r"^starts: .*shape \(1, 2\)"),
    ({"starts": [0, 3]}, ValueError, r"^starts\[1\]: node 3 is outside the matrix, whose 3 rows are nodes 0 to 2$"),
    ({"starts": [0, -1]}, ValueError, r"^starts\[1\]: node -1 is outside"),
    ({"starts": [0, 1, 2]}, ValueError, r"^starts: 3 entries for 2 couriers$"),
    ({"pickup_nodes": [1 << 63]}, ValueError, r"^pickup_nodes\[0\]: 9223372036854775808 is outside signed 64 bits"),
    ({"num_plans_to_create": 2.0}, TypeError, r"^num_plans_to_create: 2\.0 is a float"),
    ({"num_plans_to_create": -1, "car_duration_matrix": []}, ValueError, r"^num_plans_to_create: -1 is negative$"),
    ({"pickup_service_time": "60"}, TypeError, r"^pickup_service_time: expected an integer, not str$"),
    ({"deliveries_not_started": [[1, 2], [0, 1], [2, 0], [1, 2, 0]]}, ValueError,
     r"^deliveries_not_started\[3\]: a pair has 2 nodes, this one has 3$"),
    ({"deliveries_not_started": [1, 2]}, TypeError, r"^deliveries_not_started\[0\]: a pair is a sequence of 2 "
                                                    r"nodes, not int$"),
    ({"deliveries_not_started": numpy.array([[1, 2, 0]])}, ValueError,
     r"^deliveries_not_started: an array of pairs has shape \(n, 2\), this one has \(1, 3\)$"),
    ({"deliveries_not_started": numpy.array([1, 2])}, ValueError, r"shape \(n, 2\), this one has \(2,\)$"),
    ({"deliveries_not_started": [[1, 2.5]]}, TypeError, r"^deliveries_not_started\[0\]\[1\]: 2\.5 is not a whole"),
    ({"deliveries_not_started": numpy.array([[1.0, 2.0]])}, TypeError, r"^deliveries_not_started\[0\]\[0\]: 1\.0 is "
                                                                       r"a float"),
    ({"deliveries_not_started": [[1, 7]]}, ValueError, r"^deliveries_not_started\[0\]\[1\]: node 7 is outside"),
    ({"deliveries_in_progress": [[2, 1]]}, ValueError, r"^deliveries_in_progress\[0\]\[0\]: courier 2 is not one "
                                                       r"of the 2 couriers$"),
    ({"deliveries_in_progress": [[1, 5]]}, ValueError, r"^deliveries_in_progress\[0\]\[1\]: node 5 is outside"),
    ({"node_time_windows": [ih.TimeWindow(node=1), (2, 0, 100)]}, TypeError,
     r"^node_time_windows\[1\]: a window is a TimeWindow, a dict of its keys or None, not tuple$"),
    ({"node_time_windows": [{"node": 1, "to_time": 10.0}]}, TypeError, r"^node_time_windows\[0\]\.to_time: 10\.0 is "
                                                                       r"a float"),
    ({"node_time_windows": [{"node": 1, "is_hard": 1}]}, TypeError, r"^node_time_windows\[0\]\.is_hard: expected a "
                                                                    r"bool, not int$"),
    ({"start_time_windows": [ih.TimeWindow(node=4)]}, ValueError, r"^start_time_windows\[0\]\.node: node 4 is "
                                                                  r"outside"),
    ({"previous_plans": [[1], [2, 9]]}, ValueError, r"^previous_plans\[1\]\[1\]: node 9 is outside"),
    ({"previous_plans": [[1], 2]}, TypeError, r"^previous_plans\[1\]: expected a list of integers, not int$"),
    ({"car_duration_matrix": None}, TypeError, r"^car_duration_matrix: expected a 2-D array or a list of rows of "
                                               r"numbers, not NoneType$"),
    ({"car_duration_matrix": [[0, 1], None]}, TypeError, r"^car_duration_matrix\[1\]: a matrix row is a sequence"),
    ({"car_duration_matrix": [[0, 1], [1, "0"]]}, TypeError, r"^car_duration_matrix\[1\]\[1\]: a matrix entry is a "
                                                             r"number, not str$"),
    ({"car_duration_matrix": [[0, 1], [1, math.inf]]}, ValueError, r"^car_duration_matrix\[1\]\[1\]: inf is not "
                                                                   r"a finite number"),
    ({"car_duration_matrix": [[0, 10 ** 400]]}, ValueError, r"^car_duration_matrix\[0\]\[1\]: .* is not a finite"),
    ({"car_distance_matrix": numpy.zeros((2, 2), dtype=bool)}, TypeError, r"^car_distance_matrix: a matrix array "
                                                                          r"holds numbers, not bool$"),
]


@pytest.mark.parametrize("members, error, message", CONSTRUCTION_FAULTS)
def test_construction_refuses_a_fault_naming_the_member_and_index(members, error, message):
    arguments = with_matrix(**members)
    with pytest.raises(error, match=message):
        ih.Instance(**arguments)
    # A member set after construction is checked when the document is written.
    instance = ih.Instance(**with_matrix())
    for name, value in members.items():
        setattr(instance, name, value)
    with pytest.raises(error, match=message):
        instance.to_document()


@pytest.mark.parametrize("members, error, message", [
    ({"node": 1.0}, TypeError, r"^window\.node: 1\.0 is a float"),
    ({"node": 1, "weight": None}, TypeError, r"^window\.weight: expected an integer, not NoneType$"),
    ({"node": 1, "is_hard": "yes"}, TypeError, r"^window\.is_hard: expected a bool, not str$"),
    ({"node": 1, "to_time": 1 << 64}, ValueError, r"^window\.to_time: .* outside signed 64 bits$"),
])
def test_a_window_refuses_a_fault_when_made(members, error, message):
    with pytest.raises(error, match=message):
        ih.TimeWindow(**members)


def test_tuples_ranges_and_numpy_values_are_taken_where_they_fit():
    expected = ih.Instance(**with_matrix(starts=[0, 1], deliveries_not_started=[[1, 2]],
                                         node_time_windows=[ih.TimeWindow(node=2, to_time=50, is_hard=True)]))
    made = ih.Instance(car_duration_matrix=numpy.array(DURATIONS, dtype=numpy.int64),
                       num_plans_to_create=numpy.int32(2), starts=range(2),
                       deliveries_not_started=(numpy.array([1, 2]),),
                       node_time_windows=({"node": numpy.int64(2), "to_time": 50, "weight": 1,
                                           "is_hard": numpy.bool_(True)},))
    assert made.to_document() == expected.to_document()


@pytest.mark.skipif(pandas is None, reason="pandas (python3-pandas) is not installed")
def test_pandas_columns_are_taken_when_integer_and_refused_with_the_reason_when_float():
    frame = pandas.DataFrame({"pickup": [1, 2], "drop": [2, 1], "start": [0, 1]})
    instance = ih.Instance(**with_matrix(starts=frame["start"], deliveries_not_started=frame[["pickup", "drop"]]))
    assert json.loads(instance.to_document())["deliveries_not_started"] == [[1, 2], [2, 1]]
    frame.loc[2] = [1, None, 0]  # a gap makes the columns float
    with pytest.raises(TypeError, match=r"^starts\[0\]: 0\.0 is a float; .*\.astype\(int\)"):
        ih.Instance(**with_matrix(starts=frame["start"][:2]))
    with pytest.raises(TypeError, match=r"^deliveries_not_started\[0\]\[0\]: 1\.0 is a float"):
        ih.Instance(**with_matrix(deliveries_not_started=frame[["pickup", "drop"]]))
