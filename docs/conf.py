"""Sphinx configuration of the guide: Markdown pages (MyST), the furo theme, and
the Python API read from the package's docstrings.

    sphinx-build -W -b html docs build/docs

The API pages import the built package: build/python beside this folder, or
the folder in INSERTION_HEURISTICS_PYTHON_PATH (CTest points it at its own
build folder)."""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, os.environ.get("INSERTION_HEURISTICS_PYTHON_PATH", os.path.join(root, "build", "python")))


def read_version():
    with open(os.path.join(root, "VERSION"), encoding="ascii") as version_file:
        return version_file.read().strip()


project = "Insertion heuristics"
author = "the insertion heuristics developers"
copyright = "the insertion heuristics developers, MIT licence"
release = version = read_version()

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["README.md", "_build"]

# The docstrings write code in single backquotes, as Markdown does.
default_role = "code"

# Pages link to each other's headings as page.md#heading-text.
myst_heading_anchors = 3
myst_enable_extensions = ["colon_fence", "deflist"]

# Every cross-reference must resolve; names from outside the package (the
# standard library, NumPy, Dask) are not documented here, so they may stand
# unresolved.
nitpicky = True
nitpick_ignore_regex = [
    ("py:class", r"(numpy|np|dask|distributed|concurrent|collections|typing|os)\..*"),
    ("py:class", r"(ArrayLike|NDArray|Callable|Sequence|Iterable|Mapping|Any|Optional|Union|Literal)(\[.*)?"),
]

autodoc_member_order = "bysource"
autodoc_typehints = "description"
autodoc_default_options = {"members": True, "show-inheritance": True}

html_theme = "furo"
html_title = f"Insertion heuristics {release}"
html_static_path = []
