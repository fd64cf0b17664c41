"""The command line of the package: ``python -m insertion_heuristics`` and
the ``insertion-heuristics`` command pip installs, with the subcommands and
exit statuses of ``insertion-plan``:

.. code-block:: text

    insertion-heuristics plan [--timeout SECONDS] [FILE|-]
    insertion-heuristics explain [--solution FILE] [FILE|-]
    insertion-heuristics svg [--solution FILE] [-o OUT] [FILE|-]
    insertion-heuristics check [--solution FILE] [--json] [FILE|-]

Exit status: 0 a solution (check: no error), 1 the planner's or decoder's
error text on standard error (check: errors found), 2 a usage or file
error."""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path
from typing import Optional, Sequence

from . import _native
from .errors import PlanningError
from .planning import check, explain, plan, timeline_svg

__all__ = ["main"]

EXIT_SOLUTION = 0
EXIT_ERROR_TEXT = 1
EXIT_USAGE = 2

PROGRAM = "insertion-heuristics"


class _FileError(Exception):
    """A document that cannot be read or an output that cannot be written."""


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Plan, explain, draw and check instance documents of the insertion planner.",
        epilog="exit status: 0 solution (check: no error), 1 the planner's or decoder's error text "
               "(check: errors), 2 usage or file error")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name: str, text: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=text, description=text)
        sub.add_argument("file", nargs="?", default="-", metavar="FILE",
                         help="the instance document (standard input when - or absent)")
        return sub

    planning = command("plan", "plan the instance and print the solution document; the log lines go to "
                               "standard error")
    planning.add_argument("--timeout", type=float, metavar="SECONDS", help="stop planning after SECONDS")
    explaining = command("explain", "print the explanation document (as insertion-plan --explain-json) of "
                                    "planning the instance, or of the plans in --solution")
    drawing = command("svg", "write the timeline picture (as insertion-plan --svg) of planning the instance, "
                             "or of the plans in --solution")
    drawing.add_argument("-o", "--output", metavar="OUT", help="the SVG file (standard output by default)")
    checking = command("check", "check the instance (and a solution) and print one line per finding")
    checking.add_argument("--json", action="store_true", help="print the findings as one JSON document")
    for sub in (explaining, drawing, checking):
        sub.add_argument("--solution", metavar="FILE", help="the solution document to explain, draw or check")
    return parser


def _read(path: str, what: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    try:
        return Path(path).read_bytes()
    except OSError as error:
        raise _FileError(f"cannot read {what} {path}: {error.strerror}") from None


def _title(path: str) -> str:
    return path if path == "-" else Path(path).name


def _write(text: str, output: Optional[str]) -> None:
    if output is None or output == "-":
        try:
            sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))
            sys.stdout.flush()
        except OSError as error:  # a closed pipe: nothing more can be written there
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            raise _FileError(f"cannot write standard output: {error.strerror}") from None
        return
    try:
        Path(output).write_bytes(text.encode("utf-8", "surrogateescape"))
    except OSError as error:
        raise _FileError(f"cannot write {output}: {error.strerror}") from None


def _run(arguments: argparse.Namespace) -> int:
    if arguments.file == "-" and getattr(arguments, "solution", None) == "-":
        raise _FileError("the instance and the solution cannot both come from standard input")
    document = _read(arguments.file, "the instance")
    solution = None if getattr(arguments, "solution", None) is None else _read(arguments.solution, "the solution")
    if arguments.command == "check":
        findings = check(document, solution)
        if arguments.json:
            _write(_native.check(document, solution) + "\n", None)  # the core's report, as it writes it
        else:
            shown = "<stdin>" if arguments.file == "-" else arguments.file
            _write("".join(f"{shown}:{finding.line}:{finding.column}: {finding.severity}: {finding.message}"
                           + (f" [{finding.path}]" if finding.path else "") + "\n" for finding in findings), None)
        return EXIT_ERROR_TEXT if any(finding.severity == "error" for finding in findings) else EXIT_SOLUTION
    try:
        if arguments.command == "plan":
            _write(plan(document, log="stderr", timeout=arguments.timeout).text + "\n", None)
        elif arguments.command == "explain":
            _write(explain(document, solution, title=_title(arguments.file), log="stderr").text, None)
        else:
            _write(timeline_svg(document, solution, title=_title(arguments.file), log="stderr"), arguments.output)
    except PlanningError as error:
        sys.stderr.write(error.text + "\n")
        return EXIT_ERROR_TEXT
    return EXIT_SOLUTION


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line on `argv` (default: the process's arguments).

    :returns: the exit status (argparse itself exits with 2 on a usage error)"""
    arguments = _parser().parse_args(argv)
    try:
        return _run(arguments)
    except _FileError as error:
        sys.stderr.write(f"{PROGRAM}: {error}\n")
        return EXIT_USAGE
