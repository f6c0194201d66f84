#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Installs the build into a scratch DESTDIR and checks one thing about what lands there:

  layout          every installed file where the README says, and nothing else
  launch          the installed scheduler starts a due job of the application's executable
  systemd-unit    systemd-analyze accepts the user unit, and its ExecStart is the scheduler
  autostart       desktop-file-validate accepts the autostart entry; its Exec does nothing where
                  the user's manager has the unit (enabled, disabled or masked), and starts the
                  scheduler only where no manager answers or it has no such unit
  manual-page     groff reads each manual page without a warning; each names the version
  unusable-prefix a prefix that systemd cannot start a program from stops the install

Each check installs with a plain prefix and, where paths are written into files, with one full
of characters that need escaping. A check whose tool is missing is skipped (status 77).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import support  # noqa: E402

PLAIN_PREFIX = "/usr"
# A space, a specifier, a variable, a command substitution and a field code: each must reach
# systemd and the desktop as this very path.
ODD_PREFIX = "/opt/Velmora 100% $HOME `id` %f"


class Build:
    """The build folder and the install layout that its configuration resolved."""

    def __init__(self, folder, app_name):
        self.folder = Path(folder)
        self.app_name = app_name
        cache = (self.folder / "CMakeCache.txt").read_text()
        self.cmake = re.search(r"^CMAKE_COMMAND:INTERNAL=(.*)$", cache, re.M).group(1)
        dirs = dict(line.split("=", 1) for line in
                    (self.folder / "install-layout.txt").read_text().splitlines() if line)
        self.bundle = dirs["app_bundle_dir"] or (
            dirs["libexecdir"] + "/velmora/" + app_name + ".app")
        self.scheduler_dir = (self.bundle + "/Contents/Library/LoginItems/"
                              "Velmora Scheduler.app/Contents/MacOS")
        self.unit_dir = dirs["systemd_user_unit_dir"]
        self.bindir = dirs["bindir"]
        self.mandir = dirs["mandir"]
        self.datadir = dirs["datadir"]
        self.sysconfdir = dirs["sysconfdir"]
        self.manual_pages = dirs["manual_pages"].split()
        self.version = dirs["version"]


class Installed:
    """One install of the build below destdir with prefix; paths as installed (final) and as
    staged (inside destdir)."""

    def __init__(self, build, destdir, prefix):
        self.build, self.destdir, self.prefix = build, Path(destdir), prefix
        manifest = build.folder / "install_manifest.txt"
        # cmake --install rewrites the build's manifest; keep the one of a real install.
        saved = manifest.read_bytes() if manifest.exists() else None
        try:
            self.result = subprocess.run(
                [build.cmake, "--install", str(build.folder), "--prefix", prefix],
                env=dict(os.environ, DESTDIR=str(destdir)), capture_output=True, text=True)
            self.manifest = (manifest.read_text().splitlines()
                             if self.result.returncode == 0 else [])
        finally:
            if saved is None:
                manifest.unlink(missing_ok=True)
            else:
                manifest.write_bytes(saved)

    def final(self, path):
        return path if path.startswith("/") else self.prefix.rstrip("/") + "/" + path

    def staged(self, path):
        return Path(str(self.destdir) + self.final(path))

    @property
    def scheduler(self):
        return self.final(self.build.scheduler_dir + "/velmora-scheduler")

    @property
    def unit(self):
        return self.staged(self.build.unit_dir + "/velmora-scheduler.service")

    @property
    def sysconfdir(self):
        """The configuration folder for this prefix: GNUInstallDirs' own rule for the default
        (/usr gives /etc, /opt/<name> gives /etc/opt/<name>), which no desktop would find
        under the prefix."""
        configured = self.build.sysconfdir
        if configured != "etc":
            return self.final(configured)
        prefix = self.prefix.rstrip("/")
        if prefix in ("", "/usr"):
            return "/etc"
        if prefix.startswith("/opt/"):
            return "/etc" + prefix
        return prefix + "/etc"

    @property
    def autostart_final(self):
        return self.sysconfdir + "/xdg/autostart/velmora-scheduler.desktop"

    @property
    def autostart(self):
        return Path(str(self.destdir) + self.autostart_final)


def install(build, root, prefix):
    installed = Installed(build, Path(root) / "destdir", prefix)
    if installed.result.returncode != 0:
        support.fail(f"install with prefix {prefix!r} failed:\n"
                     + installed.result.stdout + installed.result.stderr)
    return installed


def check_layout(build, root):
    for n, prefix in enumerate([PLAIN_PREFIX, ODD_PREFIX]):
        installed = install(build, Path(root) / str(n), prefix)
        b = build
        expected = {installed.final(p) for p in [
            b.scheduler_dir + "/velmora-scheduler",
            b.unit_dir + "/velmora-scheduler.service",
        ] + [b.mandir + "/" + page for page in b.manual_pages]
          + ([b.scheduler_dir + "/velmora-schedule", b.bindir + "/velmora-schedule",
              b.datadir + "/bash-completion/completions/velmora-schedule",
              b.datadir + "/zsh/vendor-completions/_velmora-schedule"]
             if args.inspector else [])} | {installed.autostart_final}
        if b.mandir + "/man1/velmora-scheduler.1" not in {b.mandir + "/" + p
                                                          for p in b.manual_pages}:
            support.fail(f"no velmora-scheduler.1 among the manual pages {b.manual_pages}")
        listed = set(installed.manifest)  # final paths, without the DESTDIR
        if listed != expected:
            support.fail(f"prefix {prefix!r}: installed\n  " + "\n  ".join(sorted(listed))
                         + "\nexpected\n  " + "\n  ".join(sorted(expected)))
        for path in expected:
            if not os.path.lexists(str(installed.destdir) + path):
                support.fail(f"listed but missing: {path}")
        scheduler = installed.staged(b.scheduler_dir + "/velmora-scheduler")
        if not os.access(scheduler, os.X_OK):
            support.fail(f"not executable: {scheduler}")
        # The application's executable is not ours, but its folder is made for it.
        macos = installed.staged(b.bundle + "/Contents/MacOS")
        if not macos.is_dir() or any(macos.iterdir()):
            support.fail(f"not an empty folder: {macos}")
        if args.inspector:
            link = installed.staged(b.bindir + "/velmora-schedule")
            inspector = installed.staged(b.scheduler_dir + "/velmora-schedule")
            if not link.is_symlink() or os.path.isabs(os.readlink(link)) \
                    or link.resolve() != inspector.resolve():
                support.fail(f"{link} is not a relative link to {inspector}")
        print(f"prefix {prefix!r}: " + ", ".join(sorted(expected)))


def check_launch(build, root):
    root = Path(root)
    installed = install(build, root, ODD_PREFIX)
    main = installed.staged(build.bundle + "/Contents/MacOS/" + build.app_name)
    shutil.copy(build.folder / "bin" / "stand-in", main)
    record = root / "record.txt"
    support.write_schedule(root / "data", build.app_name, record)
    exe = installed.staged(build.scheduler_dir + "/velmora-scheduler")
    scheduler = support.Scheduler(exe, root)
    try:
        if not support.wait_for(lambda: record.exists() and "\nend\n" in record.read_text()):
            support.fail(f"no job started by {exe}:\n{scheduler.read_log()}")
        report = record.read_text()
        for line in (f"arg 0 [{main}]", "arg 1 [--from-the-installed-scheduler]"):
            if line not in report.splitlines():
                support.fail(f"the job's report lacks {line!r}:\n{report}")
        if not scheduler.running():
            support.fail("the scheduler ended:\n" + scheduler.read_log())
    finally:
        status = scheduler.stop()
    if status != 0:
        support.fail(f"SIGTERM ended the scheduler with {status}:\n{scheduler.read_log()}")
    print(f"{exe} started {main}")


def directives(path):
    """The unit's or entry's lines that set something, comments and sections left out."""
    return [line for line in path.read_text().splitlines()
            if line and not line.startswith(("#", "["))]


def check_systemd_unit(build, root):
    if shutil.which("systemd-analyze") is None:
        support.skip("systemd-analyze is not installed (Debian package systemd)")
    for n, prefix in enumerate([PLAIN_PREFIX, ODD_PREFIX]):
        folder = Path(root) / str(n)
        installed = install(build, folder, prefix)
        unit = installed.unit.read_text()
        for line in ("Type=exec", "Restart=on-failure", "KillMode=process",
                     "ExecReload=kill -HUP $MAINPID",
                     "WantedBy=default.target", "Documentation=man:velmora-scheduler(1)"):
            if line not in unit.splitlines():
                support.fail(f"the unit lacks {line!r}:\n{unit}")
        # systemd-analyze checks that ExecStart's program exists, and --root does not cover
        # user units: the unit is verified as it would read with the DESTDIR in front of the
        # path, nothing else changed. It also asks man for the page the unit documents.
        destdir = str(installed.destdir)
        if re.search(r"[\"'\\%\s]", destdir):
            support.fail(f"the scratch folder {destdir} needs escaping itself; set TMPDIR")
        staged_unit = folder / "velmora-scheduler.service"
        staged_unit.write_text(unit.replace('ExecStart="', 'ExecStart="' + destdir, 1))
        runtime = folder / "run"
        runtime.mkdir(mode=0o700)
        result = subprocess.run(
            ["systemd-analyze", "--user", "verify", str(staged_unit)],
            env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime),
                     MANPATH=str(installed.staged(build.mandir))),
            capture_output=True, text=True)
        if result.returncode != 0 or result.stdout or result.stderr:
            support.fail(f"systemd-analyze verify, prefix {prefix!r}, status "
                         f"{result.returncode}:\n{result.stdout}{result.stderr}\n{unit}")
        print(f"prefix {prefix!r}: systemd-analyze verify accepts the unit")


# The user's manager as the entry's command finds it (the state of the unit it reports, or no
# answer at all), and what must then happen.
MANAGERS = [
    # Loaded whether enabled or disabled: the manager starts an enabled unit by itself, and a
    # disabled one must stay off.
    ("the unit is loaded", "loaded", "nothing"),
    ("the unit is masked", "masked", "nothing"),
    ("the manager has no such unit", "not-found", "scheduler"),
    ("no user manager answers", None, "scheduler"),
]
FAKE_SYSTEMCTL = """#!/bin/sh
echo "systemctl $*" >> "$CALLS"
case "$1 $2" in
  "--user show") [ -n "$STATE" ] || exit 1; echo "$STATE" ;;
  "--user start") ;;
  *) exit 1 ;;
esac
"""


def check_entry_command(arguments, folder):
    """Runs the entry's command with a stand-in systemctl for each state of the manager, and a
    stand-in scheduler in place of the installed one."""
    folder.mkdir(parents=True, exist_ok=True)
    bin_dir = folder / "bin"
    bin_dir.mkdir()
    (bin_dir / "systemctl").write_text(FAKE_SYSTEMCTL)
    (bin_dir / "systemctl").chmod(0o755)
    calls = folder / "calls.txt"
    scheduler = folder / "scheduler"
    scheduler.write_text('#!/bin/sh\necho "scheduler $*" >> "$CALLS"\n')
    scheduler.chmod(0o755)
    command = arguments[:-1] + [str(scheduler)]
    for label, state, expected in MANAGERS:
        calls.write_text("")
        env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "CALLS": str(calls), "STATE": state or ""}
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=30)
        ran = [line for line in calls.read_text().splitlines()
               if not line.startswith("systemctl --user show ")]
        want = {"nothing": [], "scheduler": ["scheduler "]}[expected]
        if result.returncode != 0 or ran != want:
            support.fail(f"{label}: the entry's command ran {ran} (status {result.returncode}), "
                         f"expected {want}:\n{result.stderr}\n{command}")
        print(f"{label}: the entry's command ran {ran or 'nothing'}")


def check_autostart(build, root):
    if shutil.which("desktop-file-validate") is None:
        support.skip("desktop-file-validate is not installed (Debian package desktop-file-utils)")
    for n, prefix in enumerate([PLAIN_PREFIX, ODD_PREFIX]):
        installed = install(build, Path(root) / str(n), prefix)
        entry = installed.autostart
        if not entry.exists():
            support.fail(f"prefix {prefix!r}: no autostart entry at {entry}")
        result = subprocess.run(["desktop-file-validate", str(entry)],
                                capture_output=True, text=True)
        if result.returncode != 0 or result.stdout or result.stderr:
            support.fail(f"desktop-file-validate, prefix {prefix!r}:\n"
                         f"{result.stdout}{result.stderr}\n{entry.read_text()}")
        lines = directives(entry)
        # systemd's autostart generator, and a session systemd manages, leave it to the unit.
        for skipped in ("X-systemd-skip=true", "X-GNOME-HiddenUnderSystemd=true"):
            if skipped not in lines:
                support.fail(f"the entry lacks {skipped}:\n{entry.read_text()}")
        execs = [line[len("Exec="):] for line in lines if line.startswith("Exec=")]
        if len(execs) != 1:
            support.fail(f"not one Exec line:\n{entry.read_text()}")
        arguments = support.desktop_exec_arguments(execs[0])
        if arguments[:2] != ["/bin/sh", "-c"] or len(arguments) != 4 \
                or arguments[3] != installed.scheduler:
            support.fail(f"Exec does not run a command over {installed.scheduler}: {arguments}")
        print(f"prefix {prefix!r}: desktop-file-validate accepts {installed.autostart_final}; "
              f"Exec names {installed.scheduler}")
        check_entry_command(arguments, Path(root) / str(n) / "run")


def check_manual_page(build, root):
    if shutil.which("groff") is None:
        support.skip("groff is not installed (Debian package groff-base)")
    installed = install(build, root, PLAIN_PREFIX)
    for name in build.manual_pages:
        page = installed.staged(build.mandir + "/" + name)
        result = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", str(page)],
                                capture_output=True, text=True)
        if result.returncode != 0 or result.stderr:
            support.fail(f"groff on {page}:\n{result.stderr}")
        title = next((line for line in page.read_text().splitlines()
                      if line.startswith(".TH ")), "")
        if build.version not in title or "@" in title:
            support.fail(f"{page}: the title line does not name version {build.version}: {title}")
        print(f"groff reads {page} without a warning; its title names {build.version}")


def check_unusable_prefix(build, root):
    if build.bundle.startswith("/"):
        support.skip(f"VELMORA_APP_BUNDLE_DIR is absolute ({build.bundle}): no prefix reaches "
                     "the scheduler's path")
    # (A backslash CMake itself cannot install to.)
    for prefix in ["/opt/it's", '/opt/say "velmora"']:
        installed = Installed(build, Path(root) / "destdir", prefix)
        output = installed.result.stdout + installed.result.stderr
        if installed.result.returncode == 0 or "systemd cannot start" not in output:
            support.fail(f"prefix {prefix!r} installed (status {installed.result.returncode}):"
                         f"\n{output}")
        print(f"prefix {prefix!r} refused")


CHECKS = {"layout": check_layout, "launch": check_launch, "systemd-unit": check_systemd_unit,
          "autostart": check_autostart, "manual-page": check_manual_page,
          "unusable-prefix": check_unusable_prefix}

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("check", choices=sorted(CHECKS))
parser.add_argument("--build", required=True, help="the build folder")
parser.add_argument("--app-name", required=True, help="the edition's application name")
parser.add_argument("--inspector", default="0", help="1 when velmora-schedule is built")
args = parser.parse_args()
args.inspector = args.inspector == "1"

with support.scratch() as scratch:
    CHECKS[args.check](Build(args.build, args.app_name), scratch)
