"""check: the core's findings as Finding dataclasses."""

import dataclasses
import json

import pytest

import insertion_heuristics as ih
from package_support import DOCUMENT_NAMES, WORKED_EXAMPLE, run_tool

def test_a_finding_is_read_from_the_reports_members():
    finding = ih.Finding.from_json({"severity": "error", "code": "syntax", "path": "", "line": 3, "column": 7,
                                    "offset": 40, "message": "invalid character", "excerpt": "  ^"})
    assert dataclasses.astuple(finding) == ("error", "syntax", "", 3, 7, 40, "invalid character")
    assert ih.Finding.from_json({"severity": "warning", "code": "key", "path": "start", "message": "m"}).line is None


@pytest.mark.parametrize("name", DOCUMENT_NAMES)
def test_examples_and_converted_instances_check_without_errors(name, document_path):
    document = document_path(name).read_bytes()
    for findings in (ih.check(document), ih.check(document, ih.plan(document, log="off"))):
        assert [finding for finding in findings if finding.severity == "error"] == []


def test_a_syntax_fault_is_an_error_at_its_line_and_column():
    findings = ih.check(b'{\n  "starts": [0,\n  x]\n}')
    errors = [finding for finding in findings if finding.severity == "error"]
    assert errors and (errors[0].line, errors[0].column) == (3, 3)


def test_a_solution_fault_is_an_error_and_a_skipped_key_a_warning():
    worked = WORKED_EXAMPLE.read_bytes()
    # Delivery [3, 4] loses its drop: the solution is invalid.
    errors = [finding for finding in ih.check(worked, [[0], [1, 3, 2]]) if finding.severity == "error"]
    assert errors and all(finding.code.startswith("solution") for finding in errors)
    # A misspelled key decodes (it is skipped) but is surely not meant.
    findings = ih.check(b'{"num_plans_to_create": 1, "start": [0]}')
    assert [(finding.severity, finding.path) for finding in findings if finding.path == "start"] == [
        ("warning", "start")]


def test_ignore_and_errors_only_leave_out_what_the_tool_leaves_out(document_path):
    document = document_path("lc1_10_1.json").read_bytes()
    codes = {finding.code for finding in ih.check(document)}
    assert "node-without-service-time" in codes
    assert ih.check(document, ignore=["node-without-service-time"]) == [
        finding for finding in ih.check(document) if finding.code != "node-without-service-time"]
    # Two faults of two codes, an error and a warning.
    faulty = b'{"num_plans_to_create": 1, "starts": [0], "start": 1, "deliveries_not_started": [[1, 7]],' \
             b' "car_duration_matrix": [[0, 1], [1, 0]]}'
    everything = ih.check(faulty)
    assert sorted(finding.code for finding in everything) == ["node-outside-matrix", "unknown-key"]
    assert [finding.code for finding in ih.check(faulty, errors_only=True)] == ["node-outside-matrix"]
    assert [finding.code for finding in ih.check(faulty, ignore="node-outside-matrix,unknown-key")] == []
    assert [finding.code for finding in ih.check(faulty, ignore=("unknown-key",))] == ["node-outside-matrix"]
    for options in ({"ignore": ["unknown-key"]}, {"errors_only": True}, {"ignore": "unknown-key", "errors_only": True}):
        arguments = ["check", "--json"]
        if "ignore" in options:
            arguments += ["--ignore", ",".join(options["ignore"]) if isinstance(options["ignore"], list)
                          else options["ignore"]]
        if options.get("errors_only"):
            arguments.append("--errors-only")
        done = run_tool(*arguments, "-", stdin=faulty)
        report = json.loads(done.stdout)
        assert [ih.Finding.from_json(finding) for finding in report["findings"]] == ih.check(faulty, **options)
    with pytest.raises(ValueError, match='unknown finding code "unkown-key"'):
        ih.check(faulty, ignore=["unkown-key"])
