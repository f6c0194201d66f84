#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The installed scheduler under a real systemd user manager.

A container is booted from this machine's own root tree: in a private mount namespace, an
overlay whose lower layer is / and whose upper layer is a tmpfs, booted with systemd-nspawn.
Every write (the install, the test user, the container's journal) lands in the tmpfs, so the
host's /etc, home folders and journal stay as they were. Inside, the project is installed with
its own install rules (the build's stand-in as the application's executable), a user with
linger enables the unit with a schedule whose job is due every minute, and these checks run
against the real user manager and journal:

  install, enable, first-job    the install, enable --now, the job started at once
  readme-commands               systemctl --user status and journalctl --user -u, as the user
  stop-across-minute            systemctl --user stop, a due minute passes, start again
  restart-keeps-jobs            systemctl --user restart leaves a running job alone
  kill-restarts                 kill -9 of the main process: the unit starts it again
  reload                        systemctl --user reload: "reloading on SIGHUP"
  second-steps-aside            a scheduler started by hand steps aside for the unit's
  every-minute                  the scheduler running after those starts the next minute's job
  restart-minute                no minute's job ran twice across the restart, kill and reload
  journal-once                  each line in the journal once, with its priority
  last-*                        velmora-schedule last, as the user, says what happened: a job
                                that exited with status 3, one killed by SIGKILL, one refused,
                                and the minute the scheduler was stopped (not tested, as
                                the scheduler was not running)
  second-without-runtime-dir    as second-steps-aside, started without $XDG_RUNTIME_DIR
  status-attention              velmora-schedule status, as the user, raises its hand for the
                                job that exits with status 3: a non-zero exit, the job named
  *-at-login                    disable and mask keep the unit off at the next login (enable
                                and a global enable bring it back)
  logout-ends-jobs              the user's manager stopped with linger off (a logout) ends the
                                running job, and last says its end was not recorded
  desktop-entry-disabled        the autostart entry's Exec, run as a desktop runs it, starts
                                nothing while the unit is disabled
  demo-journal                  tools/demo, as the user, runs its scheduler as a transient unit:
                                its job's start and end reach the journal, where last reads them,
                                and the unit goes when the demo ends

Needs root, systemd-nspawn (Debian package systemd-container), overlayfs and mount namespaces;
where any of that is missing the test says why and ends with status 77 (skipped).
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import uuid
from datetime import datetime
from pathlib import Path

SKIP = 77  # CTest's SKIP_RETURN_CODE for this test

# The desktop entry's Exec= as a desktop reads it, as the install test reads it.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "packaging"))
from support import desktop_exec_arguments  # noqa: E402

UNIT = "velmora-scheduler.service"
USER = "velmoratest"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# What the inner part may take in all: boot, three or four minute boundaries, five logins,
# power off.
DEADLINE = 460
# Units of the system that have no part in the test: anything enabled on this machine by its
# administrator or packages (in /etc), and every timer. The container needs only journald,
# dbus and logind, which come from systemd's own units.
KEEP = re.compile(r"^(dbus|dbus-broker|systemd-logind|systemd-journald|systemd-user-sessions|"
                  r"user@|user-runtime-dir@)")
# The MESSAGE_IDs of the scheduler's journal records (base/journal_record.h).
RECORD_KINDS = {
    "8a0511e592c54ff2b4405a02693eb533": "scheduler-started",
    "83167454c4cd4063ab0606ec42b0d383": "scheduler-stopping",
    "fc39831b544e4f9f846a661ecc7f98ea": "job-started",
    "3d2351f818a848a8a1a348de547073ea": "job-ended",
    "738b5b2aef8f4a769cf041d1c591cddb": "job-refused",
    "f6803422cced40cb8bd512f08864c32e": "minutes-untested",
}
JOB_ENDED = "3d2351f818a848a8a1a348de547073ea"
STAND_IN_LINE = re.compile(r"^(start \d+\.\d+|pid \d+ pgid \d+ sid \d+|arg \d+ \[.*\]|env \[.*\]|"
                           r"blocked \d+|ignored \d+|fd \d+|end)$")


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def wait_for(condition, limit, step=0.2):
    """Polls condition until it gives something true or limit seconds pass; its last value."""
    until = time.monotonic() + limit
    while True:
        value = condition()
        if value or time.monotonic() >= until:
            return value
        time.sleep(step)


# ---------------------------------------------------------------------------------------------
# The outer part: checks what the test needs, makes the cgroup the container runs in, runs the
# inner part in a private mount namespace, and afterwards kills whatever is left in that cgroup.


def cgroup_paths(name):
    """A cgroup named name below this process's own, in the hierarchies systemd-nspawn uses: the
    unified one and, on a hybrid system, the named systemd one."""
    mounts = {}
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            sep = fields.index("-")
            fstype, options = fields[sep + 1], fields[sep + 3].split(",")
            if fstype == "cgroup2":
                mounts[""] = fields[4]
            elif fstype == "cgroup" and "name=systemd" in options:
                mounts["name=systemd"] = fields[4]
    paths = []
    with open("/proc/self/cgroup") as f:
        for line in f:
            number, controllers, own = line.rstrip("\n").split(":", 2)
            key = "" if number == "0" else controllers
            if key in mounts:
                paths.append(os.path.join(mounts[key], own.lstrip("/"), name))
    return paths


def cgroup_pids(path):
    pids = set()
    for folder, _, files in os.walk(path):
        if "cgroup.procs" in files:
            try:
                with open(os.path.join(folder, "cgroup.procs")) as f:
                    pids.update(int(p) for p in f.read().split())
            except OSError:
                pass
    return pids


def kill_cgroups(paths):
    """Kills every process in the cgroups and removes them, deepest folders first."""
    for path in paths:
        kill = os.path.join(path, "cgroup.kill")
        if os.path.exists(kill):
            try:
                with open(kill, "w") as f:
                    f.write("1")
            except OSError:
                pass

    def none_left():
        pids = set()
        for path in paths:
            pids |= cgroup_pids(path)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return not pids

    left = not wait_for(none_left, 20, 0.1)
    for path in paths:
        for folder, _, _ in os.walk(path, topdown=False):
            try:
                os.rmdir(folder)
            except OSError:
                pass
    return left


def set_parent_death_signal():
    # The inner part ends (and stops its container) when the outer part is killed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def outer(args):
    if os.geteuid() != 0:
        skip("needs root: it mounts an overlay and boots a container")
    for tool, package in (("systemd-nspawn", "systemd-container"), ("nsenter", "util-linux"),
                          ("unshare", "util-linux"), ("mount", "mount")):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed (Debian package {package})")
    if not any(os.access(p, os.X_OK) for p in ("/lib/systemd/systemd", "/usr/lib/systemd/systemd")):
        skip("systemd is not installed (Debian package systemd): nothing to boot")
    if not any(os.access(p, os.X_OK) for p in ("/lib/systemd/systemd-logind",
                                               "/usr/lib/systemd/systemd-logind")):
        skip("systemd-logind is not installed (Debian package systemd): no linger")
    if shutil.which("dbus-daemon") is None and shutil.which("dbus-broker") is None:
        skip("no system bus daemon (Debian package dbus): loginctl cannot reach logind")
    with open("/proc/filesystems") as f:
        if not any(line.split()[-1] == "overlay" for line in f if line.strip()):
            skip("the kernel has no overlay file system")
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        skip("no mount namespaces here: unshare --mount: " + probe.stderr.strip())
    for folder in (args.build, args.source):
        if not Path(folder).is_dir():
            skip(f"{folder} is not a folder")
        # The container is made of the root file system alone, without what is mounted on it.
        if os.stat(folder).st_dev != os.stat("/").st_dev:
            skip(f"{folder} is not on the root file system, so the container would not see it")

    name = f"velmora-systemd-test-{os.getpid()}"
    systemd_host = os.path.isdir("/run/systemd/system")
    cgroups = [] if systemd_host else cgroup_paths(name)
    if not systemd_host and not cgroups:
        skip("no cgroup hierarchy systemd-nspawn could use (/sys/fs/cgroup)")
    remove_stale(cgroups)
    for path in cgroups:
        os.makedirs(path, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix=f"{name}-")
    command = ["unshare", "--mount", "--propagation", "private", sys.executable,
               os.path.abspath(__file__), "--inner", "--scratch", scratch, "--name", name,
               "--build", args.build, "--source", args.source, "--cmake", args.cmake,
               "--app-name", args.app_name]
    command += ["--scope"] if systemd_host else []
    for path in cgroups:
        command += ["--cgroup", path]
    if args.transcript:
        command += ["--transcript", os.path.abspath(args.transcript)]
    if args.last_text:
        command += ["--last-text", os.path.abspath(args.last_text)]
    signal.signal(signal.SIGTERM, lambda signum, _: sys.exit(128 + signum))
    watchdog = start_watchdog(name, systemd_host, cgroups, scratch)
    # The inner part holds the watchdog's pipe too, so a part that is still reporting and
    # cleaning up is not cut short; its own children do not.
    inner_process = subprocess.Popen(command, preexec_fn=set_parent_death_signal,
                                     pass_fds=(watchdog,))
    status = 1
    try:
        status = inner_process.wait()
    except BaseException:
        inner_process.terminate()
        inner_process.wait()
        raise
    finally:
        # The inner part cleans up after itself; this is for when it could not.
        if clean_up(name, systemd_host, cgroups, scratch):
            status = status or 1
        os.close(watchdog)
    return status


def start_watchdog(name, scope, cgroups, scratch):
    """A process of its own session, outside this process's tree, that cleans up when this
    process ends however it ends: a test timeout may kill the process group or the whole tree
    at once, systemd-nspawn with it, and leave the container's processes running. Returns the
    pipe end whose closing (explicit, or by the death of every holder) sets it off."""
    read_end, write_end = os.pipe()
    if os.fork() == 0:
        try:
            os.close(write_end)
            os.setsid()
            if os.fork() != 0:
                os._exit(0)
            # No hold on the test's output: the test runner waits for it to close.
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            while os.read(read_end, 1):
                pass
            for _ in range(50):  # the mount namespace ends with its last process
                clean_up(name, scope, cgroups, scratch)
                if not os.path.exists(scratch):
                    break
                time.sleep(0.2)
        finally:
            os._exit(0)
    os.close(read_end)
    os.wait()  # the first child, which leaves the second to the system
    return write_end


def clean_up(name, scope, cgroups, scratch):
    """Ends every process of the container, removes its cgroups and the scratch folder (once no
    longer a mount point); says what could not be done. True when something was left."""
    left = False
    if scope:
        for verb in (["kill", "--signal=SIGKILL"], ["stop"]):
            subprocess.run(["systemctl", *verb, name + ".scope"], capture_output=True)
    elif kill_cgroups(cgroups):
        print(f"processes were left in {cgroups} after the test", file=sys.stderr)
        left = True
    if os.path.isdir(scratch):
        subprocess.run(["umount", "--recursive", "--lazy", scratch], capture_output=True)
        try:
            os.rmdir(scratch)
        except OSError as e:
            # In the outer part, a namespace that still holds the mount goes with its last process.
            print(f"could not remove {scratch}: {e}", file=sys.stderr)
            left = True
    return left


def remove_stale(cgroups):
    """What runs killed outright (a test timeout kills every process at once) left behind: their
    empty cgroups and scratch folders, named after the pid of a process that is gone."""
    parents = {os.path.dirname(p) for p in cgroups} | {tempfile.gettempdir()}
    for parent in parents:
        for path in Path(parent).glob("velmora-systemd-test-*"):
            pid = path.name.split("-")[3]
            if pid.isdigit() and not Path(f"/proc/{pid}").exists() and path.is_dir():
                for folder, _, _ in os.walk(path, topdown=False):
                    try:
                        os.rmdir(folder)
                    except OSError:
                        pass


# ---------------------------------------------------------------------------------------------
# The inner part, in the private mount namespace: the container and the checks.


def is_tmpfs(path):
    """path is the mount point of a tmpfs (the last mount there counts)."""
    found = None
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[4] == path:
                found = fields[fields.index("-") + 1]
    return found == "tmpfs"


def mask_arguments():
    """systemd.mask= arguments for the units that have no part in the test."""
    units = set()
    for folder in Path("/etc/systemd/system").glob("*.wants"):
        units.update(p.name for p in folder.iterdir())
    for base in ("/etc/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system"):
        units.update(p.name for p in Path(base).glob("timers.target.wants/*"))
    units.add("console-getty.service")
    return [f"systemd.mask={u}" for u in sorted(units) if u.endswith((".service", ".timer",
                                                                      ".socket", ".path"))
            and not KEEP.match(u)]


def mount(*arguments):
    result = subprocess.run(["mount", *arguments], capture_output=True, text=True)
    if result.returncode != 0:
        raise Skip("mount " + " ".join(arguments) + ": " + result.stderr.strip())


class Container:
    def __init__(self, args):
        self.args = args
        self.scratch = Path(args.scratch)
        self.root = self.scratch / "root"
        self.log = self.scratch / "nspawn.log"
        self.nspawn = None
        self.init = None

    def mount(self):
        # Without a service manager on the host, /run is an ordinary folder of the root file
        # system: systemd-nspawn's own files there go to a tmpfs of this namespace instead.
        if not is_tmpfs("/run"):
            mount("-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run")
        mount("-t", "tmpfs", "-o", "mode=700", "velmora-container", str(self.scratch))
        for sub in ("upper", "work", "root"):
            (self.scratch / sub).mkdir()
        mount("-t", "overlay", "-o",
            f"lowerdir=/,upperdir={self.scratch}/upper,workdir={self.scratch}/work",
            "velmora-container", str(self.root))
        # A persistent journal, as on a desktop: only there does the journal keep each user's
        # entries in a file of their own that the user may read, which velmora-schedule last
        # reads as that user.
        (self.root / "var/log/journal").mkdir(parents=True, exist_ok=True)
        # A machine id of its own, so the container's journal is a new one (no host journal
        # file is opened, copied or added to), and no lingering user of the host starts.
        (self.root / "etc/machine-id").write_text(uuid.uuid4().hex + "\n")
        for linger in (self.root / "var/lib/systemd/linger").glob("*"):
            linger.unlink()

    def boot(self):
        command = ["systemd-nspawn", "-D", str(self.root), "--machine", self.args.name,
                   "--private-network", "--register=no", "--keep-unit", "--link-journal=no",
                   "--console=passive"]
        # The build and source folders, as the overlay shows them, again at their own paths: a
        # folder below /tmp would be hidden by the container's own /tmp otherwise. The overlay's
        # folder is mounted elsewhere first, as systemd-nspawn looks for the source after it
        # has mounted that /tmp.
        for n, folder in enumerate(sorted({self.args.build, self.args.source})):
            view = self.scratch / f"view-{n}"
            view.mkdir()
            mount("--bind", f"{self.root}{folder}", str(view))
            command.append(f"--bind={view}:{folder}")
        # No graphical target: a desktop's display manager has no place in the container.
        command += ["-b", "systemd.unit=multi-user.target", *mask_arguments()]
        if self.args.scope:
            # Delegated, as systemd-nspawn makes cgroups of its own below the one it keeps.
            command = ["systemd-run", "--scope", "--quiet", "--collect", "--property=Delegate=yes",
                       f"--unit={self.args.name}", "--", *command]
        cgroups = self.args.cgroup or []

        def join_cgroups():
            for path in cgroups:
                with open(os.path.join(path, "cgroup.procs"), "w") as f:
                    f.write("0")
        with open(self.log, "wb") as log:
            self.nspawn = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                           stderr=subprocess.STDOUT, preexec_fn=join_cgroups)

        def init_pid():
            if self.nspawn.poll() is not None:
                return -1
            try:
                children = Path(f"/proc/{self.nspawn.pid}/task/{self.nspawn.pid}/children")
                for pid in children.read_text().split():
                    if Path(f"/proc/{pid}/comm").read_text().strip() == "systemd":
                        return int(pid)
            except OSError:
                pass
            return 0
        self.init = wait_for(init_pid, 60)
        if not self.init or self.init < 0:
            raise Skip("the container did not boot:\n" + self.log_tail())
        # systemctl answers once the container's manager has made its socket; then it waits.
        wait_for(lambda: self.run(["systemctl", "is-system-running"]).stdout.strip(), 60)
        result = self.run(["systemctl", "is-system-running", "--wait"], timeout=120)
        state = result.stdout.strip()
        if state not in ("running", "degraded"):
            raise Skip(f"the container's system did not start ({state!r} "
                       f"{result.stderr.strip()}):\n" + self.log_tail())
        if state == "degraded":
            failed = self.run(["systemctl", "--failed", "--no-legend", "--plain"]).stdout
            print("the container runs degraded; failed units:\n" + failed)

    def log_tail(self, lines=30):
        text = self.log.read_text(errors="replace") if self.log.exists() else ""
        return "\n".join(text.splitlines()[-lines:])

    def run(self, command, user=None, uid=None, input=None, timeout=60):
        """command inside the container, as root or (with user and uid) as that user with the
        runtime folder the user manager's systemctl needs."""
        if user:
            command = ["runuser", "-u", user, "--", "env", f"XDG_RUNTIME_DIR=/run/user/{uid}",
                       *command]
        return subprocess.run(["nsenter", "-t", str(self.init), "-a", *command], input=input,
                              capture_output=True, text=True, timeout=timeout,
                              env={"PATH": PATH, "LANG": "C.UTF-8", "SYSTEMD_COLORS": "0"})

    def must(self, command, **kw):
        result = self.run(command, **kw)
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)}: status {result.returncode}\n"
                          f"{result.stdout}{result.stderr}")
        return result.stdout

    def path(self, inside):
        """The host's path of a file inside the container (this namespace sees the overlay)."""
        return self.root / inside.lstrip("/")

    def stop(self):
        if self.nspawn is None or self.nspawn.poll() is not None:
            return
        if self.init:
            try:
                self.run(["systemctl", "poweroff", "--no-block"], timeout=20)
            except subprocess.TimeoutExpired:
                pass
        try:
            self.nspawn.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.nspawn.terminate()  # systemd-nspawn asks the container's init to stop
            try:
                self.nspawn.wait(timeout=15)
            except subprocess.TimeoutExpired:
                if self.init:
                    os.kill(self.init, signal.SIGKILL)  # ends the container's pid namespace
                self.nspawn.kill()
                self.nspawn.wait()


def plist_schedule(record):
    """Three jobs due every minute: tick starts the stand-in, which records its start and sleeps;
    failing starts it to end at once with status 3; broken has a command that is not a list, so
    each pass that tests it logs an error."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n'
            "<key>Jobs</key><dict>\n"
            "  <key>tick</key><dict><key>time</key><string>* * * * *</string>"
            "<key>command</key><array><string>--tick</string></array></dict>\n"
            "  <key>failing</key><dict><key>time</key><string>* * * * *</string>"
            "<key>command</key><array><string>--exit-status=3</string></array></dict>\n"
            "  <key>broken</key><dict><key>time</key><string>* * * * *</string>"
            "<key>command</key><string>--not-a-list</string></dict>\n"
            "</dict>\n<key>oci</key><dict>"
            f"<key>STAND_IN_RECORD</key><string>{record}</string>"
            "<key>STAND_IN_SLEEP</key><string>600</string></dict>\n</dict></plist>\n")


def parse_records(text):
    """The stand-in's reports: one dict per start (start time, pid, arguments)."""
    reports = []
    for block in text.split("\nend\n"):
        current = {"args": []}
        for line in block.splitlines():
            if line.startswith("start "):
                # Seconds, a dot, then milliseconds without leading zeros.
                seconds, milliseconds = line.split()[1].split(".")
                current["start"] = int(seconds) + int(milliseconds) / 1000
            elif line.startswith("pid "):
                current["pid"] = int(line.split()[1])
            elif line.startswith("arg "):
                current["args"].append(line.split(" ", 2)[2][1:-1])
        if "start" in current:
            reports.append(current)
    return reports


def clock(epoch):
    return time.strftime("%H:%M:%S", time.localtime(epoch)) + f".{int(epoch * 1000) % 1000:03d}"


class Checks:
    def __init__(self, args, container):
        self.args = args
        self.c = container
        self.results = []  # (name, passed, detail)
        self.events = []   # (epoch, what) for the failure report
        self.uid = None
        self.home = None
        self.last_start = 0.0  # when the scheduler that runs now was started

    # -- recording ------------------------------------------------------------------------
    def result(self, name, passed, detail=""):
        self.results.append((name, bool(passed), detail))
        mark = "ok  " if passed else "FAIL"
        print(f"[{mark}] {name}" + (f": {detail}" if detail and not passed else ""), flush=True)
        return passed

    def event(self, what):
        self.events.append((time.time(), what))

    # -- the user's manager and the unit -------------------------------------------------
    def user(self, command, **kw):
        return self.c.run(command, user=USER, uid=self.uid, **kw)

    def systemctl(self, *verb):
        return self.user(["systemctl", "--user", *verb])

    def show(self, prop):
        return self.systemctl("show", "-p", prop, "--value", UNIT).stdout.strip()

    def main_pid(self):
        pid = self.show("MainPID")
        return int(pid) if pid.isdigit() else 0

    def records(self):
        path = self.c.path(f"{self.home}/ticks.txt")
        return parse_records(path.read_text(errors="replace")) if path.exists() else []

    def ticks(self):
        return [r for r in self.records() if r["args"][1:] == ["--tick"]]

    def alive(self, pid):
        """pid runs in the container and is not a zombie."""
        stat = self.c.run(["cat", f"/proc/{pid}/stat"]).stdout
        return bool(stat) and stat.rsplit(")", 1)[-1].split()[0] != "Z"

    def journal(self):
        """The unit's journal entries (the scheduler's lines, its jobs' output), oldest first."""
        out = self.c.run(["journalctl", "--no-pager", "-o", "json", f"_UID={self.uid}",
                          f"_SYSTEMD_USER_UNIT={UNIT}"]).stdout
        return [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    def scheduler_lines(self):
        """The scheduler's own lines, without the stand-in's reports."""
        return [e for e in self.journal() if not STAND_IN_LINE.match(message(e))]

    def logged(self, pattern, pid=None, limit=15):
        """Waits for a line of the unit that matches pattern (from pid, when given)."""
        def found():
            for e in self.scheduler_lines():
                if re.search(pattern, message(e)) and (pid is None or e.get("_PID") == str(pid)):
                    return e
            return None
        return wait_for(found, limit, 0.5)

    def wait_active(self, other_than=0, limit=20):
        def ready():
            pid = self.main_pid()
            return pid if self.show("ActiveState") == "active" and pid not in (0, other_than) \
                else 0
        return wait_for(ready, limit)

    def wait_tested_minute(self):
        """Waits until the running scheduler has tested the current minute (its tick for the
        minute is recorded), with a few seconds of the minute left, so a restart lands in a
        minute already tested."""
        def tested():
            now = time.time()
            return now % 60 < 55 and any(int(t["start"] // 60) == int(now // 60)
                                         for t in self.ticks())
        return wait_for(tested, 70, 0.2)

    def relogin(self):
        """Stops the user's manager (linger off, user ended) and starts it again (linger on):
        the unit's state at the next login."""
        self.c.must(["loginctl", "disable-linger", USER])
        self.c.run(["loginctl", "terminate-user", USER])
        if not wait_for(lambda: self.c.run(["systemctl", "is-active", f"user@{self.uid}.service"])
                        .stdout.strip() in ("inactive", "failed"), 30):
            raise Failure(f"user@{self.uid}.service did not stop")
        self.c.must(["loginctl", "enable-linger", USER])
        self.wait_user_manager()

    def wait_user_manager(self):
        def up():
            state = self.c.run(["systemctl", "is-active", f"user@{self.uid}.service"]).stdout
            return state.strip() == "active"
        if not wait_for(up, 30):
            raise Failure(f"user@{self.uid}.service did not start")
        state = self.systemctl("is-system-running", "--wait").stdout.strip()
        if state not in ("running", "degraded"):
            raise Failure(f"the user manager did not start: {state!r}")

    # -- the checks -------------------------------------------------------------------------
    def install(self):
        build = self.args.build
        self.c.must([self.args.cmake, "--install", build, "--prefix", "/usr/local"])
        manifest = self.c.path(f"{build}/install_manifest.txt").read_text().splitlines()
        scheduler = next(p for p in manifest if p.endswith("/velmora-scheduler"))
        self.scheduler = scheduler
        self.inspector = next(p for p in manifest if p.endswith("/bin/velmora-schedule"))
        bundle = scheduler.split("/Contents/Library/LoginItems/")[0]
        # The application's package would put its executable here; the stand-in records its
        # start and sleeps, as a long job would.
        self.main = f"{bundle}/Contents/MacOS/{self.args.app_name}"
        self.c.must(["install", "-m", "755", f"{build}/bin/stand-in", self.main])
        # Whatever this machine's own install enabled or masked for every user is undone, in the
        # container only: the checks start from a unit that no one enabled.
        for verb in ("unmask", "disable"):
            self.c.run(["systemctl", "--global", verb, "velmora-scheduler"])
        self.result("install", True)

    def add_user(self):
        self.c.must(["useradd", "--create-home", "--shell", "/bin/bash", USER])
        self.uid = int(self.c.must(["id", "-u", USER]).strip())
        self.home = self.c.must(["getent", "passwd", USER]).split(":")[5]
        folder = f"{self.home}/.local/share/Ostrakon/Velmora CC/{self.args.app_name}"
        write = 'umask 022 && mkdir -p "$1" && cat > "$1/schedule.plist"'
        self.c.must(["sh", "-c", write, "sh", folder], user=USER, uid=self.uid,
                    input=plist_schedule(f"{self.home}/ticks.txt"))
        self.c.must(["loginctl", "enable-linger", USER])
        self.wait_user_manager()

    def enable(self):
        self.systemctl("daemon-reload")
        result = self.systemctl("enable", "--now", "velmora-scheduler")
        self.event("systemctl --user enable --now")
        started = self.last_start = time.time()
        pid = self.wait_active()
        if not self.result("enable", result.returncode == 0 and pid,
                           f"status {result.returncode}, {self.show('ActiveState')}\n"
                           + result.stderr):
            raise Failure("the unit did not start")
        first = wait_for(self.ticks, 70, 0.5)
        self.result("first-job", first and first[0]["start"] - started < 70,
                    f"no job started within 70 s of enable --now; records: {self.records()}")
        if not first:
            raise Failure("no job started")

    def readme_commands(self):
        """The status and log commands the README gives, run by the user as given."""
        status = self.systemctl("status", "velmora-scheduler", "--no-pager")
        log = wait_for(lambda: self.user(["journalctl", "--user", "-u", "velmora-scheduler",
                                          "--no-pager"]).stdout, 10)
        self.result("readme-commands", status.returncode == 0 and "active (running)" in
                    status.stdout and re.search(r"velmora-scheduler\[\d+\]: scheduling for ", log),
                    f"systemctl --user status: {status.returncode}\n{status.stdout}"
                    f"{status.stderr}\njournalctl --user -u velmora-scheduler:\n{log}")

    def restart(self):
        self.wait_tested_minute()
        before = self.main_pid()
        running = [t["pid"] for t in self.ticks() if self.alive(t["pid"])]
        result = self.systemctl("restart", "velmora-scheduler")
        self.event("systemctl --user restart")
        self.last_start = time.time()
        after = self.wait_active(other_than=before)
        gone = [pid for pid in running if not self.alive(pid)]
        self.result("restart-keeps-jobs", result.returncode == 0 and after and running and not gone,
                    f"status {result.returncode}, main pid {before} -> {after}, jobs running "
                    f"before {running}, ended by the restart {gone}\n{result.stderr}")

    def kill(self):
        self.wait_tested_minute()
        before = self.main_pid()
        restarts = int(self.show("NRestarts") or 0)
        self.c.run(["kill", "-9", str(before)])
        self.event(f"kill -9 {before}")
        self.last_start = time.time()
        after = self.wait_active(other_than=before)
        now = int(self.show("NRestarts") or 0)
        self.result("kill-restarts", after and now == restarts + 1,
                    f"main pid {before} -> {after}, restarts {restarts} -> {now}")

    def reload(self):
        before = self.main_pid()
        result = self.systemctl("reload", "velmora-scheduler")
        self.event("systemctl --user reload")
        line = self.logged(r"^reloading on SIGHUP$", pid=before, limit=10) \
            if result.returncode == 0 else None
        after = self.wait_active(limit=5)
        if after != before:  # the scheduler was ended (and perhaps started again)
            self.last_start = time.time()
            self.wait_active()
        self.result("reload", result.returncode == 0 and line and after == before,
                    f"status {result.returncode} {result.stderr.strip()}; main pid {before} -> "
                    f"{after}; 'reloading on SIGHUP' logged: {bool(line)}")

    def records_of(self, kind, **fields):
        """The scheduler's journal records of one kind (a MESSAGE_ID of base/journal_record.h)
        whose VELMORA_ fields have the values given."""
        return [e for e in self.journal() if e.get("MESSAGE_ID") == kind and
                all(e.get(f"VELMORA_{k.upper()}") == str(v) for k, v in fields.items())]

    def stop_across_minute(self):
        """The unit stopped after a pass and started again once a whole due minute has gone by
        untested. The ended jobs of that pass are recorded first, so that the scheduler that
        started them is the one that saw them end."""
        wait_for(lambda: self.records_of(JOB_ENDED, job="failing"), 15, 0.5)
        # Not at the end of a minute: the stop lands after the pass of the minute it is in.
        wait_for(lambda: 5 < time.time() % 60 < 50, 60, 0.2)
        result = self.systemctl("stop", "velmora-scheduler")
        self.event("systemctl --user stop")
        tested = max(int(t["start"] // 60) for t in self.ticks())
        self.untested = tested + 1
        wait_for(lambda: time.time() >= (tested + 2) * 60 + 0.5, 130, 0.2)
        started = self.systemctl("start", "velmora-scheduler")
        self.event("systemctl --user start")
        self.last_start = time.time()
        pid = self.wait_active()
        self.result("stop-across-minute", result.returncode == 0 and started.returncode == 0
                    and pid, f"stop: status {result.returncode} {result.stderr.strip()}; start: "
                    f"status {started.returncode} {started.stderr.strip()}; main pid {pid}")
        if not pid:
            raise Failure("the unit did not start again")

    def kill_job(self, since):
        """Kills with SIGKILL the job started by the running scheduler after since; its pid and
        minute, once the scheduler has recorded its end."""
        tick = next(t for t in self.ticks() if t["start"] // 60 > since // 60)
        self.c.run(["kill", "-9", str(tick["pid"])])
        self.event(f"kill -9 {tick['pid']} (job tick)")
        wait_for(lambda: self.records_of(JOB_ENDED, job="tick", job_pid=tick["pid"]), 15, 0.5)
        return tick["pid"], int(tick["start"] // 60)

    def last(self, killed_pid, killed_minute):
        """velmora-schedule last, run by the user, says what happened in each minute: the
        failing job's first start exited with status 3, the killed tick was signaled 9, broken
        was refused as wrong-type, and no job ran in the minute the unit was stopped."""
        # Without --until, last counts the minute it is run in only once its pass is due.
        wait_for(lambda: time.time() >= killed_minute * 60 + 3, 5)
        command = ["env", f"HOME={self.home}", self.inspector, "last", "--count", "30"]
        text = self.user(command)
        said = self.user([*command, "--json"])
        self.last_text = text.stdout + text.stderr
        try:
            jobs = {j["key"]: j for j in json.loads(said.stdout)["jobs"]}
        except (ValueError, KeyError, TypeError) as e:
            jobs = {}
            self.last_text += f"\n--json: status {said.returncode}, not read ({e}):\n" \
                + said.stdout + said.stderr

        def minute(key, number):
            for m in jobs.get(key, {}).get("minutes", []):
                if int(datetime.fromisoformat(m["minute"]).timestamp()) // 60 == number:
                    return m
            return None

        def end(m):
            return ((m or {}).get("started") or {}).get("end") or {}

        def at(number):
            return time.strftime("%H:%M", time.localtime(number * 60))

        first = min(int(t["start"] // 60) for t in self.records() if t["args"][1:] ==
                    ["--exit-status=3"])
        everyone = ("tick", "failing", "broken")
        rows = [  # (check, jobs, minute, what each must say)
            ("last-exited", ["failing"], first,
             lambda m: m["outcome"] == "started" and end(m).get("state") == "exited"
             and end(m).get("status") == 3),
            ("last-signaled", ["tick"], killed_minute,
             lambda m: m["outcome"] == "started" and (m["started"] or {}).get("pid") == killed_pid
             and end(m).get("state") == "signaled" and end(m).get("signal") == 9),
            # The first pass's: a scheduler logs a refusal again only once the run of equal lines
            # ends.
            ("last-refused", ["broken"], first,
             lambda m: m["outcome"] == "refused" and m["reason"] == "wrong-type"),
            ("last-not-tested", everyone, self.untested,
             lambda m: m["outcome"] == "not-tested" and m["started"] is None),
            ("last-not-running", everyone, self.untested,
             lambda m: m["why"] == "scheduler-not-running"),
        ]
        failed = False
        for name, keys, number, expected in rows:
            found = {key: minute(key, number) for key in keys}
            passed = all(m is not None and expected(m) for m in found.values())
            failed |= not passed
            self.result(name, passed, "".join(f"\n  job {key}, minute {at(number)}: "
                                              f"{json.dumps(m)}" for key, m in found.items()))
        if failed:
            print(f"velmora-schedule last said (status {text.returncode}):\n{self.last_text}\n"
                  f"the scheduler's records:\n{self.record_lines()}\n"
                  f"its lines around {at(self.untested)} (journalctl -o json):\n"
                  + self.raw_lines(self.untested * 60 - 90, self.untested * 60 + 90))
        return text.stdout

    def raw_lines(self, since, until):
        """The scheduler's own lines between two times, as journalctl -o json gives them (the
        fields that say what the line is)."""
        keep = ("__REALTIME_TIMESTAMP", "_PID", "_TRANSPORT", "PRIORITY", "SYSLOG_IDENTIFIER",
                "MESSAGE_ID", "MESSAGE")
        return "\n".join(
            "  " + json.dumps({k: v for k, v in e.items() if k in keep or k.startswith("VELMORA_")})
            for e in self.scheduler_lines()
            if since <= int(e.get("__REALTIME_TIMESTAMP", "0")) / 1e6 < until)

    def record_lines(self):
        """The scheduler's journal records with their fields, one a line."""
        lines = []
        for e in self.journal():
            if e.get("MESSAGE_ID") not in RECORD_KINDS:
                continue
            fields = " ".join(f"{k[8:]}={v}" for k, v in sorted(e.items())
                              if k.startswith("VELMORA_") and k != "VELMORA_SCHEDULE")
            stamp = clock(int(e.get("__REALTIME_TIMESTAMP", "0")) / 1e6)
            lines.append(f"  {stamp} {RECORD_KINDS[e['MESSAGE_ID']]} pid {e.get('_PID')} "
                         f"{fields}: {message(e)}")
        return "\n".join(lines)

    def second_scheduler(self, name, runtime_dir):
        """A scheduler started by hand by the same user must step aside for the unit's."""
        unit_pid = self.main_pid()
        env = ["env", "-i", f"HOME={self.home}", f"USER={USER}", f"LOGNAME={USER}",
               f"PATH={PATH}", "LANG=C.UTF-8"]
        if runtime_dir:
            env.append(f"XDG_RUNTIME_DIR=/run/user/{self.uid}")
        # Inside, timeout ends a scheduler that did not step aside; its output goes to a file,
        # as the jobs it may have started would hold a pipe open.
        output = f"{self.home}/{name}.log"
        redirect = 'out="$1"; shift; exec "$@" >"$out" 2>&1'
        command = ["runuser", "-u", USER, "--", "sh", "-c", redirect, "sh", output, *env,
                   "timeout", "10", self.scheduler]
        result = self.c.run(command, timeout=30)
        said = self.c.path(output).read_text(errors="replace")
        self.event(f"second scheduler by hand ({name})")
        expected = (f"another scheduler (pid {unit_pid}) is running for this user and edition; "
                    "this one stops")
        self.result(name, result.returncode == 0 and expected in said,
                    f"status {result.returncode} (124: still running after 10 s), expected "
                    f"{expected!r}, it said:\n{said}")

    def every_minute(self, since):
        """The scheduler that runs after the restarts starts the job at the next minute too."""
        later = wait_for(lambda: [t for t in self.ticks() if t["start"] // 60 > since // 60],
                         75, 0.5)
        self.result("every-minute", later,
                    f"no job started in a minute after {clock(since)}; records: "
                    + ", ".join(clock(t["start"]) for t in self.ticks()))

    def restart_minute(self, ticks):
        """No minute ran the job twice, across the restart, the kill and the reload."""
        minutes = {}
        for t in ticks:
            minutes.setdefault(int(t["start"] // 60), []).append(t)
        twice = {m: ts for m, ts in minutes.items() if len(ts) > 1}
        self.result("restart-minute", not twice, "; ".join(
            f"minute {time.strftime('%H:%M', time.localtime(m * 60))} ran {len(ts)} times ("
            + ", ".join(f"{clock(t['start'])} pid {t['pid']}" for t in ts) + ")"
            for m, ts in sorted(twice.items())))

    def journal_once(self):
        """Each line of the scheduler reached the journal once (through its standard error or
        the journal's own protocol, not also through syslog), in the journal's form, with its
        priority."""
        entries = self.scheduler_lines()
        problems = []
        seen = {}
        for e in entries:
            # A fault said again for a later minute (a run of equal lines ending, or a stop
            # saying what it held back) is a new occurrence, not the same line twice.
            text = message(e)
            key = (e.get("_PID"), text, e.get("VELMORA_MINUTE"), e.get("VELMORA_REPEATED"))
            if e.get("_TRANSPORT") not in ("stdout", "journal"):
                problems.append(f"through {e.get('_TRANSPORT')}: {text}")
            if key in seen:
                problems.append(f"twice from pid {key[0]}: {text}")
            seen[key] = e
            if re.match(r"^(<\d>|\d{4}-\d\d-\d\d )", text):
                problems.append(f"not in the journal's form: {text}")
        expected = [(r"^scheduling for ", "6"), (r"^started job tick \(pid \d+\)", "6"),
                    (r"^error when launching .* \(job broken\)$", "3")]
        for pattern, priority in expected:
            found = [e for e in entries if re.search(pattern, message(e))]
            if not found:
                problems.append(f"no line matches {pattern!r}")
            for e in found:
                if e.get("PRIORITY") != priority:
                    problems.append(f"priority {e.get('PRIORITY')}, not {priority}: {message(e)}")
        self.result("journal-once", not problems, "\n  " + "\n  ".join(problems))

    def off_at_login(self):
        """disable and mask keep the unit off at the next login; enable brings it back."""
        rows = [  # (check, what to do before the login, expected active state)
            ("disable-off-at-login", [["systemctl", "--user", "disable", "velmora-scheduler"]],
             "inactive"),
            ("enable-on-at-login", [["systemctl", "--user", "enable", "velmora-scheduler"]],
             "active"),
            ("mask-off-at-login", [["systemctl", "--user", "mask", "velmora-scheduler"]],
             "inactive"),
            # As a package's maintainer scripts enable it: for every user.
            ("global-enable-on-at-login",
             [["systemctl", "--user", "unmask", "velmora-scheduler"],
              ["systemctl", "--user", "disable", "velmora-scheduler"],
              ["root", "systemctl", "--global", "enable", "velmora-scheduler"]], "active"),
            ("mask-global-off-at-login", [["systemctl", "--user", "mask", "velmora-scheduler"]],
             "inactive"),
        ]
        # The first logout ends a job the running scheduler started: one is due every minute
        # and sleeps for ten.
        running = wait_for(lambda: [t for t in self.ticks() if t["start"] >= self.last_start
                                    and self.alive(t["pid"])], 70, 0.5)
        for name, commands, expected in rows:
            for command in commands:
                result = self.c.run(command[1:]) if command[0] == "root" else self.user(command)
                if result.returncode != 0:
                    raise Failure(f"{' '.join(command)}: {result.stderr}")
            self.event(f"login after: {'; '.join(' '.join(c) for c in commands)}")
            self.relogin()
            # Enabled, it starts with the manager; give a disabled one the same time to show.
            time.sleep(1)
            state = self.show("ActiveState")
            self.result(name, state == expected, f"the unit is {state!r} at the next login, "
                        f"expected {expected!r} (is-enabled: "
                        f"{self.systemctl('is-enabled', UNIT).stdout.strip()})")
            if name == "disable-off-at-login":
                self.logout_ends_jobs(running)
                self.desktop_entry_disabled()

    def logout_ends_jobs(self, running):
        """The user's manager stopped with linger off, as at a logout, ends the jobs the unit's
        scheduler left running (its whole cgroup goes); last says their end was not recorded."""
        if not running:
            self.result("logout-ends-jobs", False, "no job of the running scheduler was running "
                        "before the logout; records: " + ", ".join(
                            f"{clock(t['start'])} pid {t['pid']}" for t in self.ticks()))
            return
        alive = [t["pid"] for t in running if self.alive(t["pid"])]
        newest = max(running, key=lambda t: t["start"])
        said = self.user(["env", f"HOME={self.home}", self.inspector, "last", "--job", "tick",
                          "--count", "5", "--json"])
        try:
            minutes = {j["key"]: j for j in json.loads(said.stdout)["jobs"]}["tick"]["minutes"]
        except (ValueError, KeyError, IndexError, TypeError):
            minutes = []
        started = [(m.get("started") or {}) for m in minutes]
        shown = next((m for m in started if m.get("pid") == newest["pid"]), None)
        text = self.user(["env", f"HOME={self.home}", self.inspector, "last", "--job", "tick",
                          "--count", "5"]).stdout
        self.result("logout-ends-jobs", not alive and shown is not None
                    and (shown.get("end") or {}).get("state") == "unknown",
                    f"jobs {[t['pid'] for t in running]} running before the logout, still "
                    f"running after it: {alive}; last for pid {newest['pid']}: "
                    f"{json.dumps(shown)} (status {said.returncode})\n{text}{said.stderr}")

    def desktop_entry_disabled(self):
        """The autostart entry's Exec, run by a desktop that runs entries itself (the user's
        manager answering), starts nothing while the unit is disabled."""
        manifest = self.c.path(f"{self.args.build}/install_manifest.txt").read_text()
        entry = next(p for p in manifest.splitlines()
                     if p.endswith("/xdg/autostart/velmora-scheduler.desktop"))
        lines = self.c.path(entry).read_text().splitlines()
        value = next(line[len("Exec="):] for line in lines if line.startswith("Exec="))
        # Inside, timeout ends a scheduler that the entry ran outside the unit.
        result = self.user(["timeout", "10", *desktop_exec_arguments(value)], timeout=30)
        self.event("the autostart entry's Exec, unit disabled")
        time.sleep(1)
        state = self.show("ActiveState")
        running = self.c.run(["pgrep", "-u", USER, "-fx", self.scheduler]).stdout.split()
        self.result("desktop-entry-disabled", result.returncode == 0 and state == "inactive"
                    and not running, f"status {result.returncode} (124: still running after "
                    f"10 s), the unit is {state!r}, schedulers running: {running}\n"
                    f"{result.stdout}{result.stderr}")

    def demo_journal(self):
        """tools/demo, run by the user where the user's manager answers, runs the scheduler as a
        transient unit: last reads the demo job's start and end from the journal; Ctrl-C ends
        the demo and its unit."""
        build = f"{self.home}/demo-build"
        # Copied as root and handed to the user: the clone may lie in a folder only root reads.
        copy = ('mkdir -p "$1/bin" && cp "$2/bin/velmora-scheduler" "$2/bin/stand-in" "$1/bin/" '
                '&& cp "$2/edition.env" "$1/" && cp "$3/tools/demo" "$1/run-demo" && chown -R "$4" "$1"')
        self.c.must(["sh", "-c", copy, "sh", build, self.args.build, self.args.source,
                     f"{USER}:"])
        demo = f"{build}/run-demo"
        # Ctrl-C, as a person ends it, once its first pass has run the job.
        result = self.user(["timeout", "-s", "INT", "15", demo, build], timeout=40)
        self.event("tools/demo for 15 s")
        data = f"{build}/demo/data"
        said = self.user(["env", f"HOME={self.home}", f"XDG_DATA_HOME={data}", self.inspector,
                          "last", "--json"])
        try:
            jobs = {j["key"]: j for j in json.loads(said.stdout)["jobs"]}
        except (ValueError, KeyError, TypeError):
            jobs = {}
        ends = [((m.get("started") or {}).get("end") or {}).get("state")
                for m in jobs.get("every-minute", {}).get("minutes", [])]
        left = self.systemctl("list-units", "--all", "--no-legend", "--plain",
                              "velmora-demo-*").stdout.strip()
        self.result("demo-journal", "exited" in ends and not left,
                    f"the job's ends: {ends}; units left: {left!r}\ndemo (status "
                    f"{result.returncode}):\n{result.stdout}{result.stderr}\nlast (status "
                    f"{said.returncode}):\n{said.stdout}{said.stderr}")

    def status_attention(self):
        """velmora-schedule status, as the user, raises its hand for the job whose last run
        exited with status 3: a non-zero exit, and the job named."""
        result = self.user(["env", f"HOME={self.home}", self.inspector, "status"])
        said = result.stdout + result.stderr
        # What a person sees: kept in the test's output whether or not the check passes.
        print(f"velmora-schedule status (exit {result.returncode}):\n{said}", flush=True)
        self.result("status-attention", result.returncode != 0 and "failing" in said,
                    f"status {result.returncode}:\n{said}")

    # -- the report -----------------------------------------------------------------------
    def transcript(self):
        """The unit's journal as a person reads it: time, priority, process, message; the
        stand-in's reports and the user manager's lines about the unit included."""
        # --user-unit would match root's own user id: the user's is named instead.
        uid = f"_UID={self.uid}"
        out = self.c.run(["journalctl", "--no-pager", "-o", "json", f"_SYSTEMD_USER_UNIT={UNIT}",
                          uid, "+", f"USER_UNIT={UNIT}", uid]).stdout
        lines, left_out = [], 0
        for raw in out.splitlines():
            if not raw.startswith("{"):
                continue
            e = json.loads(raw)
            text = message(e)
            if STAND_IN_LINE.match(text) and not text.startswith(("start ", "arg ")):
                left_out += 1
                continue
            stamp = clock(int(e.get("__REALTIME_TIMESTAMP", "0")) / 1e6)
            who = f"{e.get('SYSLOG_IDENTIFIER') or e.get('_COMM', '?')}[{e.get('_PID', '?')}]"
            lines.append(f"{stamp} <{e.get('PRIORITY', '?')}> {who}: {text}")
        lines.append(f"({left_out} more lines of the stand-in's reports left out)")
        return "\n".join(lines)

    def report(self):
        failed = [(n, d) for n, p, d in self.results if not p]
        print("\nsummary:")
        for name, passed, _ in self.results:
            print(f"  {name}: {'pass' if passed else 'fail'}")
        return failed


def message(entry):
    text = entry.get("MESSAGE", "")
    if isinstance(text, list):  # bytes that are not UTF-8
        text = bytes(text).decode("utf-8", "replace")
    return text or ""


def inner(args):
    container = Container(args)
    checks = Checks(args, container)

    def stop(signum, _):
        raise Failure(f"ended by signal {signum}" if signum != signal.SIGALRM
                      else f"the test ran over its limit of {DEADLINE} s")
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGALRM):
        signal.signal(s, stop)
    signal.alarm(DEADLINE)
    status = 0
    try:
        container.mount()
        container.boot()
        checks.install()
        checks.add_user()
        checks.enable()
        checks.readme_commands()
        checks.stop_across_minute()
        checks.restart()
        checks.kill()
        checks.reload()
        checks.second_scheduler("second-steps-aside", runtime_dir=True)
        since = checks.last_start
        checks.every_minute(since)
        killed = checks.kill_job(since)
        checks.restart_minute(checks.ticks())
        checks.journal_once()
        shown = checks.last(*killed)
        if args.last_text:
            Path(args.last_text).write_text(shown)
        checks.status_attention()
        # Last of the scheduler's checks: on failure this one runs the job a second time.
        checks.second_scheduler("second-without-runtime-dir", runtime_dir=False)
        checks.off_at_login()
        # Last: the demo's scheduler logs for the same user and edition.
        checks.demo_journal()
    except Skip as e:
        print("SKIPPED: " + str(e))
        status = SKIP
    except Exception as e:
        print(f"FAIL: {e}" if isinstance(e, Failure) else traceback.format_exc())
        status = 1
    try:
        if status != SKIP:
            failed = checks.report()
            if failed or status:
                status = 1
                print("\nfailed:\n" + "\n".join(f"  {n}: {d.strip()}" for n, d in failed))
            if container.init and (status or args.transcript):
                text = checks.transcript() if checks.uid is not None else ""
                events = "\n".join(f"{clock(t)} {w}" for t, w in checks.events)
                if status:
                    print(f"\nwhat the test did:\n{events}\n\nthe unit's journal:\n{text}")
                if args.transcript:
                    heading = f"the unit's journal (journalctl --user-unit={UNIT}, as {USER})"
                    Path(args.transcript).write_text(
                        f"# what the test did\n{events}\n\n# {heading}\n{text}\n")
    finally:
        signal.alarm(0)
        container.stop()
        if clean_up(args.name, args.scope, args.cgroup or [], args.scratch):
            status = status or 1
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder to install from")
    parser.add_argument("--source", required=True, help="the source folder the install reads")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--app-name", required=True)
    parser.add_argument("--transcript", help="write the unit's journal to this file")
    parser.add_argument("--last-text", help="write what velmora-schedule last said to this file")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--scratch", help=argparse.SUPPRESS)
    parser.add_argument("--name", help=argparse.SUPPRESS)
    parser.add_argument("--scope", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--cgroup", action="append", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.source = os.path.abspath(args.source)
    sys.exit(inner(args) if args.inner else outer(args))


if __name__ == "__main__":
    main()
