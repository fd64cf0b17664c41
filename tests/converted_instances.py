"""The Li & Lim benchmark instances beside the project (../shared/data/pdptw), converted at test time by the
data's own script into a temporary folder, once per test process: every raw file as it is, and the small ones
also with deliveries under way and previous plans. Empty when the data is absent."""

import atexit
import concurrent.futures
import functools
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
DATA = os.path.join(SOURCE_DIR, "..", "shared", "data", "pdptw")
SCRIPT = os.path.join(DATA, "lilim_to_instance.py")
IN_PROGRESS = ("lc101", "lr101", "lc1_2_1")


def available():
    return os.path.exists(SCRIPT)


@functools.lru_cache(maxsize=None)
def converted():
    """[(name, path)] of the converted documents."""
    if not available():
        return []
    folder = tempfile.mkdtemp(prefix="converted-instances-")
    atexit.register(shutil.rmtree, folder, True)
    raw = os.path.join(DATA, "raw")
    jobs = []
    for file_name in sorted(os.listdir(raw)):
        if not file_name.endswith(".txt"):
            continue
        name = file_name[:-4]
        jobs.append((name, os.path.join(raw, file_name), []))
        if name in IN_PROGRESS:
            jobs.append((name + ".inprogress", os.path.join(raw, file_name), ["--in-progress"]))

    def convert(job):
        variant, source, options = job
        path = os.path.join(folder, variant + ".json")
        subprocess.run([sys.executable, SCRIPT, source, "-o", path, *options], check=True, capture_output=True,
                       timeout=300)
        return variant, path

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(convert, jobs))
