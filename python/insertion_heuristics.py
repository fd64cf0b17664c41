"""Calls the insertion planner's shared library from Python (ctypes only).

    import insertion_heuristics
    solution = insertion_heuristics.plan({"num_plans_to_create": 1, "starts": [0]})
    solution["plans"]   # [[0]]

The library is looked up in this order: the `library` argument of `Planner`,
the INSERTION_HEURISTICS_LIBRARY environment variable, a build folder beside
this module's project, then the system's library path.
"""

import ctypes
import ctypes.util
import json
import os

__all__ = ["Planner", "PlanningError", "plan"]

_LIBRARY_NAME = "libinsertion_heuristics.so.1"


class PlanningError(Exception):
    """The library answered with an error text instead of a solution."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


def _candidate_paths():
    from_environment = os.environ.get("INSERTION_HEURISTICS_LIBRARY")
    if from_environment:
        yield from_environment
    project = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for folder in ("build", "build-release", "build-debug"):
        yield os.path.join(project, folder, _LIBRARY_NAME)
    yield _LIBRARY_NAME
    found = ctypes.util.find_library("insertion_heuristics")
    if found:
        yield found


def _load_library(library=None):
    errors = []
    for path in [library] if library else _candidate_paths():
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            errors.append(str(error))
    raise OSError("cannot load the insertion planner library: " + "; ".join(errors))


class Planner:
    """One loaded library; `plan` may be called from any thread."""

    def __init__(self, library=None):
        self._library = _load_library(library)
        self._plan = self._library.GOInsertionHeuristics
        self._plan.argtypes = [ctypes.c_char_p]
        # A void pointer, not c_char_p: the block must reach free() unchanged.
        self._plan.restype = ctypes.c_void_p
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        self._free = libc.free
        self._free.argtypes = [ctypes.c_void_p]
        self._free.restype = None

    def plan_text(self, instance):
        """Returns the library's result text for a str, bytes or dict instance."""
        if isinstance(instance, dict):
            data = json.dumps(instance).encode("utf-8")
        elif isinstance(instance, str):
            data = instance.encode("utf-8")
        elif isinstance(instance, (bytes, bytearray)):
            data = bytes(instance)
        else:
            raise TypeError("instance must be a str, bytes or dict, not " + type(instance).__name__)
        result = self._plan(data)
        try:
            return ctypes.string_at(result).decode("utf-8", errors="replace")
        finally:
            self._free(result)

    def plan(self, instance):
        """Returns the solution as a dict; raises PlanningError with the error text."""
        text = self.plan_text(instance)
        if not text.startswith("{"):
            raise PlanningError(text)
        return json.loads(text)


_default_planner = None


def plan(instance):
    """Plans with the library found by the default lookup."""
    global _default_planner
    if _default_planner is None:
        _default_planner = Planner()
    return _default_planner.plan(instance)
