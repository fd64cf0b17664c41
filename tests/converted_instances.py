"""The Li & Lim benchmark instances of the project's data folder (data/li-lim), converted at test time by
`insertion-plan convert li-lim` into a temporary folder, once per test process: every file as it is, and the
small ones also with deliveries under way and previous plans (--in-progress)."""

import atexit
import concurrent.futures
import functools
import os
import shutil
import subprocess
import tempfile

SOURCE_DIR = os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
DATA = os.path.join(SOURCE_DIR, "data", "li-lim")
IN_PROGRESS = ("lc101", "lr101", "lc1_2_1")
# The ones the quick tests plan (about 100 tasks each).
SMALL = ("lc101", "lc101.inprogress", "lr101")


@functools.lru_cache(maxsize=None)
def _folder():
    folder = tempfile.mkdtemp(prefix="converted-instances-")
    atexit.register(shutil.rmtree, folder, True)
    return folder


@functools.lru_cache(maxsize=None)
def convert(variant):
    """The path of one converted document by name: "lc101", or "lc101.inprogress" for the variant with
    deliveries under way."""
    name, _, kind = variant.partition(".")
    options = ["--in-progress"] if kind == "inprogress" else []
    if kind not in ("", "inprogress"):
        raise ValueError(f"unknown variant {variant}")
    path = os.path.join(_folder(), variant + ".json")
    subprocess.run([os.environ["INSERTION_PLAN"], "convert", "li-lim", os.path.join(DATA, name + ".txt"), "-o", path,
                    *options], check=True, capture_output=True, timeout=120)
    return path


def names():
    """Every variant: each file, and the small ones with deliveries under way."""
    variants = []
    for file_name in sorted(os.listdir(DATA)):
        if file_name.endswith(".txt"):
            name = file_name[:-4]
            variants.append(name)
            if name in IN_PROGRESS:
                variants.append(name + ".inprogress")
    return variants


def converted(variants=None):
    """[(name, path)] of the converted documents, every variant unless named."""
    variants = names() if variants is None else list(variants)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(zip(variants, pool.map(convert, variants)))
