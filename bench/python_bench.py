#!/usr/bin/python3
"""The Python package's benchmark, side by side in one run:

- plan on lc1_4_1 and lr1_10_1 through the package against the direct C
  call from a C++ program (build/bench/c_call_timing) and, in this process,
  through ctypes; all pinned to one core, interleaved rounds, median and
  fastest call; the document passes as bytes;
- Instance -> document for lr1_10_1 (its matrix a 1055 x 1055 float64
  array), MB/s, beside Python's json.dumps of the same members;
- plan_many over 64 copies of lc1_4_1 on 8 threads against 1, and in 8
  processes against 1, beside 8 plain threads calling plan against 1;
- plan_many on a Dask LocalCluster of 8 worker processes against one of 1
  worker, 256 copies of lc1_4_1, as texts (scattered) and as paths (read by
  the workers).

The batch rows plan each document on one core (INSERTION_HEURISTICS_THREADS=1,
also in the Dask workers): the batch is the parallelism, so that one worker
means one core. Each ratio is the median of interleaved rounds, with the
lowest and highest round in brackets; the load average is printed before
and after.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--build build] [--data DIR] [--rounds 7] [--no-dask]

The benchmark instances are converted from the Li & Lim files in DIR
(default: the project's data/li-lim) by the build's insertion-plan."""

import argparse
import contextlib
import ctypes
import ctypes.util
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy

import insertion_heuristics as ih

PROJECT = Path(__file__).resolve().parents[1]


@contextlib.contextmanager
def standard_output_silenced():
    """fd 1 to /dev/null, where the C program sends its log lines too."""
    sys.stdout.flush()
    saved = os.dup(1)
    sink = os.open(os.devnull, os.O_WRONLY)
    os.dup2(sink, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(sink)


def convert(build, data, name, folder):
    out = folder / f"{name}.json"
    subprocess.run([str(build / "insertion-plan"), "convert", "li-lim", str(data / f"{name}.txt"), "-o", str(out)],
                   check=True, capture_output=True)
    return out


class CFunction:
    """GOInsertionHeuristics called from this process through ctypes: what
    the package's cost is without the separate program's process."""

    def __init__(self, path):
        self._plan = ctypes.CDLL(str(path)).GOInsertionHeuristics
        self._plan.argtypes = [ctypes.c_char_p]
        self._plan.restype = ctypes.c_void_p
        self._free = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6").free
        self._free.argtypes = [ctypes.c_void_p]

    def __call__(self, document):
        self._free(self._plan(document))


def call_seconds(function, document, calls):
    seconds = []
    with standard_output_silenced():
        for _ in range(calls):
            start = time.perf_counter()
            function(document)
            seconds.append(time.perf_counter() - start)
    return seconds


def c_call_seconds(program, library, path, calls):
    done = subprocess.run([str(program), str(library), str(path), str(calls)], capture_output=True, text=True,
                          check=True)
    return [float(line) for line in done.stderr.split()]


def plan_against_c(program, library, path, rounds, calls):
    """Seconds per call, median and fastest over interleaved rounds: the
    package, the C function through ctypes here, the C++ program."""
    document = path.read_bytes()
    c_function = CFunction(library)
    times = {"package": [], "ctypes": [], "program": []}
    for _ in range(rounds):
        times["program"] += c_call_seconds(program, library, path, calls)
        times["ctypes"] += call_seconds(c_function, document, calls)
        times["package"] += call_seconds(lambda text: ih.plan(text, log="stdout"), document, calls)
    return {name: (statistics.median(seconds), min(seconds)) for name, seconds in times.items()}


def best_of(repeats, function):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def ratio_text(ones, manys):
    """Median of the rounds' ratios, with the lowest and the highest."""
    ratios = sorted(one / many for one, many in zip(ones, manys))
    return f"{statistics.median(ratios):.2f}x ({ratios[0]:.2f}-{ratios[-1]:.2f})"


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def load_text():
    return "load average " + " ".join(f"{load:.2f}" for load in os.getloadavg())


def compare(runs, rounds):
    """{name: [seconds per round]} of runs timed in interleaved rounds, after one warm-up round."""
    for function in runs.values():
        function()
    seconds = {name: [] for name in runs}
    for _ in range(rounds):
        for name, function in runs.items():
            seconds[name].append(timed(function))
    return seconds


def print_batch_table(title, seconds, pairs, rounds):
    print()
    print(f"{title}, {rounds} interleaved rounds; median seconds, the median of the rounds' ratios")
    print("| run | 1 s | 8 s | speed-up (lowest-highest) |")
    print("|---|---|---|---|")
    for label, one, many in pairs:
        print(f"| {label} | {statistics.median(seconds[one]):.3f} | {statistics.median(seconds[many]):.3f} | "
              f"{ratio_text(seconds[one], seconds[many])} |")


def local_batches(copies, rounds):
    def threads(count):
        with ThreadPoolExecutor(count) as pool:
            list(pool.map(lambda text: ih.plan(text, log="off"), copies))

    def with_planning_pool(count):
        # The core reads the setting at each call: without it a call also
        # takes the pool's idle cores, so one thread is more than one core.
        del os.environ["INSERTION_HEURISTICS_THREADS"]
        try:
            ih.plan_many(copies, max_workers=count, log="off")
        finally:
            os.environ["INSERTION_HEURISTICS_THREADS"] = "1"

    runs = {
        "threads 1": lambda: ih.plan_many(copies, max_workers=1, log="off"),
        "threads 8": lambda: ih.plan_many(copies, max_workers=8, log="off"),
        "pool 1": lambda: with_planning_pool(1),
        "pool 8": lambda: with_planning_pool(8),
        "processes 1": lambda: ih.plan_many(copies, executor="processes", max_workers=1, log="off"),
        "processes 8": lambda: ih.plan_many(copies, executor="processes", max_workers=8, log="off"),
        "plain 1": lambda: threads(1),
        "plain 8": lambda: threads(8),
    }
    seconds = compare(runs, rounds)
    print_batch_table(f"{len(copies)} copies of lc1_4_1 on this machine, pools started inside the timing", seconds,
                      [("plan_many, threads (the default)", "threads 1", "threads 8"),
                       ("plan_many, threads, each call with the planning pool", "pool 1", "pool 8"),
                       ("plan_many, processes", "processes 1", "processes 8"),
                       ("plain threads calling plan", "plain 1", "plain 8")], rounds)


def dask_batches(path, copies, rounds):
    import distributed

    def cluster(workers):
        made = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                        scheduler_port=0, dashboard_address="127.0.0.1:0",
                                        worker_dashboard_address="127.0.0.1:0", silence_logs=40)
        client = distributed.Client(made)
        client.wait_for_workers(workers, timeout=120)
        return made, client

    texts = [path.read_bytes()] * copies
    paths = [path] * copies
    clusters = {workers: cluster(workers) for workers in (1, 8)}
    try:
        runs = {f"{kind} {workers}": (lambda batch=batch, client=client: ih.plan_many(batch, client=client, log="off"))
                for kind, batch in (("texts", texts), ("paths", paths))
                for workers, (_, client) in clusters.items()}
        seconds = compare(runs, rounds)
    finally:
        for made, client in clusters.values():
            client.close()
            made.close()
    print_batch_table(f"{copies} copies of lc1_4_1 on a Dask LocalCluster of 1 and of 8 worker processes "
                      "(one thread each)", seconds,
                      [("plan_many, texts scattered", "texts 1", "texts 8"),
                       ("plan_many, paths read by the workers", "paths 1", "paths 8")], rounds)


def batches(path, rounds, with_dask):
    # Set before any pool or cluster starts, so that their workers see it too.
    os.environ["INSERTION_HEURISTICS_THREADS"] = "1"
    print()
    print(f"batches, each document on one core; before: {load_text()}")
    local_batches([path.read_bytes()] * 64, rounds)
    if with_dask:
        try:
            import distributed  # noqa: F401
        except ImportError:
            print("(no Dask: python3-distributed is not installed)")
        else:
            dask_batches(path, 256, rounds)
    print(f"after: {load_text()}")
    del os.environ["INSERTION_HEURISTICS_THREADS"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=PROJECT / "build")
    parser.add_argument("--data", type=Path, default=PROJECT / "data" / "li-lim")
    parser.add_argument("--core", type=int, default=2, help="the core the single-thread comparisons run on")
    parser.add_argument("--rounds", type=int, default=7, help="interleaved rounds of each batch comparison")
    parser.add_argument("--no-dask", dest="dask", action="store_false", help="leave out the Dask comparison")
    arguments = parser.parse_args()
    program = arguments.build / "bench" / "c_call_timing"
    library = arguments.build / "libinsertion_heuristics.so"
    all_cores = os.sched_getaffinity(0)

    with tempfile.TemporaryDirectory() as folder:
        lc1_4_1 = convert(arguments.build, arguments.data, "lc1_4_1", Path(folder))
        lr1_10_1 = convert(arguments.build, arguments.data, "lr1_10_1", Path(folder))

        print(f"insertion_heuristics {ih.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores")
        print()
        print("plan through the package against the direct C call from a C++ program and, in this")
        print("process, through ctypes (pinned to one core, interleaved rounds; median, fastest in brackets)")
        print("| instance | C++ program s | ctypes s | package s | package / program | package / ctypes |")
        print("|---|---|---|---|---|---|")
        os.sched_setaffinity(0, {arguments.core})  # the C program inherits it
        for path, rounds, calls in ((lc1_4_1, 20, 15), (lr1_10_1, 20, 3)):
            times = plan_against_c(program, library, path, rounds, calls)
            (package, package_fastest), (program_median, program_fastest), (ctypes_median, ctypes_fastest) = (
                times["package"], times["program"], times["ctypes"])
            print(f"| {path.stem} | {program_median:.5f} ({program_fastest:.5f}) | {ctypes_median:.5f} "
                  f"({ctypes_fastest:.5f}) | {package:.5f} ({package_fastest:.5f}) | {package / program_median:.3f}x "
                  f"({package_fastest / program_fastest:.3f}x) | {package / ctypes_median:.3f}x "
                  f"({package_fastest / ctypes_fastest:.3f}x) |")

        # Before the large instance is read: the forked workers copy a small parent.
        os.sched_setaffinity(0, all_cores)
        batches(lc1_4_1, arguments.rounds, arguments.dask)

        # The arrays' writer on one core and on all (it writes a large
        # matrix in bands on up to 8 threads); Python's json on one core.
        instance = ih.Instance.from_document(lr1_10_1.read_bytes())
        members = json.loads(lr1_10_1.read_bytes())
        instance.car_duration_matrix = numpy.array(instance.car_duration_matrix, dtype=numpy.float64)
        size = len(instance.to_document())
        os.sched_setaffinity(0, {arguments.core})
        one_core = best_of(5, instance.to_document)
        dumps = best_of(3, lambda: json.dumps(members, separators=(",", ":")).encode())
        os.sched_setaffinity(0, all_cores)
        cores = best_of(5, instance.to_document)
        print()
        print("Instance -> document, lr1_10_1 (1055 x 1055 float64 array), best of 5")
        print("| writer | MB | s | MB/s |")
        print("|---|---|---|---|")
        print(f"| Instance.to_document, all cores | {size / 1e6:.1f} | {cores:.4f} | {size / 1e6 / cores:.0f} |")
        print(f"| Instance.to_document, one core | {size / 1e6:.1f} | {one_core:.4f} | {size / 1e6 / one_core:.0f} |")
        print(f"| json.dumps of the same members (lists), one core | {size / 1e6:.1f} | {dumps:.4f} | "
              f"{size / 1e6 / dumps:.0f} |")


if __name__ == "__main__":
    main()
