"""Builds the Python package's compiled part with the project's CMake, for pyproject.toml.

The library (libnuvrel.so and its log stand-in) and the module nuvrel._nuvrel (with the tool's
commands linked in, for convert and import_calibration) are built in build/wheel/cmake with
NUVREL_PYTHON_WHEEL, which gives them the RPATH $ORIGIN, and copied into the package directory of
the wheel: the installed package needs numpy and the system libraries the tool uses (FFmpeg's,
libjpeg, exiv2, libpng where they were found at build time), nothing of this tree.
NUVREL_JOBS sets the build's parallelism, as for scripts/test.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# setuptools works here, in the build tree, not beside the sources.
(ROOT / "build" / "wheel").mkdir(parents=True, exist_ok=True)


def project_version():
    """The version in CMakeLists.txt's project(): the tool's, and nuvrel.__version__."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(nuvrel VERSION ([0-9.]+)", text).group(1)


class BuildWithCMake(build_ext):
    """build_ext for the one extension: CMake builds it, with the library it loads."""

    def build_extension(self, ext):
        build_dir = ROOT / "build" / "wheel" / "cmake"
        jobs = os.environ.get("NUVREL_JOBS", str(os.cpu_count() or 2))
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            "-DNUVREL_BUILD_TESTS=OFF", "-DNUVREL_BUILD_TOOLS=ON", "-DNUVREL_BUILD_GSTREAMER=OFF",
            "-DNUVREL_BUILD_PYTHON=ON", "-DNUVREL_PYTHON_WHEEL=ON", f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "nuvrel_python", f"-j{jobs}"])
        files = (build_dir / "python" / "wheel-files.txt").read_text(encoding="utf-8").split()
        if not files:
            raise RuntimeError("CMake built no Python module (are pybind11-dev and python3-dev installed?)")
        module = Path(self.get_ext_fullpath(ext.name))
        module.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(files[0], module)
        shutil.copymode(files[0], module)
        for library in files[1:]:
            # The soname's link, copied as the file it names.
            shutil.copyfile(library, module.parent / Path(library).name)


setup(
    version=project_version(),
    ext_modules=[Extension("nuvrel._nuvrel", sources=[])],
    cmdclass={"build_ext": BuildWithCMake},
    options={"build": {"build_base": "build/wheel"}, "egg_info": {"egg_base": "build/wheel"}},
)
