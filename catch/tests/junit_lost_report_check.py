#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# A JUnit report that cannot be written fails the run: for each executable
# and test case given, the vek-junit reporter writes to a full device, to a
# full standard output and to a folder that does not exist, and each run must
# exit non-zero with one line on stderr naming where the report was to go.
# With two vek-junit reporters, one to a writable file and one to a full
# device, the line names the full device, in either order, and the written
# report is complete. A report to a writable file is the control: exit 0,
# nothing on stderr.
#
#   junit_lost_report_check.py --workdir DIR --run EXE TEST [--run EXE TEST]...
import argparse
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--workdir", required=True, help="fresh folder the runs happen in")
    p.add_argument("--run", nargs=2, action="append", required=True, metavar=("EXE", "TEST"))
    args = p.parse_args()
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    missing = os.path.join(args.workdir, "no", "such", "folder", "report.xml")
    written = os.path.join(args.workdir, "report.xml")
    good = os.path.join(args.workdir, "good.xml")
    # (what, reporter arguments, standard output, text stderr must name; None: the run succeeds)
    cases = [
        ("full device", ["-r", "vek-junit", "-o", "/dev/full"], subprocess.DEVNULL, "'/dev/full'"),
        ("full standard output", ["-r", "vek-junit"], "/dev/full", "standard output"),
        ("folder that does not exist", ["-r", "vek-junit", "-o", missing], subprocess.DEVNULL, "'" + missing + "'"),
        ("full device after a good file",
         ["-r", "vek-junit::out=" + good, "-r", "vek-junit::out=/dev/full"], subprocess.DEVNULL, "'/dev/full'"),
        ("full device before a good file",
         ["-r", "vek-junit::out=/dev/full", "-r", "vek-junit::out=" + good], subprocess.DEVNULL, "'/dev/full'"),
        ("writable file", ["-r", "vek-junit", "-o", written], subprocess.DEVNULL, None),
    ]
    problems = []
    for exe, test in args.run:
        exe = os.path.abspath(exe)
        for what, reporters, stdout, named in cases:
            if os.path.exists(good):
                os.remove(good)
            out = open(stdout, "wb") if isinstance(stdout, str) else stdout
            try:
                r = subprocess.run([exe, *reporters, test], stdout=out, stderr=subprocess.PIPE,
                                   cwd=args.workdir, timeout=120)
            finally:
                if isinstance(stdout, str):
                    out.close()
            err = r.stderr.decode(errors="replace")
            lines = err.splitlines()
            where = "%s %s, report to a %s" % (os.path.basename(exe), test, what)
            if named is None:
                if r.returncode != 0 or err:
                    problems.append("%s: exit %d, stderr %r" % (where, r.returncode, err))
                elif not any(tc.get("name") == test for tc in ET.parse(written).iter("testcase")):
                    problems.append("%s: the report has no <testcase name=%r>" % (where, test))
                continue
            if r.returncode == 0:
                problems.append("%s: exit 0 although the report was lost" % where)
            if len(lines) != 1 or named not in lines[0] or good in err:
                problems.append("%s: stderr should be one line naming %s alone, is %r" % (where, named, err))
            if any(a.endswith("=" + good) for a in reporters) and not any(
                    tc.get("name") == test for tc in ET.parse(good).iter("testcase")):
                problems.append("%s: the good report has no <testcase name=%r>" % (where, test))
    for line in problems:
        print("junit_lost_report_check: " + line)
    print("%d passed, %d failed" % (len(args.run) * len(cases) - len(problems), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
