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
