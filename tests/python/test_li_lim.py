"""read_li_lim: the Instance of a Li & Lim file is the document the tool's convert li-lim writes, with the
same options, and a bad file raises ValueError with its line."""

import pytest

import insertion_heuristics as ih
from package_support import LI_LIM_DATA, run_tool


def converted_by_the_tool(name, *options):
    done = run_tool("convert", "li-lim", LI_LIM_DATA / f"{name}.txt", *options)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("name", ["lc101", "lr101", "lc201", "lr1_2_1", "lc1_10_1"])
def test_the_instance_is_the_tools_document_and_plans_as_it_does(name, c_function):
    document = converted_by_the_tool(name)
    instance = ih.read_li_lim(LI_LIM_DATA / f"{name}.txt")
    assert instance == ih.Instance.from_document(document)
    assert c_function(instance.to_document()) == c_function(document)


@pytest.mark.parametrize("options, arguments", [
    ({"couriers": 3, "epoch": 0}, ["--couriers", "3", "--epoch", "0"]),
    ({"capacities": False}, ["--no-capacities"]),
    ({"in_progress": True}, ["--in-progress"]),
    ({"in_progress": True, "capacities": False, "couriers": 11}, ["--in-progress", "--no-capacities",
                                                                  "--couriers", "11"]),
])
def test_options_are_the_tools(options, arguments):
    instance = ih.read_li_lim(str(LI_LIM_DATA / "lc1_2_1.txt"), **options)
    assert instance == ih.Instance.from_document(converted_by_the_tool("lc1_2_1", *arguments))
    assert instance != ih.read_li_lim(LI_LIM_DATA / "lc1_2_1.txt")


def test_a_bad_file_raises_with_its_path_and_line(tmp_path):
    path = tmp_path / "bad.txt"
    path.write_text("2 10 1\n0 0 0 0 0 100 0 0 0\n1 1 0 5 0 100 0 0 9\n", encoding="ascii")
    with pytest.raises(ValueError, match=r"^.*bad\.txt: line 3: pickup 1 names delivery 9, which is not a task"):
        ih.read_li_lim(path)
    with pytest.raises(ValueError, match="the courier count -1 is negative"):
        ih.read_li_lim(LI_LIM_DATA / "lc101.txt", couriers=-1)
    with pytest.raises(FileNotFoundError):
        ih.read_li_lim(tmp_path / "absent.txt")
