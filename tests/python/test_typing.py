"""The package is typed (py.typed): mypy --strict finds nothing in it, nor in
a host's use of its results."""

import os
import subprocess
import sys

import pytest

import insertion_heuristics
from package_support import MYPY_CONFIGURATION, TYPED_HOST, WRONGLY_TYPED_BATCH, WRONGLY_TYPED_HOST

pytest.importorskip("mypy", reason="mypy (python3-mypy) is not installed")


def mypy(tmp_path, *arguments):
    package_folder = os.path.dirname(os.path.dirname(insertion_heuristics.__file__))
    (tmp_path / "mypy.ini").write_text(MYPY_CONFIGURATION)
    # Through MYPYPATH the package is checked as source, its errors shown;
    # on PYTHONPATH mypy would take it for an installed one and keep quiet.
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    return subprocess.run([sys.executable, "-m", "mypy", "--config-file", "mypy.ini", "--cache-dir",
                           str(tmp_path / "cache"), *arguments], capture_output=True, text=True, timeout=300,
                          env=dict(environment, MYPYPATH=package_folder), cwd=tmp_path)


def test_mypy_strict_passes_the_package_and_a_hosts_use_of_it(tmp_path):
    (tmp_path / "host.py").write_text(TYPED_HOST)
    done = mypy(tmp_path, "host.py")  # the package's own modules with it, found through MYPYPATH
    assert done.returncode == 0, done.stdout + done.stderr
    # And it does look: a wrong type in the host is found.
    (tmp_path / "wrong.py").write_text(WRONGLY_TYPED_HOST)
    done = mypy(tmp_path, "wrong.py")
    assert done.returncode == 1 and 'Incompatible types in assignment (expression has type "int"' in done.stdout
    (tmp_path / "batch.py").write_text(WRONGLY_TYPED_BATCH)
    done = mypy(tmp_path, "batch.py")
    assert done.returncode == 1 and 'Incompatible types in assignment (expression has type "List[Union[Solution, ' \
        'PlanningError]]", variable has type "List[Solution]")' in done.stdout, done.stdout
