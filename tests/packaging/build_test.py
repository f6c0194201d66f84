#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the shipped programs from the source tree as packagers do, from scratch: Release and
None (with Debian's own flags) under GCC and Clang, without the tests, warnings as errors. Each
build must need nothing but a compiler, CMake and expat, give the scheduler and the inspector
hardened (tests/packaging/hardening_test.py), and the scheduler must start and stop on SIGTERM
with status 0. A failure names the build and the step; each step's time limit grows as the
processors this test may use shrink below eight."""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import support  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--source", required=True)
parser.add_argument("--cmake", required=True)
parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
args = parser.parse_args()

COMPILERS = {"gcc": ("gcc", "g++"), "clang": ("clang", "clang++")}
# What dpkg-buildflags gives on Debian 12 (CPPFLAGS folded in, as debhelper does for CMake),
# but -g: debug information changes neither a warning nor the hardening, and writing it costs
# up to a third of each compile.
DEBIAN_FLAGS = (f"-O2 -ffile-prefix-map={args.source}=. -fstack-protector-strong -Wformat "
                "-Werror=format-security -D_FORTIFY_SOURCE=2")
DEBIAN_LDFLAGS = "-Wl,-z,relro"
VARIANTS = [(compiler, build_type) for compiler in COMPILERS for build_type in ("Release", "None")]
BINARIES = ["velmora-scheduler", "velmora-schedule"]
# Seconds each step may take on eight processors; fewer processors get proportionally more.
LIMITS = {"configure": 180, "build": 600}
SCALE = max(1.0, 8 / max(1, args.jobs))

for c, cxx in COMPILERS.values():
    for tool in (c, cxx):
        if shutil.which(tool) is None:
            support.fail(f"{tool} is not installed (tools/install-deps)")


def tail(text, lines=60):
    kept = text.splitlines()[-lines:]
    return "\n".join(kept)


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
    compile_ = [args.cmake, "--build", str(folder), "-j", str(jobs), "--target", *BINARIES]
    for step, command in (("configure", configure), ("build", compile_)):
        limit = LIMITS[step] * SCALE
        started = time.monotonic()
        try:
            result = subprocess.run(support.BULK + command, env=env, capture_output=True,
                                    text=True, timeout=limit)
        except subprocess.TimeoutExpired as e:
            output = (e.stdout or b"").decode(errors="replace") if isinstance(
                e.stdout, bytes) else (e.stdout or "")
            return (f"{name}: step {step} did not finish within {limit:.0f} s (the limit for "
                    f"{args.jobs} processors): {' '.join(command)}\n{tail(output)}")
        if result.returncode != 0:
            return (f"{name}: step {step} failed with status {result.returncode} after "
                    f"{time.monotonic() - started:.0f} s: {' '.join(command)}\n"
                    f"{tail(result.stdout + result.stderr)}")
    for binary in BINARIES:
        if not os.access(folder / "bin" / binary, os.X_OK):
            return f"{name}: step build gave no {binary} in {folder / 'bin'}"
    # Both have the stack protector and fortified calls: ours in Release, Debian's in None.
    # (Clang with glibc's headers turns none of this code's calls into checking variants.)
    hardening = [sys.executable, str(Path(__file__).resolve().parent / "hardening_test.py"),
                 "--stack-protector", "1", "--fortify", "1" if compiler == "gcc" else "0"] + [
                     str(folder / "bin" / b) for b in BINARIES]
    result = subprocess.run(hardening, capture_output=True, text=True)
    if result.returncode != 0:
        return f"{name}: step hardening failed:\n{result.stdout}{result.stderr}"
    return None


with support.scratch() as root:
    # One build at a time, each with every processor: four side by side on two processors took
    # a fifth more processor time for the same work (their compilers evicting each other's
    # caches), and the tests beside this one fill the gaps of a configure or a link.
    print(f"{len(VARIANTS)} builds, one at a time with {args.jobs} job(s) each; time limits "
          f"{', '.join(f'{s} {v * SCALE:.0f} s' for s, v in LIMITS.items())}", flush=True)
    failures = [f for f in (build(root, *v, args.jobs) for v in VARIANTS) if f]
    if failures:
        support.fail("\n\n".join(failures))
    for compiler, build_type in VARIANTS:
        name = f"{compiler}-{build_type}"
        run = Path(root) / ("run-" + name)
        run.mkdir()
        support.check_starts_and_stops(Path(root) / name / "bin" / "velmora-scheduler", run,
                                       label=f"{name}: step run")
        print(f"{name}: built {', '.join(BINARIES)} hardened without warnings; the scheduler "
              "starts and stops on SIGTERM")
