"""Fixtures of the Python package's tests: the C function, and the documents
by name: the examples, and the benchmark instances converted at test time
(those skip without ../shared)."""

import concurrent.futures
import subprocess

import pytest

from package_support import CONVERSIONS, EXAMPLES, LIBRARY, PDPTW_DATA, CFunction


@pytest.fixture(scope="session")
def c_function():
    if not LIBRARY.exists():
        pytest.fail(f"the shared library is not built: {LIBRARY}")
    return CFunction(LIBRARY)


@pytest.fixture(scope="session")
def converted(tmp_path_factory):
    """{name: path} of the converted benchmark instances, or None without the data."""
    converter = PDPTW_DATA / "lilim_to_instance.py"
    if not converter.exists():
        return None
    folder = tmp_path_factory.mktemp("pdptw")

    def convert(conversion):
        name, options = conversion
        raw = PDPTW_DATA / "raw" / (name.split(".")[0] + ".txt")
        out = folder / f"{name}.json"
        subprocess.run(["/usr/bin/python3", str(converter), str(raw), "-o", str(out), *options], check=True,
                       capture_output=True, timeout=300)
        return name, out

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        return dict(pool.map(convert, CONVERSIONS))


@pytest.fixture(scope="session")
def document_path(converted):
    """The path of a document by its name (see package_support.DOCUMENT_NAMES)."""
    examples = {path.name: path for path in EXAMPLES}

    def path_of(name):
        if name in examples:
            return examples[name]
        if converted is None:
            pytest.skip(f"no benchmark data at {PDPTW_DATA}")
        return converted[name.removesuffix(".json")]

    return path_of
