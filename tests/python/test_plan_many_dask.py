"""plan_many on a Dask cluster of two worker processes on 127.0.0.1: the
answers of plan, in input order, and none lost when a worker process is
killed mid-batch."""

import json
import logging
import os
import signal
import threading
import time
import warnings

import pytest

import insertion_heuristics as ih
from package_support import example_documents, slow_document
from test_plan_many import BATCH_SECONDS, bounded, comparable, expected_answers, mixed_documents

distributed = pytest.importorskip("distributed", reason="Dask's distributed (python3-distributed) is not installed")


@pytest.fixture(scope="module")
def client():
    # Everything on 127.0.0.1 at ports the system picks (the HTTP servers
    # start even without a dashboard); one thread per worker, so that each
    # worker process plans one document at a time.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       scheduler_port=0, dashboard_address="127.0.0.1:0",
                                       worker_dashboard_address="127.0.0.1:0", silence_logs=40)
    with cluster, distributed.Client(cluster, timeout=60) as connected:
        connected.wait_for_workers(2, timeout=60)
        yield connected


def test_results_come_in_input_order(client):
    documents = mixed_documents()
    results = bounded(ih.plan_many, documents, client=client, log="off", return_errors=True)
    assert comparable(results) == expected_answers(documents)
    assert bounded(ih.plan_many, list(example_documents().values()), client=client, log="off") == expected_answers(
        example_documents().values())


def test_error_texts_raise_a_batch_error_naming_their_documents(client):
    documents = mixed_documents()
    with pytest.raises(ih.BatchError) as raised:
        bounded(ih.plan_many, documents, client=client, log="off")
    failed = [index for index, answer in enumerate(expected_answers(documents)) if isinstance(answer, tuple)]
    assert sorted(raised.value.failures) == failed


def batch_tasks(dask_scheduler):
    """The batch's tasks (of a few documents each) the scheduler holds:
    plan_many releases each one as it takes its result."""
    return sum(1 for key in dask_scheduler.tasks if str(key).startswith("insertion-plan-"))


def test_a_worker_killed_mid_batch_loses_no_document(client):
    documents = [slow_document(parcels, windows=3000) for parcels in range(150, 180)]  # about 0.1 s each
    expected = expected_answers(documents)
    pids = client.run(os.getpid)  # worker address -> its process
    outcome = {}
    batch = threading.Thread(target=lambda: outcome.setdefault(
        "results", ih.plan_many(documents, client=client, log="off")), daemon=True)
    batch.start()
    deadline = time.monotonic() + BATCH_SECONDS
    peak = 0
    while time.monotonic() < deadline:
        held = client.run_on_scheduler(batch_tasks)
        peak = max(peak, held)
        if peak > 1 and held < peak:  # a task of a few documents answered, the others under way
            break
        time.sleep(0.02)
    submitted = peak > 1
    busy = [address for address, keys in client.processing().items() if keys and address in pids]
    assert submitted and busy and batch.is_alive(), "the batch was not under way"
    os.kill(pids[busy[0]], signal.SIGKILL)
    batch.join(BATCH_SECONDS)
    assert not batch.is_alive(), f"the batch took over {BATCH_SECONDS} s"
    assert outcome["results"] == expected


def large_document():
    """A document of about 4 MB that plans at once: a large matrix, one courier."""
    row = [1234.5678901] * 500
    return json.dumps({"num_plans_to_create": 1, "starts": [0], "car_duration_matrix": [row] * 500}).encode()


def test_documents_travel_as_data_not_inside_the_task_graph(client, tmp_path):
    document = large_document()
    assert len(document) > 3_000_000
    path = tmp_path / "large.json"
    path.write_bytes(document)
    expected = ih.plan(document, log="off")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert ih.plan_many([document] * 6 + [path] * 2, client=client, log="off") == [expected] * 8
        # The warning is there to be seen: a text inside a task raises it.
        client.submit(len, document).result()
    large = [str(warning.message) for warning in caught if "Large object" in str(warning.message)]
    assert len(large) == 1, large


def test_the_workers_log_lines_reach_the_caller(client, monkeypatch, caplog):
    monkeypatch.delenv("INSERTION_HEURISTICS_LOG", raising=False)
    documents = list(example_documents().values())
    with caplog.at_level(logging.DEBUG, logger="insertion_heuristics"):
        results = bounded(ih.plan_many, documents, client=client)
    assert results == expected_answers(documents)
    assert [record.getMessage().split(" in ")[0] for record in caplog.records] == [
        "insertion started", "insertion finished"] * len(documents)
