"""Fixtures of the Python package's tests: the C function, and the documents
by name: the examples, and the benchmark instances converted at test time
by the tool's convert li-lim from the project's data folder."""

import concurrent.futures

import pytest

from package_support import CONVERSIONS, EXAMPLES, LI_LIM_DATA, LIBRARY, CFunction, run_tool


@pytest.fixture(scope="session")
def c_function():
    if not LIBRARY.exists():
        pytest.fail(f"the shared library is not built: {LIBRARY}")
    return CFunction(LIBRARY)


@pytest.fixture(scope="session")
def converted(tmp_path_factory):
    """{name: path} of the converted benchmark instances."""
    folder = tmp_path_factory.mktemp("li-lim")

    def convert(conversion):
        name, options = conversion
        out = folder / f"{name}.json"
        done = run_tool("convert", "li-lim", LI_LIM_DATA / (name.split(".")[0] + ".txt"), "-o", out, *options)
        assert done.returncode == 0, done.stderr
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
        return converted[name.removesuffix(".json")]

    return path_of
