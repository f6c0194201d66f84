#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The scheduler's two options, as a user or a launch system gives them: --help and --version
print and exit with status 0 before anything else (no folder made, no lock taken, no job
started, wherever they stand among other arguments); any other argument is ignored and the
scheduler runs."""

import argparse
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import support  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--scheduler", required=True)
parser.add_argument("--version", required=True, help="the version the build was given")
args = parser.parse_args()

# (arguments, what standard output must start with)
CASES = [
    (["--help"], "Usage: velmora-scheduler [--help | --version]\n"),
    (["--version"], f"velmora-scheduler {args.version} (edition "),
    (["-psn_0_12345", "--version"], f"velmora-scheduler {args.version} (edition "),
    (["--help", "--version"], "Usage: velmora-scheduler"),
]

with support.scratch() as scratch:
    for n, (arguments, start) in enumerate(CASES):
        root = Path(scratch) / str(n)
        root.mkdir()
        env = {"HOME": str(root / "home"), "XDG_DATA_HOME": str(root / "data"),
               "XDG_RUNTIME_DIR": str(root / "run"), "PATH": "/usr/bin:/bin", "TZ": "UTC"}
        result = subprocess.run([args.scheduler, *arguments], env=env, cwd=root,
                                capture_output=True, text=True, timeout=30)
        made = sorted(str(p.relative_to(root)) for p in root.rglob("*"))
        if result.returncode != 0 or not result.stdout.startswith(start) or result.stderr \
                or made:
            support.fail(f"{arguments}: status {result.returncode}, made {made}, output:\n"
                         f"{result.stdout}{result.stderr}")
        print(f"{arguments}: {result.stdout.splitlines()[0]}")

    # Anything else is ignored: the scheduler runs, takes its lock and makes its folders.
    root = Path(scratch) / "ignored"
    root.mkdir()
    support.check_starts_and_stops(args.scheduler, root, label="--unknown ignored",
                                   arguments=["--unknown", "-psn_0_12345"])
    print("other arguments: ignored; the scheduler runs and stops on SIGTERM")
