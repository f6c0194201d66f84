# SPDX-License-Identifier: MIT
"""The build's edition for the bench scripts, read from the file the build writes (edition.env)
from the edition table, so that the table itself is written down once."""
import os
import shlex
import sys


def read_edition(build):
    """{"VELMORA_APP_NAME": ..., "VELMORA_EDITION_PATH": ..., ...}; exits when the build has
    no edition file or its edition has no application name."""
    path = os.path.join(build, "edition.env")
    try:
        with open(path) as f:
            env = dict(line.split("=", 1) for line in shlex.split(f.read(), comments=True))
    except FileNotFoundError:
        sys.exit(f"{path} missing; run make build first")
    if not env.get("VELMORA_APP_NAME") or not env.get("VELMORA_EDITION_PATH"):
        sys.exit(f"the build serves no edition with an application name ({path})")
    return env
