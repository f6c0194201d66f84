#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the install-time path script (cmake/install-paths.cmake) on its own, as cmake --install
runs it, for a table of configurations and install-time prefixes: where each installed file
goes, and whether the install warns that a folder fixed at configure time leaves the prefix."""

import argparse
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import support  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--cmake", required=True)
parser.add_argument("--source", required=True)
args = parser.parse_args()

BUNDLE = "libexec/velmora/Velmora for MariaDB.app"
SCHEDULER = "/Contents/Library/LoginItems/Velmora Scheduler.app/Contents/MacOS"
DEFAULTS = {"CONFIGURED_PREFIX": "/usr/local", "SCHEDULER_DIR": BUNDLE + SCHEDULER,
            "BINDIR": "bin", "LIBDIR": "lib", "MANDIR": "share/man", "SYSCONFDIR": "etc",
            "UNIT_DIR": "lib/systemd/user"}

# (label, configured folders that differ from DEFAULTS, prefix at install time,
#  expected full folders, the folder the warning must name or None for no warning)
CASES = [
    ("defaults, --prefix /usr at install time", {}, "/usr",
     {"SYSCONFDIR": "/etc", "UNIT_DIR": "/usr/lib/systemd/user", "BINDIR": "/usr/bin",
      "MANDIR": "/usr/share/man", "SCHEDULER_DIR": "/usr/" + BUNDLE + SCHEDULER}, None),
    ("configured for /usr, installed there", {"CONFIGURED_PREFIX": "/usr"}, "/usr",
     {"SYSCONFDIR": "/etc", "UNIT_DIR": "/usr/lib/systemd/user"}, None),
    ("configured for /usr/local", {}, "/usr/local",
     {"SYSCONFDIR": "/usr/local/etc", "UNIT_DIR": "/usr/local/lib/systemd/user"}, None),
    ("a prefix below /opt", {}, "/opt/velmora",
     {"SYSCONFDIR": "/etc/opt/velmora", "BINDIR": "/opt/velmora/bin"}, None),
    ("sysconfdir /etc as debhelper sets it, installed to /usr",
     {"CONFIGURED_PREFIX": "/usr", "SYSCONFDIR": "/etc"}, "/usr", {"SYSCONFDIR": "/etc"}, None),
    ("sysconfdir /etc, installed to a staging prefix",
     {"CONFIGURED_PREFIX": "/usr", "SYSCONFDIR": "/etc"}, "/home/u/stage",
     {"SYSCONFDIR": "/etc", "UNIT_DIR": "/home/u/stage/lib/systemd/user"}, "the autostart entry"),
    ("an absolute bundle, installed to another prefix",
     {"SCHEDULER_DIR": "/opt/Velmora.app" + SCHEDULER}, "/home/u/stage",
     {"SCHEDULER_DIR": "/opt/Velmora.app" + SCHEDULER}, "the scheduler"),
    ("an absolute unit folder below the prefix given", {"UNIT_DIR": "/home/u/stage/units"},
     "/home/u/stage", {"UNIT_DIR": "/home/u/stage/units"}, None),
]

with support.scratch() as root:
    script = Path(root) / "paths.cmake"
    script.write_text(
        f'include("{Path(args.source) / "cmake" / "install-paths.cmake"}")\n'
        'foreach(dir SCHEDULER_DIR BINDIR MANDIR SYSCONFDIR UNIT_DIR)\n'
        '  message("${dir}=${VELMORA_FULL_${dir}}")\n'
        'endforeach()\n')
    failures = []
    for label, configured, prefix, expected, warned in CASES:
        folders = dict(DEFAULTS, **configured)
        command = [args.cmake, f"-DCMAKE_INSTALL_PREFIX={prefix}"] + [
            f"-DVELMORA_{name}={value}" for name, value in folders.items()] + ["-P", str(script)]
        result = subprocess.run(command, capture_output=True, text=True)
        full = dict(line.split("=", 1) for line in result.stderr.splitlines()
                    if "=" in line and line.split("=", 1)[0] in DEFAULTS)
        wrong = {name: full.get(name) for name, value in expected.items() if full.get(name) != value}
        warning = "CMake Warning" in result.stderr
        if result.returncode != 0 or wrong:
            failures.append(f"{label}: status {result.returncode}, got {wrong}, expected "
                            f"{ {k: expected[k] for k in wrong} }\n{result.stderr}")
        elif warned is None and warning:
            failures.append(f"{label}: warned with nothing outside the prefix:\n{result.stderr}")
        elif warned is not None and (not warning or warned not in " ".join(result.stderr.split())):
            failures.append(f"{label}: no warning that {warned} leaves the prefix:\n"
                            f"{result.stderr}")
        else:
            print(f"{label}: {full}" + (f"; warns about {warned}" if warned else ""))
    if failures:
        support.fail("\n\n".join(failures))
