"""plan_many: many documents planned across processes, or across a Dask cluster."""

from __future__ import annotations

import itertools
import multiprocessing
import os
import threading
import uuid
from concurrent.futures import ProcessPoolExecutor, as_completed
from concurrent.futures.process import BrokenProcessPool
from typing import Any, Iterable, Optional, Sequence, Union

from . import _native
from .errors import BatchError, PlanningError
from .planning import ERRORS, Document, document_text, log_mode
from .results import Solution

__all__ = ["plan_many"]


def plan_many(documents: Iterable[Document], *, client: Any = None, max_workers: Optional[int] = None,
              log: Optional[str] = None, timeout: Optional[float] = None, retries: int = 2,
              return_errors: bool = False) -> list[Union[Solution, PlanningError]]:
    """Plans every document and returns the solutions in input order.

    Without `client` the documents are planned in a pool of `max_workers`
    local processes (default: one per core). With a dask.distributed Client
    each document becomes one task on its cluster, whose workers need this
    package installed; `max_workers` is then unused.

    A worker process that dies takes no document with it: its documents are
    planned again, up to `retries` more times (Dask itself already moves the
    tasks of a lost worker to others, a few times). A document that still
    has no result, or whose answer is an error text, makes plan_many raise
    BatchError naming each such document, with every result at hand in its
    `results`; with `return_errors` the PlanningError stands in the list in
    the solution's place instead. `log` is "stdout", "stderr", "off" or None
    (INSERTION_HEURISTICS_LOG, read by each worker), `timeout` each call's
    deadline in seconds."""
    if log is not None and not isinstance(log, str):
        raise TypeError("plan_many's log must be 'stdout', 'stderr', 'off' or None")
    texts = [document_text(document) for document in documents]
    mode = None if log is None else log_mode(log)
    if client is None:
        answers, lost = _plan_in_processes(texts, mode, timeout, max_workers, retries)
    else:
        answers, lost = _plan_on_cluster(client, texts, mode, timeout, retries)

    results: list[Any] = [None] * len(texts)
    failures: dict[int, BaseException] = dict(lost)
    for index, (kind, text) in answers.items():
        if kind == _native.SOLUTION:
            results[index] = Solution.from_text(text)
        else:
            error = ERRORS[kind](text)
            if return_errors:
                results[index] = error
            else:
                failures[index] = error
    if failures:
        raise BatchError(failures, results)
    return results


def _plan_answer(text: Union[str, bytes], mode: Optional[int], timeout: Optional[float]) -> tuple[int, str]:
    """One document on a worker: (kind, text). Error texts are answers, not
    exceptions, so that a task fails only when its worker does."""
    if mode is None:
        mode = log_mode(None)
    kind, answer, _ = _native.plan(text, mode, timeout)
    return kind, answer


# Batches being planned by local pools, by batch number. A forked worker
# inherits them, so a document reaches it as its index alone instead of
# being pickled through a pipe.
_batches: dict[int, Sequence[Union[str, bytes]]] = {}
_batch_numbers = itertools.count()
_batches_lock = threading.Lock()


def _plan_inherited(batch: int, index: int, mode: Optional[int], timeout: Optional[float]) -> tuple[int, str]:
    return _plan_answer(_batches[batch][index], mode, timeout)


def _plan_in_processes(texts: list[Union[str, bytes]], mode: Optional[int], timeout: Optional[float], max_workers: Optional[int],
                       retries: int) -> tuple[dict[int, tuple[int, str]], dict[int, BaseException]]:
    workers = max_workers if max_workers is not None else (os.cpu_count() or 1)
    if workers < 1:
        raise ValueError("max_workers must be at least 1")
    workers = max(1, min(workers, len(texts)))
    forking = "fork" in multiprocessing.get_all_start_methods()
    context = multiprocessing.get_context("fork") if forking else None
    with _batches_lock:
        batch = next(_batch_numbers)
        _batches[batch] = texts
    answers: dict[int, tuple[int, str]] = {}
    lost: dict[int, BaseException] = {}
    refused: dict[int, BaseException] = {}
    try:
        pending = list(range(len(texts)))
        for _ in range(retries + 1):
            if not pending:
                break
            lost = {}
            # A pool whose worker died is broken for good: a fresh one per round.
            with ProcessPoolExecutor(max_workers=min(workers, len(pending)), mp_context=context) as pool:
                futures = {}
                for index in pending:
                    if forking:
                        future = pool.submit(_plan_inherited, batch, index, mode, timeout)
                    else:
                        future = pool.submit(_plan_answer, texts[index], mode, timeout)
                    futures[future] = index
                for future in as_completed(futures):
                    index = futures[future]
                    try:
                        answers[index] = future.result()
                    except BrokenProcessPool as error:  # lost with its worker: tried again
                        lost[index] = error
                    except Exception as error:  # the document's own fault (a str that is not UTF-8)
                        refused[index] = error
            pending = sorted(lost)
    finally:
        with _batches_lock:
            del _batches[batch]
    return answers, {**lost, **refused}


def _plan_on_cluster(client: Any, texts: list[Union[str, bytes]], mode: Optional[int], timeout: Optional[float],
                     retries: int) -> tuple[dict[int, tuple[int, str]], dict[int, BaseException]]:
    import distributed

    completed_on_cluster: Any = distributed.as_completed  # untyped

    batch = uuid.uuid4().hex
    answers: dict[int, tuple[int, str]] = {}
    lost: dict[int, BaseException] = {}
    pending = list(range(len(texts)))
    for attempt in range(retries + 1):
        if not pending:
            break
        lost = {}
        # The document travels inside its task, so the scheduler can run it
        # again elsewhere when a worker is lost; a scattered copy would be
        # lost with the worker that held it.
        futures = {
            client.submit(_plan_answer, texts[index], mode, timeout, pure=False,
                          key=f"insertion-plan-{batch}-{attempt}-{index}"): index
            for index in pending
        }
        for future in completed_on_cluster(list(futures)):
            index = futures[future]
            try:
                answers[index] = future.result()
            except Exception as error:  # the worker's failure, not the planner's
                lost[index] = error
            future.release()
        pending = sorted(lost)
    return answers, lost
