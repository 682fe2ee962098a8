"""The Python package's native part, for pyproject.toml's setuptools backend.

The sources, the version and the module's name all come from where CMake
takes them: the lists of files of the layers the module uses and of the module in the
CMakeLists.txt files, and the newest entry of packaging/changelog. Scratch
goes to build/setuptools, beside CMake's builds."""

import pathlib
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

ROOT = pathlib.Path(__file__).parent


def cmake_sources(cmake_file, call):
    """The .cpp files that `call ... FILE...)` lists in cmake_file, such as a target's sources
    after `add_library(TARGET`, relative to the root."""
    path = ROOT / cmake_file
    words = re.search(re.escape(call) + r"\b([^)]*)\)", path.read_text()).group(1).split()
    folder = path.parent.relative_to(ROOT)
    return [(folder / w).as_posix() for w in words if w.endswith(".cpp")]


version = re.search(r"\(([0-9.]+)\)", (ROOT / "packaging" / "changelog").read_text()).group(1)
sources = cmake_sources("python/CMakeLists.txt", "pybind11_add_module(overlaps_python")
for layer in ("overlaps_support", "overlaps_count", "overlaps_api"):
    sources += cmake_sources("CMakeLists.txt", "add_library(" + layer)

# setuptools compiles again when a source is newer than the module, and a
# header counts only when it is listed.
headers = sorted(p.relative_to(ROOT).as_posix()
                 for folder in ("src", "include", "python") for p in (ROOT / folder).rglob("*.hpp"))

ParallelCompile("NPY_NUM_BUILD_JOBS").install()
setup(
    version=version,
    ext_modules=[Pybind11Extension(
        "overlaps._overlaps", sources, depends=headers, include_dirs=["src", "include"], cxx_std=20,
        define_macros=[("OVERLAPS_VERSION", f'"{version}"')])],
    options={"build": {"build_base": "build/setuptools"},
             "egg_info": {"egg_base": "build/setuptools"}},
)
