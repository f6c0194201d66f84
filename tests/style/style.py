#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tree's formatting (clang-format) and the chosen clang-tidy checks.

  style.py format --source DIR          fails naming the files that differ from .clang-format
  style.py format --source DIR --fix    rewrites exactly those files (make format)
  style.py tidy --source DIR --build DIR

tidy checks the sources in parallel and remembers, in the build folder, each source it found
clean with what it was checked against (clang-tidy's version, .clang-tidy, the compile command,
the source and every project header it includes): a later run checks again only the sources
where any of that changed, so a changed header re-checks exactly the sources that include it.

Exits 77 (a skip for CTest) when a tool is not installed."""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# The same fail and skip (exit 77) as the packaging tests, and the same priority for bulk work.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "packaging"))
from support import BULK, fail, skip  # noqa: E402

# The folders of C++ sources, for a tree that is not a git checkout (a release archive).
SOURCE_FOLDERS = ["app", "base", "bench", "cmdfile", "edition", "fuzz", "platform", "plist",
                  "schedule", "tests", "tools"]
# What clang-tidy checks: the shipped programs' own sources, not the tests, benchmarks or fuzzers.
TIDY_FOLDERS = ["app", "base", "cmdfile", "edition", "platform", "plist", "schedule",
                "tools/velmora-schedule"]


def tool(*names, package):
    """The first of the names on PATH; a skip naming the Debian package when none is."""
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    skip(f"{names[0]} is not installed (Debian package {package}; tools/install-deps installs it)")


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def llvm_escape(text):
    """Text as a literal in clang-tidy's (POSIX extended) regular expressions."""
    return re.sub(r"([][\\.^$|()*+?{}])", r"\\\1", text)


def tracked_files(source):
    """The C++ files git tracks in the tree, or, outside a checkout, those in its source folders.
    Paths are relative to the source folder, sorted."""
    git = shutil.which("git")
    top = git and subprocess.run([git, "-C", str(source), "rev-parse", "--show-toplevel"],
                                 capture_output=True, text=True)
    if top and top.returncode == 0 and Path(top.stdout.strip()).resolve() == source.resolve():
        listed = subprocess.run([git, "-C", str(source), "ls-files", "-z", "--", "*.cpp", "*.h"],
                                capture_output=True, text=True, check=True)
        # A file deleted but not yet committed is still listed; there is nothing to format.
        return sorted(f for f in listed.stdout.split("\0") if f and (source / f).is_file())
    files = []
    for folder in SOURCE_FOLDERS:
        for pattern in ("*.cpp", "*.h"):
            files += [str(p.relative_to(source)) for p in (source / folder).rglob(pattern)]
    return sorted(files)


def format_command(args):
    source = args.source.resolve()
    clang_format = tool("clang-format", "clang-format-14", package="clang-format")
    files = tracked_files(source)
    if not files:
        fail(f"no C++ files found under {source}")
    if args.fix:
        # In batches, so a long list stays within the command line's limit.
        for start in range(0, len(files), 50):
            subprocess.run([clang_format, "-i", *files[start:start + 50]], cwd=source, check=True)
        return

    def differs(name):
        result = subprocess.run([clang_format, "--dry-run", "--Werror", name], cwd=source,
                                capture_output=True, text=True)
        return result.returncode != 0

    with concurrent.futures.ThreadPoolExecutor(max_workers=cores()) as pool:
        differing = [name for name, bad in zip(files, pool.map(differs, files)) if bad]
    if differing:
        listing = "\n".join("  " + name for name in differing)
        fail(f"{len(differing)} of {len(files)} files differ from .clang-format "
             f"({Path(clang_format).name} --dry-run --Werror):\n{listing}\n"
             f"Fix them with: make format")
    print(f"{len(files)} files formatted as .clang-format says")


# The sources found clean, with the digest of what each was checked against.
TIDY_CACHE = "style-tidy-clean.json"


def project_headers(entry, source, build):
    """The project's headers the compile command's source includes, directly or not, as the
    compiler finds them (-MM), sorted; None when the compiler cannot say."""
    command = entry.get("arguments") or shlex.split(entry["command"])
    command = list(command)
    if "-o" in command:
        command[command.index("-o") + 1] = os.devnull
    with tempfile.NamedTemporaryFile(prefix="velmora-tidy-", suffix=".d") as rule:
        result = subprocess.run([*command, "-MM", "-MF", rule.name], cwd=entry["directory"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            return None
        text = Path(rule.name).read_text()
    # A make rule: the target, a colon, then the prerequisites (spaces in names escaped).
    names = text.replace("\\\n", " ").split(":", 1)[-1].replace("\\ ", "\0").split()
    headers = set()
    for name in names:
        path = Path(entry["directory"], name.replace("\0", " ")).resolve()
        if path.suffix != ".cpp" and (path.is_relative_to(source) or path.is_relative_to(build)):
            headers.add(path)
    return sorted(headers)


def digest(parts):
    hasher = hashlib.sha256()
    for part in parts:
        data = part if isinstance(part, bytes) else str(part).encode()
        hasher.update(len(data).to_bytes(8, "little") + data)
    return hasher.hexdigest()


def tidy_digests(files, entries, source, build, common):
    """Each source's digest: what a check of it depends on; None where that is not known."""
    def one(name):
        headers = project_headers(entries[name], source, build)
        if headers is None:
            return None
        try:
            contents = [Path(name).read_bytes()] + [h.read_bytes() for h in headers]
        except OSError:
            return None
        command = entries[name].get("command") or " ".join(entries[name]["arguments"])
        return digest([common, command, name, *map(str, headers), *contents])

    with concurrent.futures.ThreadPoolExecutor(max_workers=cores()) as pool:
        return dict(zip(files, pool.map(one, files)))


def tidy_command(args):
    source = args.source.resolve()
    build = args.build.resolve()
    clang_tidy = tool("clang-tidy", "clang-tidy-14", package="clang-tidy")
    database = build / "compile_commands.json"
    if not database.is_file():
        skip(f"{database} is missing (CMAKE_EXPORT_COMPILE_COMMANDS; a generator that writes it)")
    entries = {str(Path(entry["directory"], entry["file"]).resolve()): entry
               for entry in json.loads(database.read_text())}
    compiled = set(entries)
    wanted = sorted(str(p.resolve()) for folder in TIDY_FOLDERS
                    for p in (source / folder).rglob("*.cpp"))
    files = [f for f in wanted if f in compiled]
    # A source this configuration does not compile has no flags to check it with.
    for name in wanted:
        if name not in compiled:
            print(f"not compiled in this build, not checked: {Path(name).relative_to(source)}")
    if not files:
        fail(f"none of the sources is in {database}")
    # Diagnostics in the project's own headers too, not only in the sources.
    header_filter = "^" + llvm_escape(str(source)) + "/(" + "|".join(
        llvm_escape(f) for f in TIDY_FOLDERS) + ")/"
    version = subprocess.run([clang_tidy, "--version"], capture_output=True, text=True).stdout
    # A GCC build's compile commands may hold GCC-only warning and optimisation options.
    extras = ["-Wno-unknown-warning-option", "-Wno-ignored-optimization-argument"]
    common = digest([version, (source / ".clang-tidy").read_bytes(), header_filter,
                     " ".join(extras)])
    digests = tidy_digests(files, entries, source, build, common)
    cache = build / TIDY_CACHE
    try:
        clean = json.loads(cache.read_text())
    except (OSError, ValueError):
        clean = {}
    if not isinstance(clean, dict):
        clean = {}
    unchanged = [f for f in files if digests[f] is not None and clean.get(f) == digests[f]]
    to_check = [f for f in files if f not in unchanged]

    def one(name):
        return subprocess.run([*BULK, clang_tidy, "-quiet", "-p", str(build),
                               "-header-filter=" + header_filter,
                               *("--extra-arg=" + e for e in extras), name],
                              cwd=source, capture_output=True, text=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=cores()) as pool:
        results = dict(zip(to_check, pool.map(one, to_check)))
    # Only what the checks found clean is remembered; the rest is checked again next time.
    remembered = {f: digests[f] for f in unchanged}
    remembered.update({f: digests[f] for f, r in results.items()
                       if r.returncode == 0 and digests[f] is not None})
    written = cache.with_name(cache.name + ".new")
    written.write_text(json.dumps(remembered, indent=0, sort_keys=True))
    written.replace(cache)
    # clang-tidy colours the diagnostics whatever the output is; CTest's log is plain text.
    output = re.sub(r"\x1b\[[0-9;]*m", "", "".join(
        r.stdout + r.stderr for r in results.values() if r.returncode != 0))
    failed = any(r.returncode != 0 for r in results.values())
    if failed:
        fail(f"clang-tidy ({Path(clang_tidy).name}, the checks in .clang-tidy) found problems; "
             f"{len(files)} sources checked:\n{output}")
    print(f"clang-tidy: {len(files)} sources clean ({len(to_check)} checked, {len(unchanged)} "
          f"unchanged since they were found clean)")


parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
commands = parser.add_subparsers(dest="command", required=True)
format_parser = commands.add_parser("format")
format_parser.add_argument("--source", type=Path, required=True)
format_parser.add_argument("--fix", action="store_true", help="rewrite the files in place")
format_parser.set_defaults(run=format_command)
tidy_parser = commands.add_parser("tidy")
tidy_parser.add_argument("--source", type=Path, required=True)
tidy_parser.add_argument("--build", type=Path, required=True)
tidy_parser.set_defaults(run=tidy_command)
arguments = parser.parse_args()
arguments.run(arguments)
