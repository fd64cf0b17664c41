"""The units under src/ (a header with its source file) include one another
without a cycle: a unit two others need sits below both."""

import os
import pathlib
import re
import unittest

SOURCE = pathlib.Path(os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", pathlib.Path(__file__).parent.parent))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_includes(src):
    """Each unit ("planner/model") with the other units it includes."""
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        unit = str(path.relative_to(src).with_suffix(""))
        targets = edges.setdefault(unit, set())
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if (src / included).exists():
                target = str(pathlib.Path(included).with_suffix(""))
                if target != unit:
                    targets.add(target)
    return edges


def find_cycle(edges):
    """A cycle of units as a list that starts and ends with the same unit, or None."""
    state = {}  # 1: on the path being walked, 2: done

    def walk(unit, path):
        state[unit] = 1
        path.append(unit)
        for target in sorted(edges.get(unit, ())):
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state:
                found = walk(target, path)
                if found:
                    return found
        state[unit] = 2
        path.pop()
        return None

    for unit in sorted(edges):
        if unit not in state:
            found = walk(unit, [])
            if found:
                return found
    return None


class IncludeCycles(unittest.TestCase):
    def test_finds_a_cycle_through_a_source_file(self):
        # The fault the check exists for: a header below includes nothing above,
        # but the unit's source file closes the loop.
        edges = {"explain/check": {"explain/list"}, "explain/list": {"explain/pass"}, "explain/pass": {"explain/check"}}
        self.assertEqual(find_cycle(edges), ["explain/check", "explain/list", "explain/pass", "explain/check"])
        edges["explain/pass"] = {"base/text"}
        self.assertIsNone(find_cycle(edges))

    def test_the_source_tree_has_no_cycle(self):
        edges = unit_includes(SOURCE / "src")
        self.assertIn("planner/model", edges)
        self.assertIsNone(find_cycle(edges))


if __name__ == "__main__":
    unittest.main()
