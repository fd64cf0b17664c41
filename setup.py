"""Builds the extension insertion_heuristics._native with the project's own
CMake build: the core and the module alone (no tests, benchmarks, shared
library or command line), with the interpreter that runs this build. The
module links the core statically, so the wheel needs nothing from the build
folder. The metadata is in pyproject.toml. CMAKE_BUILD_PARALLEL_LEVEL sets
the build's jobs (default: the machine's cores)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, extension: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DINSERTION_HEURISTICS_BUILD_TESTS=OFF",
            "-DINSERTION_HEURISTICS_BUILD_BENCHMARKS=OFF",
            "-DINSERTION_HEURISTICS_BUILD_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "_native", "-j", jobs], check=True)
        built = sorted((build / "python" / "insertion_heuristics").glob("_native*.so"))
        if not built:
            raise RuntimeError("CMake built no insertion_heuristics._native: are pybind11-dev and python3-dev "
                               "installed? (see the configure output above)")
        target = Path(self.get_ext_fullpath(extension.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(built[0], target)


setup(ext_modules=[Extension("insertion_heuristics._native", sources=[])], cmdclass={"build_ext": CMakeBuild})
