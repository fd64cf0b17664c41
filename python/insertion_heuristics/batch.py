"""plan_many: many documents planned on threads, in processes, or across a
Dask cluster."""

from __future__ import annotations

import itertools
import multiprocessing
import os
import threading
import uuid
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor, as_completed
from concurrent.futures.process import BrokenProcessPool
from pathlib import Path
from typing import Any, Iterable, Literal, Optional, Sequence, Union, overload

from . import _native
from .errors import BatchError, PlanningError
from .planning import ERRORS, Document, LogTarget, document_text, hand_over, log_target
from .results import Solution

__all__ = ["plan_many", "Executor"]

Executor = Literal["threads", "processes"]
"""Where plan_many plans without a Dask client: on threads of this process
(the core releases the GIL, so they plan in parallel) or in a pool of
processes, which isolates the caller from a worker that dies."""

# (kind, text, log lines) of one call, as the extension answers it.
_Answer = tuple[int, str, list[str]]
# What a batch job reads: a document's text, or a path the worker reads.
_Job = Union[str, bytes, Path]


@overload
def plan_many(documents: Iterable[Document], *, client: Any = ..., executor: Executor = ...,
              max_workers: Optional[int] = ..., log: LogTarget = ..., timeout: Optional[float] = ...,
              retries: int = ..., return_errors: Literal[False] = ...) -> list[Solution]: ...


@overload
def plan_many(documents: Iterable[Document], *, client: Any = ..., executor: Executor = ...,
              max_workers: Optional[int] = ..., log: LogTarget = ..., timeout: Optional[float] = ...,
              retries: int = ..., return_errors: Literal[True]) -> list[Union[Solution, PlanningError]]: ...


@overload
def plan_many(documents: Iterable[Document], *, client: Any = ..., executor: Executor = ...,
              max_workers: Optional[int] = ..., log: LogTarget = ..., timeout: Optional[float] = ...,
              retries: int = ..., return_errors: bool) -> Union[list[Solution],
                                                                list[Union[Solution, PlanningError]]]: ...


def plan_many(documents: Iterable[Document], *, client: Any = None, executor: Executor = "threads",
              max_workers: Optional[int] = None, log: LogTarget = None, timeout: Optional[float] = None,
              retries: int = 2, return_errors: bool = False) -> Union[list[Solution],
                                                                      list[Union[Solution, PlanningError]]]:
    """Plans every document and returns the solutions in input order.

    Without `client` the documents are planned on `max_workers` threads of
    this process (default: one per core this process may run on), or with
    ``executor="processes"`` in a pool of as many processes, each planning
    on its share of the cores (INSERTION_HEURISTICS_THREADS, unless the
    environment sets it). With a dask.distributed Client the documents are
    planned in tasks of a few documents each on its cluster, whose workers
    need this package installed; the documents travel as data, never inside
    the task graph: a path (os.PathLike) is read by the worker, a text is
    scattered to the cluster once (copies of one text share one scattered
    copy). `max_workers` is then unused. A worker that plans one document at
    a time plans fastest with INSERTION_HEURISTICS_THREADS=1 in its
    environment.

    A worker process that dies takes no document with it: its documents (and
    on Dask the scattered texts it held) are sent again, up to `retries`
    more times. A document that still has no result, or whose answer is an
    error text, makes plan_many raise BatchError naming each such document,
    with every result at hand in its `results`; with `return_errors` the
    PlanningError stands in the list in the solution's place instead.

    :param documents: the instance documents (see :data:`Document`)
    :param client: a dask.distributed Client, or None to plan locally
    :param executor: "threads" or "processes", without a client
    :param max_workers: the threads or processes, without a client
    :param log: where each call's log lines go (see :data:`LogTarget`);
        lines collected on workers (the default, "logging", and a callable)
        are handed over in this process, document by document in input order
    :param timeout: each call's deadline in seconds
    :param retries: how many more times a document lost with its worker is
        sent again
    :param return_errors: put each document's PlanningError in the list
        instead of raising BatchError
    :returns: a Solution per document, in input order (or its
        PlanningError, with `return_errors`)
    :raises BatchError: a document without a solution, unless
        `return_errors` and it has an error text
    :raises ValueError: an unknown `executor` or a `max_workers` below 1"""
    mode, receiver = log_target(log)
    paths_travel = client is not None
    jobs: list[_Job] = [Path(document).absolute() if paths_travel and isinstance(document, os.PathLike)
                        else document_text(document) for document in documents]
    if client is not None:
        answers, lost = _plan_on_cluster(client, jobs, mode, timeout, retries)
    elif executor == "threads":
        answers, lost = _plan_on_threads(jobs, mode, timeout, max_workers)
    elif executor == "processes":
        answers, lost = _plan_in_processes(jobs, mode, timeout, max_workers, retries)
    else:
        raise ValueError(f"executor must be 'threads' or 'processes', not {executor!r}")

    results: list[Any] = [None] * len(jobs)
    failures: dict[int, BaseException] = dict(lost)
    for index in sorted(answers):
        kind, text, lines = answers[index]
        hand_over(lines, receiver)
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


def _plan_job(job: _Job, mode: int, timeout: Optional[float]) -> _Answer:
    """One document on a worker. Error texts are answers, not exceptions,
    so that a task fails only when its worker does."""
    text = job.read_bytes() if isinstance(job, Path) else job
    return _native.plan(text, mode, timeout)


def _worker_count(max_workers: Optional[int], jobs: int) -> int:
    workers = max_workers if max_workers is not None else len(os.sched_getaffinity(0))
    if workers < 1:
        raise ValueError("max_workers must be at least 1")
    return max(1, min(workers, jobs))


def _plan_on_threads(jobs: list[_Job], mode: int, timeout: Optional[float],
                     max_workers: Optional[int]) -> tuple[dict[int, _Answer], dict[int, BaseException]]:
    answers: dict[int, _Answer] = {}
    refused: dict[int, BaseException] = {}
    with ThreadPoolExecutor(max_workers=_worker_count(max_workers, len(jobs))) as pool:
        futures = {pool.submit(_plan_job, job, mode, timeout): index for index, job in enumerate(jobs)}
        for future in as_completed(futures):
            index = futures[future]
            try:
                answers[index] = future.result()
            except Exception as error:  # the document's own fault (a str that is not UTF-8)
                refused[index] = error
    return answers, refused


# Batches being planned by local pools, by batch number. A forked worker
# inherits them, so a document reaches it as its index alone instead of
# being pickled through a pipe.
_batches: dict[int, Sequence[_Job]] = {}
_batch_numbers = itertools.count()
_batches_lock = threading.Lock()


def _plan_inherited(batch: int, index: int, mode: int, timeout: Optional[float]) -> _Answer:
    return _plan_job(_batches[batch][index], mode, timeout)


_THREADS_VARIABLE = "INSERTION_HEURISTICS_THREADS"


def _share_the_cores(threads: int) -> None:
    """In a pool's worker: each call plans on its share of the cores. A
    forked worker's planning pool knows nothing of its siblings', so
    without a share each would take every core. A setting of the caller's
    own stands."""
    os.environ.setdefault(_THREADS_VARIABLE, str(threads))


def _plan_in_processes(jobs: list[_Job], mode: int, timeout: Optional[float], max_workers: Optional[int],
                       retries: int) -> tuple[dict[int, _Answer], dict[int, BaseException]]:
    workers = _worker_count(max_workers, len(jobs))
    forking = "fork" in multiprocessing.get_all_start_methods()
    context = multiprocessing.get_context("fork") if forking else None
    with _batches_lock:
        batch = next(_batch_numbers)
        _batches[batch] = jobs
    answers: dict[int, _Answer] = {}
    lost: dict[int, BaseException] = {}
    refused: dict[int, BaseException] = {}
    try:
        pending = list(range(len(jobs)))
        for _ in range(retries + 1):
            if not pending:
                break
            lost = {}
            # A pool whose worker died is broken for good: a fresh one per round.
            count = min(workers, len(pending))
            share = max(1, len(os.sched_getaffinity(0)) // count)
            with ProcessPoolExecutor(max_workers=count, mp_context=context, initializer=_share_the_cores,
                                     initargs=(share,)) as pool:
                futures = {}
                for index in pending:
                    if forking:
                        future = pool.submit(_plan_inherited, batch, index, mode, timeout)
                    else:
                        future = pool.submit(_plan_job, jobs[index], mode, timeout)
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


def _plan_jobs(jobs: list[_Job], mode: int, timeout: Optional[float]) -> list[_Answer]:
    return [_plan_job(job, mode, timeout) for job in jobs]


# Documents per cluster task: enough that the scheduler's cost per task
# (about a millisecond) is small beside the planning, few enough that every
# worker gets several tasks and a lost worker costs little to redo.
_MAX_TASK_DOCUMENTS = 8
_TASKS_PER_WORKER = 4


def _task_groups(pending: list[int], workers: int) -> list[list[int]]:
    size = max(1, min(_MAX_TASK_DOCUMENTS, len(pending) // (_TASKS_PER_WORKER * max(1, workers))))
    return [pending[start:start + size] for start in range(0, len(pending), size)]


def _plan_on_cluster(client: Any, jobs: list[_Job], mode: int, timeout: Optional[float],
                     retries: int) -> tuple[dict[int, _Answer], dict[int, BaseException]]:
    import distributed

    completed_on_cluster: Any = distributed.as_completed  # untyped

    batch = uuid.uuid4().hex
    answers: dict[int, _Answer] = {}
    lost: dict[int, BaseException] = {}
    pending = list(range(len(jobs)))
    for attempt in range(retries + 1):
        if not pending:
            break
        lost = {}
        # Texts go out as data, once per round: a scattered text lives on one
        # worker, so a round after a worker was lost scatters again what it
        # still needs. Equal texts travel once. Keys of their own each round
        # (hash=False): a key the cluster is still forgetting from an earlier
        # batch would cancel the new one.
        texts = list(dict.fromkeys(job for job in (jobs[index] for index in pending) if not isinstance(job, Path)))
        scattered: dict[_Job, Any] = dict(zip(texts, client.scatter(texts, hash=False))) if texts else {}
        groups = _task_groups(pending, sum(client.nthreads().values()))
        # One message for the round's tasks, each holding its texts' keys or its paths.
        submitted = client.map(_plan_jobs, [[scattered.get(jobs[index], jobs[index]) for index in group]
                                            for group in groups],
                               mode=mode, timeout=timeout, pure=False,
                               key=[f"insertion-plan-{batch}-{attempt}-{group[0]}" for group in groups])
        futures = dict(zip(submitted, groups))
        for future in completed_on_cluster(list(futures)):
            group = futures[future]
            try:
                answers.update(zip(group, future.result()))
            except Exception as error:  # the worker's failure, not the planner's
                lost.update((index, error) for index in group)
            future.release()
        scattered.clear()  # the cluster forgets the texts with their last future
        pending = sorted(lost)
    return answers, lost
