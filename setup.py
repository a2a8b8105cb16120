"""Builds the compiled part of velmor with the project's CMake (pyproject.toml holds the rest).

The extension is the CMake target velmor_python; its library comes out of the CMake build and is
copied where setuptools puts the extension. CMAKE_BUILD_PARALLEL_LEVEL sets the build jobs
(default 4); VELMOR_CMAKE_ARGS adds configure arguments.
"""

import os
import shlex
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVELMOR_BUILD_TESTS=OFF",
            "-DVELMOR_BUILD_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ] + shlex.split(os.environ.get("VELMOR_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        # The engine modules of the wider vector units and the STEP module go beside the compiled part,
        # where it looks for them.
        subprocess.run(["cmake", "--build", str(build_dir), "--target", ext.target, "velmor_engine_modules", "-j", jobs],
                       check=True)
        built = sorted((build_dir / "python" / "velmor").glob("_velmor*.so"))
        if not built:
            raise RuntimeError(f"the CMake build left no _velmor library in {build_dir / 'python' / 'velmor'}")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built[0]), str(destination))
        for module in sorted((build_dir / "app").glob("velmor-*.so")):
            self.copy_file(str(module), str(destination.parent / module.name))


setup(ext_modules=[CMakeExtension("velmor._velmor", "velmor_python")], cmdclass={"build_ext": CMakeBuild})
