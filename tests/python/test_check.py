"""check: the core's findings as Finding dataclasses, or, in a build whose
core has no check yet, a NotImplementedError that says so."""

import dataclasses

import pytest

import insertion_heuristics as ih
from insertion_heuristics import _native
from package_support import DOCUMENT_NAMES, WORKED_EXAMPLE

needs_check = pytest.mark.skipif(not _native.HAS_CHECK, reason="this build's core has no document check")


@pytest.mark.skipif(_native.HAS_CHECK, reason="this build's core has the document check")
def test_without_the_cores_check_check_says_so():
    with pytest.raises(NotImplementedError, match="no check"):
        ih.check(WORKED_EXAMPLE.read_bytes())


def test_a_finding_is_read_from_the_reports_members():
    finding = ih.Finding.from_json({"severity": "error", "code": "syntax", "path": "", "line": 3, "column": 7,
                                    "offset": 40, "message": "invalid character", "excerpt": "  ^"})
    assert dataclasses.astuple(finding) == ("error", "syntax", "", 3, 7, 40, "invalid character")
    assert ih.Finding.from_json({"severity": "warning", "code": "key", "path": "start", "message": "m"}).line is None


@needs_check
@pytest.mark.parametrize("name", DOCUMENT_NAMES)
def test_examples_and_converted_instances_check_without_errors(name, document_path):
    document = document_path(name).read_bytes()
    for findings in (ih.check(document), ih.check(document, ih.plan(document, log="off"))):
        assert [finding for finding in findings if finding.severity == "error"] == []


@needs_check
def test_a_syntax_fault_is_an_error_at_its_line_and_column():
    findings = ih.check(b'{\n  "starts": [0,\n  x]\n}')
    errors = [finding for finding in findings if finding.severity == "error"]
    assert errors and (errors[0].line, errors[0].column) == (3, 3)


@needs_check
def test_a_solution_fault_is_an_error_and_a_skipped_key_a_warning():
    worked = WORKED_EXAMPLE.read_bytes()
    # Delivery [3, 4] loses its drop: the solution is invalid.
    errors = [finding for finding in ih.check(worked, [[0], [1, 3, 2]]) if finding.severity == "error"]
    assert errors and all(finding.code.startswith("solution") for finding in errors)
    # A misspelled key decodes (it is skipped) but is surely not meant.
    findings = ih.check(b'{"num_plans_to_create": 1, "start": [0]}')
    assert [(finding.severity, finding.path) for finding in findings if finding.path == "start"] == [
        ("warning", "start")]
