"""python -m insertion_heuristics: the tool's answers and exit statuses for
plan, explain, svg, check and convert, from another folder."""

import json
import os
import subprocess
import sys

import pytest

import insertion_heuristics
from package_support import LI_LIM_DATA, WORKED_EXAMPLE, run_tool, tool_output


# The package under test, wherever the command runs from.
PACKAGE_FOLDER = os.path.dirname(os.path.dirname(os.path.abspath(insertion_heuristics.__file__)))


def package_command(*arguments, stdin=None, cwd=None):
    return subprocess.run([sys.executable, "-m", "insertion_heuristics", *map(str, arguments)], input=stdin,
                          capture_output=True, timeout=300, cwd=cwd,
                          env=dict(os.environ, TZ="UTC", PYTHONPATH=PACKAGE_FOLDER))


@pytest.fixture
def documents(tmp_path):
    """{name: path} of documents each exit status comes from."""
    cases = {"worked.json": WORKED_EXAMPLE.read_bytes(), "broken.json": b'{"starts": [0,',
             "unplannable.json": b'{"deliveries_not_started": [[1, 2]]}',
             "solution.json": b'{"plans": [[0], [1, 2, 3, 4]]}', "short.json": b'{"plans": [[0]]}'}
    for name, text in cases.items():
        (tmp_path / name).write_bytes(text)
    return {name: tmp_path / name for name in cases}


def test_plan_prints_the_tools_solution_with_its_exit_status(documents, tmp_path):
    for name in ("worked.json", "broken.json", "unplannable.json"):
        tool = run_tool(documents[name])
        package = package_command("plan", name, cwd=tmp_path)
        assert (package.returncode, package.stdout) == (tool.returncode, tool.stdout), name
        # The same log lines (their seconds differ) or error text on standard error.
        assert [line.split(b" in ")[0] for line in package.stderr.splitlines()] == [
            line.split(b" in ")[0] for line in tool.stderr.splitlines()]
    assert run_tool(documents["worked.json"]).returncode == 0
    # Standard input, and the log lines on standard error.
    package = package_command("plan", "-", stdin=WORKED_EXAMPLE.read_bytes())
    assert package.stdout == run_tool(WORKED_EXAMPLE).stdout
    assert package.stderr.decode().splitlines()[0] == "insertion started"


@pytest.mark.parametrize("command, option", [("explain", "--explain-json"), ("svg", "--svg")])
def test_explain_and_svg_write_the_tools_documents(command, option, documents, tmp_path):
    for solution in (None, "solution.json", "short.json"):
        status, expected = tool_output(option, documents["worked.json"],
                                       None if solution is None else documents[solution])
        extra = [] if solution is None else ["--solution", solution]
        package = package_command(command, *extra, "worked.json", cwd=tmp_path)
        assert package.returncode == status
        if status == 0:
            assert package.stdout.decode() == expected
        else:
            assert package.stderr.decode().strip() == expected
    assert package_command(command, "broken.json", cwd=tmp_path).returncode == 1
    out = tmp_path / "out.svg"
    if command == "svg":
        assert package_command("svg", "-o", out, "worked.json", cwd=tmp_path).returncode == 0
        assert out.read_text() == tool_output("--svg", documents["worked.json"])[1]


def test_check_reports_the_tools_findings_and_status(documents, tmp_path):
    for name in ("worked.json", "broken.json", "unplannable.json"):
        tool = run_tool("check", "--json", documents[name])
        package = package_command("check", "--json", name, cwd=tmp_path)
        assert package.returncode == tool.returncode
        assert json.loads(package.stdout) == json.loads(tool.stdout)
        lines = package_command("check", name, cwd=tmp_path)
        findings = json.loads(tool.stdout)["findings"]
        assert lines.returncode == tool.returncode
        assert [line.split(": ", 2)[1:] for line in lines.stdout.decode().splitlines()] == [
            [finding["severity"], finding["message"] + (f" [{finding['path']}]" if finding["path"] else "")]
            for finding in findings]
    assert run_tool("check", documents["broken.json"]).returncode == 1


CHECK_CODES = {"too-many-starts", "node-without-service-time", "window-without-to-time", "non-positive-weight"}


@pytest.mark.parametrize("options, left_out", [
    ([], set()),
    (["--ignore", "node-without-service-time,non-positive-weight"], {"node-without-service-time",
                                                                     "non-positive-weight"}),
    (["--errors-only"], {"node-without-service-time", "window-without-to-time", "non-positive-weight"}),
])
def test_check_leaves_out_what_the_tools_options_leave_out(options, left_out, tmp_path):
    document = tmp_path / "mixed.json"
    document.write_text(json.dumps({"num_plans_to_create": 1, "starts": [0, 1],
                                    "car_duration_matrix": [[0, 1, 1], [1, 0, 1], [1, 1, 0]],
                                    "deliveries_not_started": [[1, 2]], "node_time_windows": [{"node": 1}],
                                    "pickup_service_time": 60}))
    tool = run_tool("check", "--json", *options, document)
    package = package_command("check", "--json", *options, document)
    assert (package.returncode, json.loads(package.stdout)) == (tool.returncode, json.loads(tool.stdout))
    assert package.returncode == 1  # the error stays
    assert {finding["code"] for finding in json.loads(package.stdout)["findings"]} == CHECK_CODES - left_out
    unknown = package_command("check", "--ignore", "no-such-code", document)
    assert unknown.returncode == run_tool("check", "--ignore", "no-such-code", document).returncode == 2


@pytest.mark.parametrize("options", [[], ["--couriers", "3", "--epoch", "0", "--no-capacities"], ["--in-progress"]])
def test_convert_writes_the_tools_document(options, tmp_path):
    source = LI_LIM_DATA / "lc101.txt"
    tool = run_tool("convert", "li-lim", *options, source)
    package = package_command("convert", "li-lim", *options, source)
    assert tool.returncode == package.returncode == 0
    assert package.stdout == tool.stdout
    out = tmp_path / "lc101.json"
    assert package_command("convert", "li-lim", "-o", out, *options, "-", stdin=source.read_bytes()).returncode == 0
    assert out.read_bytes() == tool.stdout
    broken = tmp_path / "broken.txt"
    broken.write_text("25 200 1\n0 40 50 0 0 1236 0 0 0\n1 45 68 -10 912\n")
    tool = run_tool("convert", "li-lim", broken)
    package = package_command("convert", "li-lim", broken)
    assert package.returncode == tool.returncode == 1
    assert package.stderr.decode().split(": ", 1)[1] == tool.stderr.decode().split(": ", 1)[1]
    assert package_command("convert", "li-lim", "--couriers", "-1", source).returncode == 2


def test_usage_and_file_errors_exit_with_2(tmp_path):
    cases = [("plan", tmp_path / "missing.json"), ("frobnicate",), ("plan", "--timeout", "soon", "x"),
             ("explain", "--solution", "-", "-"), ("convert", "csv", "x.txt"), ("convert", "li-lim"), (),
             ("convert", "li-lim", tmp_path / "missing.txt")]
    for arguments in cases:
        done = package_command(*arguments, stdin=b"{}")
        assert done.returncode == 2, arguments
        assert done.stdout == b"" and done.stderr
    assert b"No such file" in package_command("plan", tmp_path / "missing.json").stderr


def test_a_closed_standard_output_is_a_file_error_not_a_traceback():
    reading, writing = os.pipe()
    os.close(reading)  # every write to the pipe now fails
    try:
        done = subprocess.run([sys.executable, "-m", "insertion_heuristics", "svg", str(WORKED_EXAMPLE)],
                              stdout=writing, stderr=subprocess.PIPE, timeout=300,
                              env=dict(os.environ, PYTHONPATH=PACKAGE_FOLDER))
    finally:
        os.close(writing)
    assert done.returncode == 2
    assert done.stderr.decode().splitlines()[-1].startswith("insertion-heuristics: cannot write standard output")
    assert b"Traceback" not in done.stderr
