#!/usr/bin/python3
"""insertion-plan-server against the library in one process, side by side in
one run: POST /plan of lc1_4_1 driven by wrk at 8 connections, against 8
threads calling GOInsertionHeuristics; requests per second, p50 and p99; then
twice as many connections as threads, with the p99 of the accepted requests
against the unloaded p99; one request at a time through the server against
one thread in process (p50); and the 200s per second at 8 times the
admitted count of connections against those at that count, for lc1_4_1 and
for the 536-byte worked example. The goals: served/library throughput at
least 0.9, one-at-a-time p50 at most 1.15 times the in-process call, and
the 200s per second under 8x overload at least 0.9 of those at capacity.

    /usr/bin/python3 bench/server_bench.py            # 10 s per run
    /usr/bin/python3 bench/server_bench.py --quick    # 2 s per run, as CI runs it

lc1_4_1 is converted from data/li-lim by the build's insertion-plan (or
--instance names a document). Without wrk, it says so and stops. The server and the
in-process threads run on the same cores (--cores), wrk on others, all on
127.0.0.1."""

import argparse
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LC1_4_1 = os.path.join(PROJECT, "data", "li-lim", "lc1_4_1.txt")
SMALL_INSTANCE = os.path.join(PROJECT, "examples", "worked_example.json")
THROUGHPUT_GOAL = 0.9
SEQUENTIAL_P50_GOAL = 1.15
OVERLOAD_GOAL = 0.9

# Every thread of wrk times its own requests (one connection each, so a
# request's answer is the next response) and keeps the accepted ones apart.
WRK_SCRIPT = r"""
local ffi = require("ffi")
ffi.cdef[[
typedef struct { long tv_sec; long tv_nsec; } bench_timespec;
int clock_gettime(int clock, bench_timespec *out);
]]
local clock = ffi.new("bench_timespec")
local function now()
  ffi.C.clock_gettime(1, clock)
  return tonumber(clock.tv_sec) + tonumber(clock.tv_nsec) * 1e-9
end

local file = assert(io.open(os.getenv("BENCH_DOCUMENT"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/json"
local formatted = wrk.format()

accepted = {}
refused = 0
other = 0
local started = 0

function request()
  started = now()
  return formatted
end

function response(status, headers, body)
  if status == 200 then
    accepted[#accepted + 1] = now() - started
  elseif status == 503 then
    refused = refused + 1
  else
    other = other + 1
  end
end

local threads = {}
function setup(thread)
  threads[#threads + 1] = thread
end

function done(summary, latency, requests)
  local all = {}
  local refusedCount, otherCount = 0, 0
  for _, thread in ipairs(threads) do
    for _, seconds in ipairs(thread:get("accepted")) do all[#all + 1] = seconds end
    refusedCount = refusedCount + thread:get("refused")
    otherCount = otherCount + thread:get("other")
  end
  table.sort(all)
  local function quantile(q)
    if #all == 0 then return 0 end
    return all[math.max(1, math.ceil(q * #all))]
  end
  io.write(string.format("BENCH accepted=%d refused=%d other=%d p50=%.6f p99=%.6f errors=%d\n", #all,
    refusedCount, otherCount, quantile(0.5), quantile(0.99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
"""


def quantile(values, q):
    ordered = sorted(values)
    return ordered[max(0, -(-int(q * len(ordered) * 1000) // 1000) - 1)] if ordered else 0.0


def pinned(cores, command):
    return ["taskset", "-c", cores, *command] if cores and shutil.which("taskset") else command


def in_process(library_path, document, threads, seconds, cores):
    """GOInsertionHeuristics on `threads` threads of this process for `seconds`."""
    if cores and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, parse_cores(cores))
    library = ctypes.CDLL(library_path)
    library.GOInsertionHeuristics.restype = ctypes.c_void_p
    library.GOInsertionHeuristics.argtypes = [ctypes.c_char_p]
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]
    expected = []
    latencies = [[] for _ in range(threads)]
    stop = [0.0]

    def call():
        result = library.GOInsertionHeuristics(document)
        text = ctypes.string_at(result)
        libc.free(result)
        return text

    def worker(index):
        while time.monotonic() < stop[0]:
            start = time.monotonic()
            text = call()
            latencies[index].append(time.monotonic() - start)
            if text != expected[0]:
                raise AssertionError("the library answered differently")

    # The library's two log lines per call go to fd 1, like the server's.
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        expected.append(call())
        stop[0] = time.monotonic() + 0.5  # warm up
        workers = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
        [w.start() for w in workers]
        [w.join() for w in workers]
        latencies = [[] for _ in range(threads)]
        start = time.monotonic()
        cpu_start = time.process_time()
        stop[0] = start + seconds
        workers = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
        [w.start() for w in workers]
        [w.join() for w in workers]
        elapsed = time.monotonic() - start
        cpu = time.process_time() - cpu_start
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)
    every = [seconds for thread in latencies for seconds in thread]
    return {"rps": len(every) / elapsed, "p50": quantile(every, 0.5), "p99": quantile(every, 0.99),
            "count": len(every), "cpu": cpu, "elapsed": elapsed, "expected": expected[0].decode()}


def parse_cores(cores):
    chosen = set()
    for part in cores.split(","):
        low, _, high = part.partition("-")
        chosen.update(range(int(low), int(high or low) + 1))
    return chosen


class Server:
    def __init__(self, binary, arguments, cores):
        self.directory = tempfile.TemporaryDirectory()
        self.stderr_path = os.path.join(self.directory.name, "stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(pinned(cores, [binary, "--listen", "127.0.0.1:0", *arguments]),
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        deadline = time.monotonic() + 10
        self.port = None
        while self.port is None and time.monotonic() < deadline:
            with open(self.stderr_path) as stderr:
                for line in stderr:
                    if '"listening"' in line:
                        self.port = int(json.loads(line)["address"].rsplit(":", 1)[1])
            time.sleep(0.02)
        if self.port is None:
            self.stop()
            raise SystemExit("the server did not start")

    def cpu_seconds(self):
        """The CPU time of every thread of the server so far, user and system."""
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        self.directory.cleanup()


def run_wrk(port, document_path, connections, seconds, cores, wrk_threads=None):
    """wrk at `connections`; with fewer `wrk_threads` than connections the
    counts hold but the latencies do not (a thread times one request at a time)."""
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as script:
        script.write(WRK_SCRIPT)
    try:
        command = pinned(cores, ["wrk", "-t", str(wrk_threads or connections), "-c", str(connections),
                                 "-d", "%ds" % seconds,
                                 "--timeout", "30s", "-s", script.name, "http://127.0.0.1:%d/plan" % port])
        done = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60,
                              env=dict(os.environ, BENCH_DOCUMENT=document_path))
    finally:
        os.unlink(script.name)
    found = re.search(r"BENCH accepted=(\d+) refused=(\d+) other=(\d+) p50=([\d.]+) p99=([\d.]+) errors=(\d+)",
                      done.stdout)
    rate = re.search(r"Requests/sec:\s+([\d.]+)", done.stdout)
    if not found or not rate:
        raise SystemExit("wrk gave no figures:\n" + done.stdout + done.stderr)
    accepted, refused, other, p50, p99, errors = found.groups()
    return {"rps": float(rate.group(1)), "accepted": int(accepted), "refused": int(refused), "other": int(other),
            "p50": float(p50), "p99": float(p99), "errors": int(errors), "seconds": seconds}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(PROJECT, "build"))
    parser.add_argument("--instance", help="the instance document (default: lc1_4_1 converted)")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--quick", action="store_true", help="2 s per run, one round")
    parser.add_argument("--rounds", type=int, default=3, help="turns of every run; medians are shown")
    parser.add_argument("--threads", type=int, default=8, help="server threads, library threads, connections")
    parser.add_argument("--cores", default="0-7", help="cores of the server and of the library's threads")
    parser.add_argument("--wrk-cores", default="8-11", help="cores of wrk")
    options = parser.parse_args()
    seconds = 2 if options.quick else options.seconds
    if options.quick:
        options.rounds = 1

    converted = tempfile.TemporaryDirectory(prefix="server_bench.")  # removed when main returns
    if options.instance is None:
        options.instance = os.path.join(converted.name, "lc1_4_1.json")
        subprocess.run([os.path.join(options.build, "insertion-plan"), "convert", "li-lim", LC1_4_1,
                        "-o", options.instance], check=True)
    if not shutil.which("wrk"):
        print("server_bench: skipped, wrk is not installed")
        return 0
    available = os.sched_getaffinity(0)
    if not parse_cores(options.cores) | parse_cores(options.wrk_cores) <= available:
        options.cores = options.wrk_cores = ""  # not that many cores here: unpinned
    library = os.path.join(options.build, "libinsertion_heuristics.so")
    binary = os.path.join(options.build, "insertion-plan-server")
    with open(options.instance, "rb") as file:
        document = file.read()
    threads = options.threads

    # The machine is shared: the library and the server take turns, and each
    # figure is the median of its rounds. The library runs in a process of
    # its own, so that pinning it does not pin wrk.
    def library_round():
        done = subprocess.run([sys.executable, __file__, "--library-run", library, options.instance, str(threads),
                               str(seconds), options.cores], capture_output=True, text=True, check=True)
        return json.loads(done.stdout)

    def library_sequential_round():
        done = subprocess.run([sys.executable, __file__, "--library-run", library, options.instance, "1",
                               str(seconds), options.cores], capture_output=True, text=True, check=True)
        return json.loads(done.stdout)

    def server_round(queue, connections, instance=options.instance, wrk_threads=None):
        server = Server(binary, ["--threads", str(threads), "--queue", str(queue)], options.cores)
        try:
            run_wrk(server.port, instance, min(threads, connections), 1, options.wrk_cores)  # warm up
            cpu_start = server.cpu_seconds()
            run = run_wrk(server.port, instance, connections, seconds, options.wrk_cores, wrk_threads)
            return dict(run, cpu=server.cpu_seconds() - cpu_start)
        finally:
            server.stop()

    # Capacity is what the server admits, --threads plus --queue; 8x that
    # many connections post without pause, and the 503s must not cost the 200s.
    capacity = 2 * threads
    rounds = {"direct": [], "served": [], "overloaded": [], "unqueued": [], "direct1": [], "served1": [],
              "large at capacity": [], "large at 8x": [], "small at capacity": [], "small at 8x": []}
    for _ in range(options.rounds):
        rounds["direct"].append(library_round())
        rounds["served"].append(server_round(threads, threads))
        rounds["overloaded"].append(server_round(threads, 2 * threads))
        rounds["unqueued"].append(server_round(0, 2 * threads))
        rounds["direct1"].append(library_sequential_round())
        rounds["served1"].append(server_round(threads, 1))
        for size, instance in (("large", options.instance), ("small", SMALL_INSTANCE)):
            rounds[size + " at capacity"].append(server_round(threads, capacity, instance, threads))
            rounds[size + " at 8x"].append(server_round(threads, 8 * capacity, instance, threads))

    def median_run(runs, key):
        return sorted(runs, key=lambda run: run[key])[len(runs) // 2]

    direct = median_run(rounds["direct"], "rps")
    served = median_run(rounds["served"], "rps")
    overloaded = median_run(rounds["overloaded"], "p99")
    unqueued = median_run(rounds["unqueued"], "p99")
    ratios = sorted(s["rps"] / d["rps"] for s, d in zip(rounds["served"], rounds["direct"]))

    served_runs = [run for key, runs in rounds.items() if not key.startswith("direct") for run in runs]
    for run in served_runs:
        if run["other"] or run["errors"]:
            print("server_bench: %d answers other than 200 and 503, %d socket errors" % (run["other"], run["errors"]))
            return 1
    if any(run["refused"] for run in rounds["served"]):
        print("server_bench: requests refused at %d connections" % threads)
        return 1

    ms = 1000.0
    print("POST /plan of %s (%d bytes), %d s per run, median of %d rounds; server --threads %d; "
          "cores: server and library %s, wrk %s\n" % (os.path.basename(options.instance), len(document), seconds,
                                                       options.rounds, threads, options.cores or "any",
                                                       options.wrk_cores or "any"))
    print("| run | requests/s | vs library | p50 ms | p99 ms | p99 vs unloaded | accepted | refused |")
    print("|---|---|---|---|---|---|---|---|")
    rows = [
        ("library, %d threads in one process" % threads, direct["rps"], direct["p50"], direct["p99"], direct["count"], 0),
        ("server, %d connections" % threads, served["rps"], served["p50"], served["p99"], served["accepted"], 0),
        ("server, %d connections (2x), --queue %d" % (2 * threads, threads), overloaded["accepted"] / seconds,
         overloaded["p50"], overloaded["p99"], overloaded["accepted"], overloaded["refused"]),
        ("server, %d connections (2x), --queue 0" % (2 * threads), unqueued["accepted"] / seconds,
         unqueued["p50"], unqueued["p99"], unqueued["accepted"], unqueued["refused"]),
    ]
    for name, rps, p50, p99, accepted, refused in rows:
        print("| %s | %.1f | %.2fx | %.2f | %.2f | %s | %d | %d |" % (
            name, rps, rps / direct["rps"], p50 * ms, p99 * ms,
            "%.2fx" % (p99 / served["p99"]) if name.startswith("server") else "", accepted, refused))
    print("\nserver/library throughput by round: " + ", ".join("%.2fx" % ratio for ratio in ratios))
    print("(the overloaded runs count and time the accepted requests only)")
    # Served/library throughput is the CPU ratio times the ratio of the cores
    # kept busy: where the server cannot keep up, this says which it lacks.
    cores = len(parse_cores(options.cores)) if options.cores else os.cpu_count()
    for name, run, count, elapsed in (("library", direct, direct["count"], direct["elapsed"]),
                                      ("server", served, served["accepted"], seconds)):
        print("%s at %d %s: %.2f ms of CPU per request, %.0f%% of %d cores busy" % (
            name, threads, "threads" if name == "library" else "connections", run["cpu"] / count * ms,
            100.0 * run["cpu"] / (elapsed * cores), cores))

    p50_ratios = sorted(s["p50"] / d["p50"] for s, d in zip(rounds["served1"], rounds["direct1"]))
    sequential = median_run(rounds["served1"], "p50")
    direct1 = median_run(rounds["direct1"], "p50")
    print("\none request at a time: library p50 %.2f ms, server p50 %.2f ms; server/library p50 by round: %s" % (
        direct1["p50"] * ms, sequential["p50"] * ms, ", ".join("%.2fx" % ratio for ratio in p50_ratios)))
    overload_ratios = {}
    for size in ("large", "small"):
        pairs = zip(rounds[size + " at capacity"], rounds[size + " at 8x"])
        overload_ratios[size] = sorted(over["accepted"] / at["accepted"] for at, over in pairs if at["accepted"])
        at = median_run(rounds[size + " at capacity"], "accepted")
        over = median_run(rounds[size + " at 8x"], "accepted")
        print("%s body: 200s per second at %d connections (capacity) %.1f, at %d (8x) %.1f with %.0f 503s per "
              "second; 8x/capacity by round: %s" % (
                  "lc1_4_1" if size == "large" else "536-byte", capacity, at["accepted"] / seconds, 8 * capacity,
                  over["accepted"] / seconds, over["refused"] / seconds,
                  ", ".join("%.2fx" % ratio for ratio in overload_ratios[size])))

    def verdict(name, value, goal, at_least):
        met = value >= goal if at_least else value <= goal
        print("goal %s: %.2fx (%s %.2fx) %s" % (name, value, "at least" if at_least else "at most", goal,
                                               "met" if met else "MISSED"))

    print()
    verdict("server/library throughput at %d connections" % threads, ratios[len(ratios) // 2], THROUGHPUT_GOAL,
            True)
    verdict("one-at-a-time p50 server/library", p50_ratios[len(p50_ratios) // 2], SEQUENTIAL_P50_GOAL, False)
    for size, values in overload_ratios.items():
        if values:
            verdict("200s per second 8x/capacity, %s body" % size, values[len(values) // 2], OVERLOAD_GOAL, True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--library-run":
        library, instance, threads, seconds, cores = sys.argv[2:7]
        with open(instance, "rb") as file:
            result = in_process(library, file.read(), int(threads), int(seconds), cores)
        print(json.dumps(result))
        sys.exit(0)
    sys.exit(main())
