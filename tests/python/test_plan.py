"""plan: the C function's answer for the same bytes, every input kind, the
error classes, the log targets, and threads that plan at once."""

import json
import pathlib
import logging
import sys
import threading
import time

import pytest

import insertion_heuristics as ih
from package_support import (DOCUMENT_NAMES, WORKED_EXAMPLE, WORKED_SOLUTION, example_documents,
                             hours_of_planning)


@pytest.mark.parametrize("name", DOCUMENT_NAMES)
def test_plan_equals_the_c_function(name, document_path, c_function):
    document = document_path(name).read_bytes()
    expected = c_function(document)
    solution = ih.plan(document, log="off")
    assert solution.text.encode() == expected
    assert solution.plans == [plan or [] for plan in json.loads(expected)["plans"]]
    assert len(solution.plans) == json.loads(document).get("num_plans_to_create", 0)


def test_every_input_kind_gives_the_same_solution():
    text = WORKED_EXAMPLE.read_text(encoding="utf-8")
    kinds = {
        "str": text,
        "bytes": text.encode(),
        "bytearray": bytearray(text.encode()),
        "memoryview": memoryview(text.encode()),
        "dict": json.loads(text),
        "Instance": ih.Instance.from_document(text),
    }
    for kind, document in kinds.items():
        solution = ih.plan(document, log="off")
        assert solution == ih.Solution(WORKED_SOLUTION, [[0], [1, 3, 2, 4]]), kind


def test_a_document_is_read_up_to_its_first_nul_as_the_c_function_reads_it(c_function):
    document = b'{"num_plans_to_create": 1}\0{'
    assert ih.plan(document, log="off").text.encode() == c_function(document) == b'{"plans":[null],"etas":[],"etds":[]}'


ERROR_CASES = [
    # (document, error class, text)
    ("", ih.DocumentError, "unexpected end of JSON input"),
    ("{\"starts\": [1,}", ih.DocumentError, "invalid character '}' looking for beginning of value"),
    ({"num_plans_to_create": 2.0}, ih.DocumentError,
     "cannot decode number 2.0 into VehicleRoutingProblemInstance.num_plans_to_create of type int64"),
    (b"{\"starts\": [\xff]}", ih.DocumentError, "invalid character '\\xff' looking for beginning of value"),
    ({"deliveries_not_started": [[1, 2]]}, ih.PlanningError, "NO ASSIGNMENT FOUND (not started)"),
    ({"num_plans_to_create": 1, "deliveries_in_progress": [[0, 2]]}, ih.PlanningError,
     "NO ASSIGNMENT FOUND (in progress)"),
    ({"num_plans_to_create": -1}, ih.PlanningError, "num_plans_to_create -1 is negative"),
    ({"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[1, 2]]}, ih.PlanningError,
     "node 0 is outside car_duration_matrix (0 rows)"),
]


@pytest.mark.parametrize("document, error, text", ERROR_CASES)
def test_error_texts_raise_their_class_with_the_c_functions_text(document, error, text, c_function):
    with pytest.raises(ih.PlanningError) as raised:
        ih.plan(document, log="off")
    assert type(raised.value) is error
    assert raised.value.text == text == str(raised.value)
    as_bytes = document if isinstance(document, bytes) else (
        document if isinstance(document, str) else json.dumps(document)).encode()
    assert raised.value.text.encode("utf-8", "surrogateescape") == c_function(as_bytes)


def test_a_passed_deadline_raises_deadline_error_and_a_far_one_plans():
    with pytest.raises(ih.DeadlineError) as raised:
        ih.plan(hours_of_planning(), log="off", timeout=0.2)
    assert raised.value.text == "planning stopped: its deadline passed"
    assert isinstance(raised.value, ih.PlanningError) and not isinstance(raised.value, ih.DocumentError)
    assert ih.plan(WORKED_EXAMPLE.read_bytes(), log="off", timeout=3600).text == WORKED_SOLUTION


@pytest.mark.parametrize("document", [42, None, 1.5, ["a list"]])
def test_other_argument_types_are_refused(document):
    with pytest.raises(TypeError):
        ih.plan(document)


LOG_CASES = [
    # (log argument, INSERTION_HEURISTICS_LOG or None for unset, where the lines land)
    ("stdout", "off", "out"),
    ("stderr", None, "err"),
    ("off", "stdout", None),
    ("logging", "stdout", None),  # to the logger, which drops DEBUG unless configured
    (None, None, None),  # unset: the logger
    (None, "stdout", "out"),
    (None, "stderr", "err"),
    (None, "off", None),
    (None, "Stderr", "out"),  # any other value keeps descriptor 1, as the C function does
]


def assert_logged_on(captured, where):
    for stream, text in {"out": captured.out, "err": captured.err}.items():
        if stream == where:
            started, finished = text.splitlines()
            assert started == "insertion started"
            assert finished.startswith("insertion finished in ")
            assert float(finished.removeprefix("insertion finished in ")) >= 0
        else:
            assert text == ""


@pytest.mark.parametrize("log, setting, where", LOG_CASES)
def test_log_lines_go_where_the_argument_or_the_environment_says(log, setting, where, capfd, monkeypatch,
                                                                 c_function):
    if setting is None:
        monkeypatch.delenv("INSERTION_HEURISTICS_LOG", raising=False)
    else:
        monkeypatch.setenv("INSERTION_HEURISTICS_LOG", setting)
    capfd.readouterr()
    assert ih.plan(WORKED_EXAMPLE.read_bytes(), log=log).text == WORKED_SOLUTION
    assert_logged_on(capfd.readouterr(), where)
    if log is None and setting is not None:  # the C function reads the setting the same way
        assert c_function(WORKED_EXAMPLE.read_bytes()).decode() == WORKED_SOLUTION
        assert_logged_on(capfd.readouterr(), where)


@pytest.mark.parametrize("log", [None, "logging"])
def test_by_default_the_lines_go_to_the_packages_logger_at_debug(log, caplog, capfd, monkeypatch):
    monkeypatch.delenv("INSERTION_HEURISTICS_LOG", raising=False)
    capfd.readouterr()
    with caplog.at_level(logging.DEBUG, logger="insertion_heuristics"):
        ih.plan(WORKED_EXAMPLE, log=log)
        ih.explain(WORKED_EXAMPLE, log=log)
    assert capfd.readouterr() == ("", "")
    records = [(record.name, record.levelno, record.getMessage()) for record in caplog.records]
    assert [(name, level) for name, level, _ in records] == [("insertion_heuristics", logging.DEBUG)] * 4
    assert [message.split(" in ")[0] for _, _, message in records] == ["insertion started", "insertion finished"] * 2
    # Above DEBUG the logger takes nothing, and nothing is printed either.
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="insertion_heuristics"):
        ih.plan(WORKED_EXAMPLE, log=log)
    assert caplog.records == [] and capfd.readouterr() == ("", "")


def test_a_callable_log_gets_the_lines_and_the_descriptors_none(capfd):
    lines = []
    capfd.readouterr()
    ih.plan(WORKED_EXAMPLE.read_bytes(), log=lines.append)
    assert capfd.readouterr() == ("", "")
    assert lines[0] == "insertion started" and lines[1].startswith("insertion finished in ") and len(lines) == 2
    # A document that does not decode is answered without log lines.
    with pytest.raises(ih.DocumentError):
        ih.plan("{", log=lines.append)
    assert len(lines) == 2
    with pytest.raises(ValueError):
        ih.plan("{}", log="syslog")


def test_eight_threads_get_the_answers_of_one():
    documents = list(example_documents().values()) + [b"", b'{"deliveries_not_started": [[1, 2]]}']

    def answer(document):
        try:
            return ih.plan(document, log="off").text
        except ih.PlanningError as error:
            return type(error).__name__ + ": " + error.text

    expected = [answer(document) for document in documents]
    results = [None] * 8
    barrier = threading.Barrier(8)

    def work(slot):
        barrier.wait()
        results[slot] = [[answer(document) for document in documents] for _ in range(25)]

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert all(rounds == [expected] * 25 for rounds in results)


@pytest.mark.parametrize("call", ["plan", "explain"])
def test_the_gil_is_released_while_the_core_works(call):
    # With a switch interval of minutes, this thread runs again while the
    # other one is inside the call only if the call has let the GIL go.
    previous = sys.getswitchinterval()
    document = hours_of_planning()
    outcome = []

    def work():
        try:
            getattr(ih, call)(document, log="off", timeout=1.5)
        except ih.DeadlineError as error:
            outcome.append(error.text)

    sys.setswitchinterval(300)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        time.sleep(0.3)
        inside_the_call = worker.is_alive()
        worker.join(timeout=60)
    finally:
        sys.setswitchinterval(previous)
    assert inside_the_call
    assert outcome == ["planning stopped: its deadline passed"]


def test_the_version_is_the_projects(c_function):
    from package_support import SOURCE_DIR

    assert ih.__version__ == (SOURCE_DIR / "VERSION").read_text().strip()


def test_paths_are_read_for_every_call_and_a_str_naming_a_file_gets_the_hint(tmp_path, monkeypatch, c_function):
    expected = ih.plan(WORKED_EXAMPLE.read_bytes(), log="off")
    solution = tmp_path / "solution.json"
    solution.write_text(expected.text)

    class Located:  # any os.PathLike, not only pathlib's
        def __fspath__(self):
            return str(WORKED_EXAMPLE)

    for path in (WORKED_EXAMPLE, Located()):
        assert ih.plan(path, log="off") == expected
        assert ih.explain(path, solution, log="off").plans[1].nodes == expected.plans[1]
        assert ih.check(path, solution) == ih.check(WORKED_EXAMPLE.read_bytes(), expected.text)
    # From another folder, a relative path is the caller's.
    monkeypatch.chdir(WORKED_EXAMPLE.parent.parent)
    relative = str(WORKED_EXAMPLE.relative_to(WORKED_EXAMPLE.parent.parent))
    assert ih.plan(pathlib.Path(relative), log="off") == expected
    calls = [lambda: ih.plan(relative), lambda: ih.explain(relative), lambda: ih.check(relative),
             lambda: ih.timeline_svg(relative), lambda: ih.explain(WORKED_EXAMPLE, str(solution))]
    for call in calls:
        with pytest.raises(ih.DocumentError, match=r"is a str, which is read as the document's own text, and it "
                                                   r"names a file: pass pathlib\.Path\('.*\.json'\) to read"):
            call()
    # A str that is no file stays document text, answered by the decoder.
    with pytest.raises(ih.DocumentError) as raised:
        ih.plan("examples/no_such_file.json", log="off")
    assert raised.value.text == c_function(b"examples/no_such_file.json").decode()
    with pytest.raises(FileNotFoundError):
        ih.plan(tmp_path / "missing.json")

