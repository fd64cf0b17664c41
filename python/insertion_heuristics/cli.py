"""The command line of the package: ``python -m insertion_heuristics`` and
the ``insertion-heuristics`` command pip installs, with the subcommands and
exit statuses of ``insertion-plan``:

.. code-block:: text

    insertion-heuristics plan [--timeout SECONDS] [FILE|-]
    insertion-heuristics explain [--solution FILE] [FILE|-]
    insertion-heuristics svg [--solution FILE] [-o OUT] [FILE|-]
    insertion-heuristics check [--solution FILE] [--json] [--ignore CODES] [--errors-only] [FILE|-]
    insertion-heuristics convert li-lim [--epoch S] [--couriers N] [--no-capacities] [--in-progress]
                                        [-o OUT] FILE|-

Exit status: 0 a solution (check: no error; convert: written), 1 the
planner's or decoder's error text on standard error (check: errors found;
convert: the file is not of that format), 2 a usage or file error."""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path
from typing import Optional, Sequence

from . import _native
from .errors import PlanningError
from .li_lim import LI_LIM_EPOCH
from .planning import check, explain, plan, timeline_svg

__all__ = ["main"]

EXIT_SOLUTION = 0
EXIT_ERROR_TEXT = 1
EXIT_USAGE = 2

PROGRAM = "insertion-heuristics"


class _UsageError(Exception):
    """A usage or file error (exit status 2): an unknown finding code, a
    document that cannot be read, an output that cannot be written."""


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
    checking.add_argument("--ignore", metavar="CODES", default="",
                          help="leave out the findings of these codes (separated by commas)")
    checking.add_argument("--errors-only", action="store_true", help="leave out every warning")
    converting = commands.add_parser("convert", help="make an instance document of a Li & Lim file",
                                     description="make an instance document of a Li & Lim file (as "
                                                 "insertion-plan convert li-lim)")
    converting.add_argument("format", choices=["li-lim"], help="the file's format")
    converting.add_argument("file", metavar="FILE", help="the Li & Lim file (standard input when -)")
    converting.add_argument("-o", "--output", metavar="OUT", help="the document's file (standard output by default)")
    converting.add_argument("--epoch", type=int, default=LI_LIM_EPOCH, metavar="S",
                            help=f"Unix time of the file's time 0 (default {LI_LIM_EPOCH})")
    converting.add_argument("--couriers", type=_count, metavar="N",
                            help="couriers to plan (default: the file's vehicle count)")
    converting.add_argument("--no-capacities", dest="capacities", action="store_false",
                            help="leave out capacities, start loads and demands")
    converting.add_argument("--in-progress", action="store_true", help="some couriers already on their way")
    for sub in (explaining, drawing, checking):
        sub.add_argument("--solution", metavar="FILE", help="the solution document to explain, draw or check")
    return parser


def _count(text: str) -> int:
    count = int(text)
    if count < 0:
        raise argparse.ArgumentTypeError(f"needs 0 or more, not {text}")
    return count


def _convert(arguments: argparse.Namespace) -> int:
    text = _read(arguments.file, "the Li & Lim file")
    try:
        document = _native.li_lim_document(text, arguments.epoch, arguments.couriers, arguments.capacities,
                                           arguments.in_progress)
    except ValueError as error:
        sys.stderr.write(f"{PROGRAM}: {arguments.file}: {error}\n")
        return EXIT_ERROR_TEXT
    _write(document.decode("utf-8", "surrogateescape"), arguments.output)
    return EXIT_SOLUTION


def _read(path: str, what: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    try:
        return Path(path).read_bytes()
    except OSError as error:
        raise _UsageError(f"cannot read {what} {path}: {error.strerror}") from None


def _title(path: str) -> str:
    return path if path == "-" else Path(path).name


def _write(text: str, output: Optional[str]) -> None:
    if output is None or output == "-":
        try:
            sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))
            sys.stdout.flush()
        except OSError as error:  # a closed pipe: nothing more can be written there
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            raise _UsageError(f"cannot write standard output: {error.strerror}") from None
        return
    try:
        Path(output).write_bytes(text.encode("utf-8", "surrogateescape"))
    except OSError as error:
        raise _UsageError(f"cannot write {output}: {error.strerror}") from None


def _run(arguments: argparse.Namespace) -> int:
    if arguments.command == "convert":
        return _convert(arguments)
    if arguments.file == "-" and getattr(arguments, "solution", None) == "-":
        raise _UsageError("the instance and the solution cannot both come from standard input")
    document = _read(arguments.file, "the instance")
    solution = None if getattr(arguments, "solution", None) is None else _read(arguments.solution, "the solution")
    if arguments.command == "check":
        codes = arguments.ignore.split(",") if arguments.ignore else []
        try:
            findings = check(document, solution, ignore=codes, errors_only=arguments.errors_only)
        except ValueError as error:  # a code the check does not have: a usage error
            raise _UsageError(str(error)) from None
        if arguments.json:  # the core's report, as it writes it
            _write(_native.check(document, solution, codes, arguments.errors_only) + "\n", None)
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
    except _UsageError as error:
        sys.stderr.write(f"{PROGRAM}: {error}\n")
        return EXIT_USAGE
