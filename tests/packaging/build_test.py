#!/usr/bin/env python3
"""Builds the source tree as packagers do, from scratch: Release and None (with Debian's own
flags) under GCC and Clang, without the tests, warnings as errors. Each build must need
nothing but a compiler, CMake and expat, give the scheduler (and the inspector, when there is
one), and the scheduler must start and stop on SIGTERM with status 0."""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import support  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--source", required=True)
parser.add_argument("--cmake", required=True)
parser.add_argument("--inspector", default="0", help="1 when velmora-schedule is built")
parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
args = parser.parse_args()

COMPILERS = {"gcc": ("gcc", "g++"), "clang": ("clang", "clang++")}
# What dpkg-buildflags gives on Debian 12 (CPPFLAGS folded in, as debhelper does for CMake).
DEBIAN_FLAGS = (f"-g -O2 -ffile-prefix-map={args.source}=. -fstack-protector-strong -Wformat "
                "-Werror=format-security -D_FORTIFY_SOURCE=2")
DEBIAN_LDFLAGS = "-Wl,-z,relro -Wl,-z,now"
VARIANTS = [(compiler, build_type) for compiler in COMPILERS for build_type in ("Release", "None")]
BINARIES = ["velmora-scheduler"] + (["velmora-schedule"] if args.inspector == "1" else [])

for c, cxx in COMPILERS.values():
    for tool in (c, cxx):
        if shutil.which(tool) is None:
            support.fail(f"{tool} is not installed (tools/install-deps)")


def build(root, compiler, build_type, jobs):
    """Configures and builds one variant in root/<name>; the failure's text, or None."""
    name = f"{compiler}-{build_type}"
    folder = Path(root) / name
    c, cxx = COMPILERS[compiler]
    env = dict(os.environ, CC=c, CXX=cxx)
    for var in ("CFLAGS", "CXXFLAGS", "LDFLAGS", "CPPFLAGS"):
        env.pop(var, None)
    if build_type == "None":
        env.update(CFLAGS=DEBIAN_FLAGS, CXXFLAGS=DEBIAN_FLAGS, LDFLAGS=DEBIAN_LDFLAGS)
    configure = [args.cmake, "-S", args.source, "-B", str(folder),
                 f"-DCMAKE_BUILD_TYPE={build_type}", "-DBUILD_TESTING=OFF", "-DVELMORA_WERROR=ON",
                 # Proof that none of them is needed: asking for one would be an error.
                 # (pkg-config is left alone: FindEXPAT asks for it and does without.)
                 "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    for step in (configure, [args.cmake, "--build", str(folder), "-j", str(jobs)]):
        result = subprocess.run(step, env=env, capture_output=True, text=True)
        if result.returncode != 0:
            return f"{name}: {' '.join(step)}\n{result.stdout}{result.stderr}"
    for binary in BINARIES:
        if not os.access(folder / "bin" / binary, os.X_OK):
            return f"{name}: no {binary} in {folder / 'bin'}"
    return None


with support.scratch() as root:
    # All at once, sharing the processors: configuring is mostly waiting.
    jobs = max(1, args.jobs // len(VARIANTS))
    with concurrent.futures.ThreadPoolExecutor(len(VARIANTS)) as pool:
        failures = [f for f in pool.map(lambda v: build(root, *v, jobs), VARIANTS) if f]
    if failures:
        support.fail("\n\n".join(failures))
    for compiler, build_type in VARIANTS:
        name = f"{compiler}-{build_type}"
        run = Path(root) / ("run-" + name)
        run.mkdir()
        support.check_starts_and_stops(Path(root) / name / "bin" / "velmora-scheduler", run)
        print(f"{name}: built {', '.join(BINARIES)} without warnings; the scheduler starts and "
              "stops on SIGTERM")
