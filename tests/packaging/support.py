# SPDX-License-Identifier: MIT
"""What the packaging tests share: scratch folders, a schedule, and a scheduler run for real."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# CTest's SKIP_RETURN_CODE for these tests: a tool that is not installed.
SKIP = 77
# Put before the command of bulk work (the packagers' builds, clang-tidy): at a lower priority it
# takes the processor time that the tests beside it leave (some wait on real time), rather than
# a share of it, so it can run beside them.
BULK = ["nice", "-n", "10"] if shutil.which("nice") else []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip(message):
    print("SKIPPED: " + message)
    sys.exit(SKIP)


def scratch():
    """A fresh folder under TMPDIR, removed with everything in it."""
    return tempfile.TemporaryDirectory(prefix="velmora-packaging-")


def wait_for(condition, limit=20.0):
    """Polls up to a generous limit; the tests never depend on how fast it holds."""
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def write_schedule(data, app_name, record):
    """A schedule in the data folder whose one job is due every minute and reports to record."""
    folder = Path(data) / "Ostrakon" / "Velmora CC" / app_name
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "schedule.plist").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
        "<key>Jobs</key><dict><key>job</key><dict><key>time</key><string>* * * * *</string>"
        "<key>command</key><array><string>--from-the-installed-scheduler</string></array>"
        "</dict></dict><key>oci</key><dict><key>STAND_IN_RECORD</key><string>"
        + str(record) + "</string></dict></dict></plist>\n")
    return folder


class Scheduler:
    """The scheduler at exe, started with a home, data and runtime folder of its own below root;
    its standard output and error go to root/scheduler.log."""

    def __init__(self, exe, root, arguments=()):
        root = Path(root)
        self.data = root / "data"
        self.runtime = root / "run"
        self.log = root / "scheduler.log"
        self.runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
        env = {"HOME": str(root / "home"), "XDG_DATA_HOME": str(self.data),
               "XDG_RUNTIME_DIR": str(self.runtime), "PATH": "/usr/bin:/bin", "TZ": "UTC"}
        for keep in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if keep in os.environ:
                env[keep] = os.environ[keep]
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([str(exe), *arguments], env=env, stdout=log, stderr=log,
                                            stdin=subprocess.DEVNULL, cwd=root)

    def read_log(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def running(self):
        return self.process.poll() is None

    def stop(self):
        """SIGTERM, then the exit status (or -signal)."""
        if self.running():
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "still running 20 s after SIGTERM"


def check_starts_and_stops(exe, root, label=None, arguments=()):
    """Starts the scheduler at exe: it must take its lock and make its edition folder (its first
    pass), keep running, and end with status 0 on SIGTERM. A failure starts with label."""
    label = label + ": " if label else ""
    scheduler = Scheduler(exe, root, arguments)
    try:
        # The lock lies in /run/user/<uid> when that is the user's own, else in the edition folder.
        runtime = Path(f"/run/user/{os.getuid()}")
        started = lambda: ((any(scheduler.data.rglob("velmora-scheduler-*.lock"))
                            or any(runtime.glob("velmora-scheduler-*.lock")))
                           and (scheduler.data / "Ostrakon" / "Velmora CC").is_dir())
        if not wait_for(lambda: started() or not scheduler.running()) or not started():
            fail(f"{label}{exe} made no lock or edition folder:\n{scheduler.read_log()}")
        if not scheduler.running():
            fail(f"{label}{exe} ended by itself with {scheduler.process.returncode}:\n"
                 + scheduler.read_log())
    finally:
        status = scheduler.stop()
    if status != 0:
        fail(f"{label}{exe} ended with {status} on SIGTERM:\n{scheduler.read_log()}")


def desktop_exec_arguments(value):
    """The arguments of a desktop entry's Exec= value: the string escapes first, then the
    quoting of each argument, then the field code escape %%."""
    unescaped = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}
                       .get(m.group(1), m.group(1)), value)
    # Each argument: in double quotes (with \", \`, \$ and \\ inside), or plain.
    matches = list(re.finditer(r'\s*(?:"((?:[^"\\]|\\["`$\\])*)"|([^\s"]+))(?=\s|$)',
                               unescaped))
    if "".join(m.group(0) for m in matches) != unescaped:
        fail(f"Exec is not a list of arguments: {value}")
    return [(re.sub(r"\\(.)", r"\1", quoted) if quoted is not None else plain).replace("%%", "%")
            for quoted, plain in (m.groups() for m in matches)]
