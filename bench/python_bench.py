#!/usr/bin/python3
"""The Python package's benchmark, side by side in one run:

- plan on lc1_4_1 and lr1_10_1 through the package against the direct C
  call from a C++ program (build/bench/c_call_timing) and, in this process,
  through ctypes; all pinned to one core, interleaved rounds, median and
  fastest call; the document passes as bytes;
- Instance -> document for lr1_10_1 (its matrix a 1055 x 1055 float64
  array), MB/s, beside Python's json.dumps of the same members;
- plan_many over 64 copies of lc1_4_1 on 8 local workers against 1;
- 8 threads planning lc1_4_1 against 1 thread.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--build build] [--data DIR]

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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=PROJECT / "build")
    parser.add_argument("--data", type=Path, default=PROJECT / "data" / "li-lim")
    parser.add_argument("--core", type=int, default=2, help="the core the single-thread comparisons run on")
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
        document = lc1_4_1.read_bytes()
        copies = [document] * 64
        with standard_output_silenced():
            one = best_of(3, lambda: ih.plan_many(copies, max_workers=1))
            eight = best_of(3, lambda: ih.plan_many(copies, max_workers=8))

            def threads(count):
                with ThreadPoolExecutor(count) as pool:
                    list(pool.map(lambda text: ih.plan(text, log="stdout"), copies))

            one_thread = best_of(3, lambda: threads(1))
            eight_threads = best_of(3, lambda: threads(8))
        print()
        print("64 copies of lc1_4_1, best of 3 (pools and threads started inside the timing)")
        print("| run | 1 s | 8 s | speed-up |")
        print("|---|---|---|---|")
        print(f"| plan_many, local processes | {one:.3f} | {eight:.3f} | {one / eight:.2f}x |")
        print(f"| plan in threads | {one_thread:.3f} | {eight_threads:.3f} | {one_thread / eight_threads:.2f}x |")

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
