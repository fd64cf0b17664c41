"""plan_many on local threads and processes: answers in input order, errors
named, log lines handed over, and no document lost when a worker process
dies mid-batch."""

import os
import signal
import threading
import time
from concurrent.futures.process import BrokenProcessPool
from pathlib import Path

import pytest

import insertion_heuristics as ih
from package_support import example_documents, slow_document

BATCH_SECONDS = 120  # every batch here finishes far sooner; a hang fails instead of stalling CI


def bounded(function, *arguments, **keywords):
    """function(...) in a thread, failing the test when it takes longer than BATCH_SECONDS."""
    outcome = {}

    def run():
        try:
            outcome["value"] = function(*arguments, **keywords)
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(BATCH_SECONDS)
    assert not thread.is_alive(), f"the batch took over {BATCH_SECONDS} s"
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def expected_answers(documents):
    answers = []
    for document in documents:
        try:
            answers.append(ih.plan(document, log="off"))
        except ih.PlanningError as error:
            answers.append((type(error), error.text))
    return answers


def comparable(results):
    return [(type(result), result.text) if isinstance(result, ih.PlanningError) else result for result in results]


def mixed_documents():
    examples = list(example_documents().values())
    errors = [b"{", b'{"deliveries_not_started": [[1, 2]]}']
    # Each slow document answers with its own plan length: an answer in the
    # wrong slot shows.
    return [slow_document(parcels, windows=50) for parcels in range(5, 15)] + examples + errors + examples[::-1]


EXECUTORS = ["threads", "processes"]


@pytest.mark.parametrize("executor", EXECUTORS)
@pytest.mark.parametrize("max_workers", [1, 3, None])
def test_results_come_in_input_order(executor, max_workers):
    documents = mixed_documents()
    results = bounded(ih.plan_many, documents, executor=executor, max_workers=max_workers, log="off",
                      return_errors=True)
    assert comparable(results) == expected_answers(documents)


@pytest.mark.parametrize("executor", EXECUTORS)
def test_paths_are_read_and_log_lines_reach_the_caller_in_input_order(executor, tmp_path, monkeypatch):
    monkeypatch.delenv("INSERTION_HEURISTICS_LOG", raising=False)
    documents = mixed_documents()[:6]
    paths = []
    for index, document in enumerate(documents):
        paths.append(tmp_path / f"{index}.json")
        paths[-1].write_bytes(document.encode() if isinstance(document, str) else document)
    lines = []
    results = bounded(ih.plan_many, paths, executor=executor, max_workers=3, log=lines.append)
    assert results == expected_answers(documents)
    assert [line.split(" in ")[0] for line in lines] == ["insertion started", "insertion finished"] * len(paths)
    with pytest.raises(ValueError, match="executor"):
        ih.plan_many(paths, executor="fibres")


@pytest.mark.parametrize("executor", EXECUTORS)
def test_error_texts_raise_a_batch_error_naming_their_documents(executor):
    documents = mixed_documents()
    with pytest.raises(ih.BatchError) as raised:
        bounded(ih.plan_many, documents, executor=executor, max_workers=2, log="off")
    failed = [index for index, answer in enumerate(expected_answers(documents)) if isinstance(answer, tuple)]
    assert sorted(raised.value.failures) == failed
    assert [type(raised.value.failures[index]) for index in failed] == [ih.DocumentError, ih.PlanningError]
    assert all(f"{index} (" in str(raised.value) for index in failed)
    assert [result is None for result in raised.value.results] == [index in failed for index in range(len(documents))]


def test_an_empty_batch_is_an_empty_list():
    assert ih.plan_many([]) == []


def pool_workers():
    """The pids of this process's forked children: they share its command line."""
    own = Path("/proc/self/cmdline").read_bytes()
    children = set()
    for task in Path("/proc/self/task").iterdir():
        children.update(int(pid) for pid in (task / "children").read_text().split())
    workers = []
    for pid in children:
        try:
            if Path(f"/proc/{pid}/cmdline").read_bytes() == own:
                workers.append(pid)
        except FileNotFoundError:
            pass
    return workers


def cpu_seconds(pids):
    """The CPU time of these processes, user and system; a process gone counts none."""
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


@pytest.mark.parametrize("retries", [2, 0])
def test_a_worker_killed_mid_batch_loses_no_document(retries):
    # Four quick documents first, answered before the kill whatever the
    # machine's load, then slow ones (about 0.1 s each) that are under way.
    documents = [slow_document(parcels, windows=10) for parcels in range(5, 9)]
    documents += [slow_document(parcels, windows=3000) for parcels in range(150, 174)]
    expected = expected_answers(documents)
    outcome = {}

    def run():
        try:
            outcome["results"] = ih.plan_many(documents, executor="processes", max_workers=2, log="off",
                                              retries=retries)
        except ih.BatchError as error:
            outcome["error"] = error

    batch = threading.Thread(target=run, daemon=True)
    batch.start()
    deadline = time.monotonic() + 30
    while len(pool_workers()) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    # The quick documents take milliseconds: once the workers have planned
    # for 0.2 s between them, they are answered, however loaded the machine.
    while cpu_seconds(pool_workers()) < 0.2 and time.monotonic() < deadline:
        time.sleep(0.01)
    victims = pool_workers()
    assert victims and batch.is_alive(), "the batch was not under way"
    os.kill(victims[0], signal.SIGKILL)
    batch.join(BATCH_SECONDS)
    assert not batch.is_alive()
    if retries:
        assert outcome["results"] == expected
    else:
        # No second round: the documents lost with the pool are named, the others answered.
        error = outcome["error"]
        assert error.failures and all(isinstance(failure, BrokenProcessPool) for failure in error.failures.values())
        assert len(error.failures) < len(documents)
        assert [result is None for result in error.results] == [i in error.failures for i in range(len(documents))]
        assert [result for result in error.results if result] == [
            answer for i, answer in enumerate(expected) if i not in error.failures]


@pytest.mark.parametrize("executor", EXECUTORS)
def test_a_document_that_cannot_be_encoded_is_named_without_retries(executor):
    with pytest.raises(ih.BatchError) as raised:
        bounded(ih.plan_many, ['{"num_plans_to_create": 1}', '{"starts": "\udcff"}'], executor=executor,
                max_workers=1, log="off")
    assert list(raised.value.failures) == [1]
    assert isinstance(raised.value.failures[1], UnicodeEncodeError)
    assert raised.value.results[0] == ih.Solution('{"plans":[null],"etas":[],"etds":[]}', [[]])
