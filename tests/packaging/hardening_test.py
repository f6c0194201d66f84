#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads each program's ELF headers, as a distribution's checks do: a position-independent
executable, loaded by the dynamic linker with the system's libraries (expat among them for the
scheduler), relocations read-only after start (GNU_RELRO and immediate binding), and, where the
build has them, the stack protector's and fortified calls' symbols."""

import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import support  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--stack-protector", default="0", help="1: __stack_chk_fail must be used")
parser.add_argument("--fortify", default="0", help="1: some fortified __*_chk call must be used")
parser.add_argument("programs", nargs="+")
args = parser.parse_args()

if shutil.which("readelf") is None:
    support.skip("readelf is not installed (Debian package binutils)")


def readelf(*options, program):
    result = subprocess.run(["readelf", "-W", *options, program], capture_output=True, text=True,
                            env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
    if result.returncode != 0:
        support.fail(f"readelf {' '.join(options)} {program}:\n{result.stderr}")
    return result.stdout


def faults(program):
    """What the program lacks, one short phrase each."""
    header = readelf("--file-header", program=program)
    dynamic = readelf("--dynamic", program=program)
    segments = readelf("--program-headers", program=program)
    symbols = readelf("--dyn-syms", program=program)
    found = []
    if not re.search(r"^\s*Type:\s+DYN\b", header, re.M):
        found.append("not position-independent (ELF type is not DYN)")
    flags_1 = " ".join(re.findall(r"\(FLAGS_1\)\s+Flags:(.*)$", dynamic, re.M)).split()
    flags = " ".join(re.findall(r"\(FLAGS\)\s+(.*)$", dynamic, re.M)).split()
    if "PIE" not in flags_1:
        found.append("no PIE flag in DT_FLAGS_1 (a shared object, not an executable)")
    if "BIND_NOW" not in flags and "NOW" not in flags_1:
        found.append("no immediate binding (BIND_NOW)")
    if not re.search(r"^\s*GNU_RELRO\b", segments, re.M):
        found.append("no GNU_RELRO segment")
    if not re.search(r"^\s*INTERP\b", segments, re.M):
        found.append("not dynamically linked (no INTERP segment)")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
    if Path(program).name == "velmora-scheduler" and not any(
            n.startswith("libexpat.so") for n in needed):
        found.append(f"does not link the system's expat (needs {needed})")
    names = set(re.findall(r"\bUND\s+([^\s@]+)", symbols))
    if args.stack_protector == "1" and "__stack_chk_fail" not in names:
        found.append("no stack protector (__stack_chk_fail is not used)")
    if args.fortify == "1" and not any(re.fullmatch(r"__\w+_chk", n) for n in names):
        found.append("no fortified calls (no __*_chk symbol)")
    return found


failures = {program: faults(program) for program in args.programs}
for program, found in failures.items():
    print(f"{program}: " + ("; ".join(found) if found else "hardened"))
if any(failures.values()):
    support.fail("not hardened as a distribution expects")
