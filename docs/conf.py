"""Sphinx configuration of the guide: Markdown pages (MyST), the furo theme, and
the Python API read from the package's docstrings.

    /usr/bin/python3 -m sphinx -W -b html docs build/guide

The API pages import the built package: build/python beside this folder, or
the folder in INSERTION_HEURISTICS_PYTHON_PATH (CTest points it at its own
build folder)."""

import os
import sys

from docutils.nodes import make_id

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

# Pages link to each other's headings as page.md#heading-text, the heading as
# docutils makes an id of it: lower case, every run of other characters one
# hyphen ("The Li & Lim files" is the-li-lim-files).
myst_heading_anchors = 3
myst_heading_slug_func = make_id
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
autodoc_typehints = "signature"
autodoc_default_options = {"members": True}
# The package annotates with these aliases; the pages show them by name.
type_aliases = ("Document", "SolutionLike", "LogTarget")
autodoc_type_aliases = {name: f"insertion_heuristics.{name}" for name in type_aliases}

html_theme = "furo"
html_title = f"Insertion heuristics {release}"
html_static_path = []


def resolve_type_alias(app, env, node, contnode):
    """An alias in a signature is a class reference to what is documented as data."""
    target = node.get("reftarget", "")
    if node.get("refdomain") != "py" or node.get("reftype") != "class":
        return None
    target = autodoc_type_aliases.get(target, target)  # overloads' signatures keep the bare name
    if target not in autodoc_type_aliases.values():
        return None
    return env.get_domain("py").resolve_xref(env, node["refdoc"], app.builder, "data", target, node, contnode)


# Pages that other parts of the project add: index.md lists them already, and
# until a page exists its line is left out of the table of contents.
optional_pages = ("li-lim", "node", "desk", "decisions")


def leave_out_missing_pages(app, docname, source):
    if docname != root_doc:
        return
    missing = {page for page in optional_pages if not os.path.exists(os.path.join(here, page + ".md"))}
    source[0] = "\n".join(line for line in source[0].split("\n") if line.strip() not in missing)


def document_unlisted_names(app, docname, source):
    """A name the package exports that api.md does not list yet gets its
    docstring on that page all the same, under "Further names"."""
    if docname != "api":
        return
    import inspect

    import insertion_heuristics

    directives = []
    for name in insertion_heuristics.__all__:
        if name == "__version__" or f"insertion_heuristics.{name}" in source[0]:
            continue
        value = getattr(insertion_heuristics, name)
        if inspect.isclass(value):
            kind = "autoexception" if issubclass(value, BaseException) else "autoclass"
        else:
            kind = "autofunction" if callable(value) else "autodata"
        directives.append(f".. {kind}:: insertion_heuristics.{name}\n")
    if directives:
        source[0] += "\n## Further names\n\n```{eval-rst}\n" + "".join(directives) + "```\n"


def setup(app):
    app.connect("source-read", leave_out_missing_pages)
    app.connect("missing-reference", resolve_type_alias)
    app.connect("source-read", document_unlisted_names)
