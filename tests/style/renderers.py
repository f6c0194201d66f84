#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The inspector's renderers only present: their compiled code calls nothing that reads the
time zone or the environment, of the C library or of our own. What they print of a time comes
with it (tests/inspector/render_zone_test.cpp renders the same findings under other zones);
this catches a call that reaches for the zone from a renderer on a path those findings miss.

  renderers.py --library DIR/libvelmora_inspect.a

Reads the undefined symbols of the renderers' objects with nm. Exits 77 (a skip for CTest)
when nm is not installed."""

import argparse
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "packaging"))
from support import fail, skip  # noqa: E402

RENDERERS = ["render_text.cpp.o", "render_json.cpp.o"]

# The C library's local time, its zone and its environment.
C_LIBRARY = {"localtime", "localtime_r", "mktime", "timelocal", "tzset", "strftime",
             "strftime_l", "tzname", "timezone", "daylight", "getenv", "secure_getenv",
             "setenv", "unsetenv", "putenv", "environ"}
# Ours that read the zone, switch it, or read the environment or the clock.
OURS = re.compile(r"^velmora::(platform::(UtcOffsetAt|ZoneAbbreviationAt|RefreshTimeZone|"
                  r"LocalTimeAt|TimeZoneScope|OwnVariables|variable)\b|LocalZone::|"
                  r"inspect::(LookAround|RunAt|Now|ResolveMinute)\b)")


def undefined(library):
    """For each object of the archive, the names it uses from elsewhere, demangled."""
    try:
        out = subprocess.run(["nm", "-A", "-C", "--undefined-only", library], check=True,
                             capture_output=True, text=True).stdout
    except FileNotFoundError:
        skip("nm is not installed (Debian package binutils)")
    names = {}
    for line in out.splitlines():
        # "lib.a:render_text.cpp.o:                 U velmora::FormatOffset(long)"
        where, _, rest = line.partition(": ")
        member = where.rsplit(":", 1)[-1]
        symbol = rest.strip()
        if symbol.startswith("U "):
            names.setdefault(member, []).append(symbol[2:].strip())
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    args = parser.parse_args()
    names = undefined(args.library)
    problems = []
    for member in RENDERERS:
        used = names.get(member)
        # An object without machine code (a slim LTO object) lists none of ours.
        if not used or not any(n.startswith("velmora::") for n in used):
            fail(f"{member}: no symbols read from {args.library}")
        for name in used:
            bare = name.split("@")[0]
            if bare in C_LIBRARY or OURS.match(bare):
                problems.append(f"{member} calls {name}")
    if problems:
        fail("the renderers look up what they should be handed:\n  " + "\n  ".join(problems))
    print("the renderers call nothing that reads the zone or the environment")


if __name__ == "__main__":
    main()
