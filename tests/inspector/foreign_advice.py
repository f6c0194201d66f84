#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The advice of velmora-schedule on time specifications written for other schedulers, judged
by an independent reading (python3-croniter, Debian's package; no network).

For each row of foreign_specs.tsv: the replacement the tool offers (JSON "replacement"), and
whether its runs, as the tool lists them, are the runs croniter finds for the foreign text.
Prints the counts (kept, changed, missing, rightly none) and every changed row; exits 1 when
any replacement changes the meaning, 77 when croniter is not installed.

croniter reads five fields as cron does and six with seconds last. Text with seconds first is
given to it with the seconds moved last, "?" as "*", and (where "?" is written, as those
schedulers count) weekday numbers 1 = Sunday to 7 moved down by one.
"""
import argparse
import json
import os
import re
import subprocess
import sys
from datetime import datetime

try:
    from croniter import croniter
except ImportError:
    print("python3-croniter is not installed")
    sys.exit(77)

RUNS = 300
START = datetime(2026, 12, 31, 23, 59, 59)


def croniter_text(notation, text):
    """The text as croniter reads it, or None where it cannot (a year)."""
    fields = text.split(" ")
    if notation == "cron":
        return " ".join("*" if f == "?" else f for f in fields)
    if notation == "last":
        return text
    if len(fields) == 7:
        if fields[6] not in ("*", "?"):
            return None
        fields = fields[:6]
    seconds, rest = fields[0], fields[1:]
    if "?" in fields:
        rest[4] = re.sub(r"\d+", lambda m: str(int(m.group()) - 1), rest[4])
    rest = ["*" if f == "?" else f for f in rest]
    return " ".join(rest + [seconds])


def reference(notation, text):
    expression = croniter_text(notation, text)
    if expression is None:
        return None
    try:
        it = croniter(expression, START)
        return [it.get_next(datetime).strftime("%Y-%m-%dT%H:%M:%S") for _ in range(RUNS)]
    except Exception:  # croniter rejects it: no reference
        return None


def explain(binary, texts, arguments=()):
    """The tool's explanations of texts, in their order: one run for all of them, as each run
    of a sanitized build costs a tenth of a second before it reads anything."""
    if not texts:
        return []
    env = {"TZ": "UTC0", "LANG": "C", "PATH": "/usr/bin:/bin"}
    run = subprocess.run([binary, "explain", "--json", "--from", "2027-01-01T00:00", *arguments,
                          "--", *texts], capture_output=True, text=True, env=env)
    found = json.loads(run.stdout)
    found = found["explanations"] if len(texts) > 1 else [found]
    if len(found) != len(texts):
        sys.exit("explain gave %d explanations for %d texts" % (len(found), len(texts)))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--table", default=os.path.join(os.path.dirname(__file__),
                                                         "foreign_specs.tsv"))
    args = parser.parse_args()
    counts = {"kept": 0, "changed": 0, "missing": 0, "none": 0, "unjudged": 0,
              "clean": 0}
    changed = []
    rows = []
    for line in open(args.table, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        columns = line.rstrip("\n").split("\t")
        rows.append((columns[0], columns[1], columns[2] if len(columns) > 2 else ""))
    judged = []  # (text, replacement, croniter's runs or None, none)
    for (notation, text, mark), found in zip(rows, explain(args.tool, [r[1] for r in rows])):
        none = mark == "none"
        # croniter 1.3.5 skips the 1st of March after a leap February in a day step.
        unjudged = mark == "croniter-skips"
        replacements = {w["replacement"] for w in found["warnings"] if w.get("replacement")}
        if not found["warnings"] and not none:
            counts["clean"] += 1  # it means the same here: nothing to replace
            continue
        if not replacements:
            counts["none" if none else "missing"] += 1
            continue
        if len(replacements) > 1:
            counts["changed"] += 1
            changed.append((text, sorted(replacements), "more than one replacement"))
            continue
        replacement = replacements.pop()
        expected = None if unjudged else reference(notation, text)
        if expected is None and not none:
            # croniter rejects it (a backwards name range) or misreads it: the tool's own proof
            # is the only judge.
            counts["unjudged"] += 1
            continue
        judged.append((text, replacement, expected, none))
    listed = explain(args.tool, [j[1] for j in judged], ["--count", str(RUNS)])
    for (text, replacement, expected, none), found in zip(judged, listed):
        # To the minute: a job here starts in the first seconds of its minute. The tool looks
        # 28 years ahead, so a yearly job lists fewer runs.
        got = [r[:16] for r in found["next"]]
        expected = expected and [r[:16] for r in expected]
        within = expected and [r for r in expected if r < "2055"]
        n = min(len(got), len(expected or []))
        if none or expected is None or got[:n] != expected[:n] or n < min(RUNS, len(within)):
            counts["changed"] += 1
            first = next((i for i, (a, b) in enumerate(zip(got, expected or [])) if a != b), None)
            changed.append((text, replacement, "first difference at run %s" % first))
        else:
            counts["kept"] += 1
    print("kept %(kept)d, changed %(changed)d, missing %(missing)d, rightly none %(none)d, "
          "not judged by croniter %(unjudged)d, clean here %(clean)d" % counts)
    for row in changed:
        print("changed: %r -> %r (%s)" % row)
    return 1 if counts["changed"] else 0


if __name__ == "__main__":
    sys.exit(main())
