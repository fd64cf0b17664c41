"""The README's install line from a fresh clone, with Debian's interpreter,
offline: the package imports from another folder once the clone is gone,
its console command runs, and the wheel carries everything it loads. The clone is of the committed
state (HEAD) of the source folder's repository."""

import json
import os
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

from package_support import MYPY_CONFIGURATION, SOURCE_DIR, TYPED_HOST, WORKED_EXAMPLE, WORKED_SOLUTION

PYTHON = "/usr/bin/python3"

# Run in the installed package's own interpreter, from a folder holding
# nothing of the project.
SMOKE = """
import json, sys
import insertion_heuristics as ih
print(json.dumps({
    "file": ih.__file__,
    "version": ih.__version__,
    "plan": ih.plan(sys.stdin.read(), log="off").text,
    "stops": [len(plan.stops) for plan in ih.explain({"num_plans_to_create": 2, "starts": [0, 1]}, log="off").plans],
    "typed": (__import__("pathlib").Path(ih.__file__).parent / "py.typed").is_file(),
}))
"""


def smoke(python, folder, environment):
    """What the installed package says about itself, run from `folder`."""
    done = subprocess.run([str(python), "-c", SMOKE], cwd=folder, env=environment,
                          input=WORKED_EXAMPLE.read_text(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def run(*command, cwd=None, env=None):
    done = subprocess.run([str(part) for part in command], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}"
    return done.stdout


@pytest.fixture(scope="module")
def environment():
    # Nothing of the build or test set-up may leak in: no PYTHONPATH, no
    # library path, no user site.
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "LD_LIBRARY_PATH", "PYTHONHOME", "PIP_INDEX_URL", "VIRTUAL_ENV")}
    env.update(PYTHONNOUSERSITE="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1")
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    return env


def test_pip_installs_from_a_fresh_clone_and_the_wheel_is_whole(tmp_path, environment):
    if subprocess.run(["git", "-C", str(SOURCE_DIR), "rev-parse", "--is-inside-work-tree"],
                      capture_output=True).returncode != 0:
        pytest.skip(f"{SOURCE_DIR} is not a git work tree: nothing to clone")
    clone = tmp_path / "clone"
    run("git", "clone", "--quiet", "--no-hardlinks", SOURCE_DIR, clone, env=environment)
    assert not (clone / "build").exists()

    # The wheel first, then the README's line, which reuses the wheel's
    # build when the interpreter is the same.
    venv = tmp_path / "venv"
    run(PYTHON, "-m", "venv", "--system-site-packages", venv, env=environment)
    wheels = tmp_path / "wheels"
    run(venv / "bin" / "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index", "-w", wheels, ".",
        cwd=clone, env=environment)
    run(venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index", ".", cwd=clone, env=environment)
    version = (clone / "VERSION").read_text().strip()
    shutil.rmtree(clone)

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    facts = smoke(venv / "bin" / "python", elsewhere, environment)
    assert Path(facts.pop("file")).is_relative_to(venv)
    assert facts == {"version": version, "plan": WORKED_SOLUTION, "stops": [1, 1], "typed": True}
    metadata = run(venv / "bin" / "pip", "show", "insertion-heuristics", cwd=elsewhere, env=environment)
    assert f"Version: {version}" in metadata and "License: MIT" in metadata
    # The console command pip installed, with the tool's exit statuses.
    command = venv / "bin" / "insertion-heuristics"
    (elsewhere / "broken.json").write_text("{")
    statuses = {}
    for arguments in (["plan", WORKED_EXAMPLE], ["plan", "broken.json"], ["plan", "missing.json"]):
        done = subprocess.run([str(command), *map(str, arguments)], cwd=elsewhere, env=environment,
                              capture_output=True, text=True, timeout=120)
        statuses[str(arguments[-1])] = (done.returncode, done.stdout)
    assert statuses == {str(WORKED_EXAMPLE): (0, WORKED_SOLUTION + "\n"), "broken.json": (1, ""),
                        "missing.json": (2, "")}
    # A host type-checks against the installed package: without its py.typed
    # marker mypy would refuse it as untyped.
    (elsewhere / "mypy.ini").write_text(MYPY_CONFIGURATION)
    (elsewhere / "host.py").write_text(TYPED_HOST)
    run(venv / "bin" / "python", "-m", "mypy", "--config-file", "mypy.ini", "--cache-dir", tmp_path / "mypy-cache",
        "host.py", cwd=elsewhere, env=environment)

    # The wheel: the package, its marker and the extension, which needs no
    # library of the project and no build folder; installed alone, it plans.
    [wheel] = wheels.glob("insertion_heuristics-*.whl")
    names = zipfile.ZipFile(wheel).namelist()
    assert {"insertion_heuristics/__init__.py", "insertion_heuristics/py.typed"} <= set(names)
    [extension] = [name for name in names if name.startswith("insertion_heuristics/_native") and name.endswith(".so")]
    second = tmp_path / "venv-wheel"
    run(PYTHON, "-m", "venv", "--system-site-packages", second, env=environment)
    run(second / "bin" / "pip", "install", "--no-index", "--no-deps", wheel, env=environment)
    installed = next((second / "lib").glob(f"python3*/site-packages/{extension}"))
    needed = run("readelf", "-d", installed, env=environment)
    assert "insertion_heuristics" not in needed.replace(installed.name, "")
    assert "RPATH" not in needed and "RUNPATH" not in needed
    facts = smoke(second / "bin" / "python", elsewhere, environment)
    assert Path(facts.pop("file")).is_relative_to(second)
    assert facts == {"version": version, "plan": WORKED_SOLUTION, "stops": [1, 1], "typed": True}
