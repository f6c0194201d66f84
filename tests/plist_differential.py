#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes property lists with plistlib for the differential test of the reader.

For every document NAME it writes NAME.bin (binary), NAME.xml (XML, when the document can
be written as XML) and NAME.expected: the value in the canonical form of
tests/plist_dump.h. manifest.txt lists "NAME XML PLISTUTIL", one per line: XML is 1 when
NAME.xml exists, PLISTUTIL is 1 when plistutil 2.2.0 converts the document faithfully.

Usage: plist_differential.py OUTPUT_FOLDER
"""
import datetime
import math
import os
import plistlib
import random
import struct
import sys

EPOCH = datetime.datetime(2001, 1, 1)


def text(s):
    out = '"'
    for b in s.encode("utf-8"):
        c = chr(b)
        out += c if 0x20 <= b < 0x7F and c not in '"\\' else "\\x%02x" % b
    return out + '"'


def dump(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, plistlib.UID):
        return "u%d" % v.data
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return "r" + struct.pack(">d", v).hex()
    if isinstance(v, datetime.datetime):
        return "d" + struct.pack(">d", (v - EPOCH).total_seconds()).hex()
    if isinstance(v, (bytes, bytearray)):
        return "b" + bytes(v).hex()
    if isinstance(v, str):
        return text(v)
    if isinstance(v, list):
        return "[" + ",".join(dump(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(text(k) + ":" + dump(x) for k, x in v.items()) + "}"
    raise TypeError(type(v))


def xml_safe(v):
    """XML holds no UID, and XML 1.0 no control characters; CR would come back as LF."""
    if isinstance(v, plistlib.UID):
        return False
    if isinstance(v, str):
        return all(c in "\t\n" or ord(c) >= 0x20 for c in v)
    if isinstance(v, list):
        return all(xml_safe(x) for x in v)
    if isinstance(v, dict):
        return all(xml_safe(k) and xml_safe(x) for k, x in v.items())
    return True


def plistutil_safe(v):
    """plistutil 2.2.0 writes years before 1000 without their leading zeros (a date no reader
    takes) and -0.0 as 0.0; XML-safe documents without those convert faithfully."""
    if isinstance(v, datetime.datetime):
        return v.year >= 1000
    if isinstance(v, float):
        return not (v == 0 and math.copysign(1, v) < 0)
    if isinstance(v, list):
        return all(plistutil_safe(x) for x in v)
    if isinstance(v, dict):
        return all(plistutil_safe(x) for x in v.values())
    return True


# Characters for random strings: XML specials, whitespace, 2-, 3- and 4-byte UTF-8, and
# (for binary-only documents) NUL and other control characters.
SAFE = list("abcXYZ019 <>&'\"]]\t\n/*-") + ["\u00e9", "\u4e2d", "\u20ac", "\ufffd",
                                             "\U0001F600", "\U0010FFFF", "\U00010000"]
CONTROL = ["\x00", "\x01", "\x1f", "\r"]


def random_string(rng, binary_only):
    alphabet = SAFE + (CONTROL if binary_only else [])
    n = rng.choice([0, 1, 3, 8, 20])
    return "".join(rng.choice(alphabet) for _ in range(n))


def random_scalar(rng, binary_only):
    kind = rng.randrange(8 if binary_only else 7)
    if kind == 0:
        return random_string(rng, binary_only)
    if kind == 1:
        return rng.choice([0, 1, -1, 255, 256, 65535, 65536, 2**31, -2**31, 2**32, 2**63 - 1,
                           -2**63, 2**63, 2**64 - 1, rng.randrange(-2**63, 2**64)])
    if kind == 2:
        # No -0.0 here: plistlib's binary writer stores equal scalars once, and -0.0 == 0.0.
        return rng.choice([0.0, 0.5, 0.1, -1e-300, 1e300, 5e-324, 1.7976931348623157e308,
                           math.inf, -math.inf, math.nan, rng.uniform(-1e6, 1e6)])
    if kind == 3:
        return rng.random() < 0.5
    if kind == 4:
        return datetime.datetime(rng.randrange(1, 10000), rng.randrange(1, 13), rng.randrange(1, 29),
                                 rng.randrange(24), rng.randrange(60), rng.randrange(60))
    if kind == 5:
        return bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 2, 3, 4, 50])))
    if kind == 6:
        return rng.choice(["", "shared", "time", "command"])  # repeats: plistlib shares them
    return plistlib.UID(rng.choice([0, 1, 255, 256, 2**32, 2**63]))


def random_value(rng, depth, binary_only, budget):
    """budget: a one-item list, the values this document may still get."""
    budget[0] -= 1
    if depth > 0 and budget[0] > 0 and rng.random() < 0.45:
        n = rng.choice([0, 1, 2, 5, 9, 15, 16, 40])
        if rng.random() < 0.5:
            return [random_value(rng, depth - 1, binary_only, budget) for _ in range(n)]
        return {random_string(rng, binary_only): random_value(rng, depth - 1, binary_only, budget)
                for _ in range(n)}
    return random_scalar(rng, binary_only)


def schedule(jobs):
    return {
        "Jobs": {"job-%05d" % i: {"time": "%d %d * * *" % (i % 60, i % 24),
                                  "command": ["-run", "backup-%d" % i, "/var/db/x"]}
                 for i in range(jobs)},
        "oci": {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"},
    }


def documents():
    yield "schedule", schedule(3)
    yield "schedule-large", schedule(3000)
    yield "empty-dict", {}
    yield "root-array", [1, "two", [3.0]]
    yield "root-string", "just a string"
    yield "unicode-keys", {"\u00e9": 1, "\U0001F600": 2, "": 3, " ": 4, "a\tb": 5}
    yield "nul-and-controls", {"a\x00b": "c\x00d", "ctl": "\x01\x1f\r", "\x00": b"\x00"}
    yield "uids", [plistlib.UID(0), plistlib.UID(2**40)]
    yield "nested", {"a": [{"b": [[[], {}]]}]}
    yield "negative-zero", [-0.0, 1.0]
    yield "shared", ["x" * 30, "x" * 30, {"k": "x" * 30, "x" * 30: "k"}]
    rng = random.Random(20240601)
    for i in range(150):
        binary_only = i % 3 == 0
        yield "random-%03d" % i, random_value(rng, 5, binary_only, [200])


def main():
    folder = sys.argv[1]
    manifest = []
    for name, value in documents():
        base = os.path.join(folder, name)
        with open(base + ".bin", "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
        xml = xml_safe(value)
        if xml:
            with open(base + ".xml", "wb") as f:
                plistlib.dump(value, f, fmt=plistlib.FMT_XML, sort_keys=False)
        with open(base + ".expected", "w") as f:
            f.write(dump(value))
        manifest.append("%s %d %d\n" % (name, xml, xml and plistutil_safe(value)))
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.writelines(manifest)


if __name__ == "__main__":
    main()
