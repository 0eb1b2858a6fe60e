#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# Reads the suite's JUnit report the way a CI system does (Debian's
# python3-junitparser) and holds it against Catch2's XML report of the same
# run: every test case and every section that ran must be there, with a time
# and the same outcome.
#
#   junit_report_check.py --exe ModuleTest --workdir DIR [--link-from DIR]
#                         [--env NAME=VALUE]... [--expect CASE=OUTCOME]...
#                         [--expect-text CASE=TEXT]... [--spec SPEC]...
#                         [--reporter NAME]
#
# OUTCOME is passed, failed or skipped; "*" as CASE stands for every test case
# that ran (all, or those the Catch2 test specs select).
import argparse
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

try:
    import junitparser
except ImportError:
    sys.exit("junit_report_check: python3-junitparser is not installed for /usr/bin/python3 "
             "(scripts/install-deps installs it)")

OUTCOMES = ("passed", "failed", "skipped")


def fail(message):
    sys.exit("junit_report_check: " + message)


def pair(text, what):
    name, sep, value = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError("%s must be NAME=VALUE, not %r" % (what, text))
    return name, value


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--exe", required=True, help="the test executable")
    p.add_argument("--workdir", required=True, help="fresh folder the run happens in")
    p.add_argument("--link-from", help="folder whose code object files and companion are linked in")
    p.add_argument("--reporter", default="vek-junit", help="the JUnit reporter (default vek-junit)")
    p.add_argument("--env", action="append", default=[], type=lambda t: pair(t, "--env"))
    p.add_argument("--expect", action="append", default=[], type=lambda t: pair(t, "--expect"))
    p.add_argument("--expect-text", action="append", default=[], type=lambda t: pair(t, "--expect-text"))
    p.add_argument("--spec", action="append", default=[], metavar="SPEC",
                   help="a Catch2 test spec selecting the test cases to run (default: all)")
    args = p.parse_args()
    args.exe = os.path.abspath(args.exe)
    if not os.access(args.exe, os.X_OK):
        p.error("--exe %s: no such executable" % args.exe)
    for case, outcome in args.expect:
        if outcome not in OUTCOMES:
            p.error("--expect %s=%s: outcome must be one of %s" % (case, outcome, ", ".join(OUTCOMES)))
    return args


def prepare_workdir(workdir, link_from):
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    if link_from:
        for entry in sorted(os.listdir(link_from)):
            source = os.path.join(link_from, entry)
            if entry.endswith(".code") or (os.path.isfile(source) and entry.endswith("_exe")):
                os.symlink(source, os.path.join(workdir, entry))


def run_suite(args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEK_EMU_")}
    env.update(dict(args.env))
    junit = os.path.join(args.workdir, "report.junit.xml")
    catch_xml = os.path.join(args.workdir, "report.catch.xml")
    command = [args.exe] + args.spec + ["-r", "%s::out=%s" % (args.reporter, junit), "-r", "xml::out=%s" % catch_xml]
    listed = subprocess.run([args.exe] + args.spec + ["--list-tests", "--verbosity", "quiet"], cwd=args.workdir, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    if listed.returncode != 0:
        fail("%s --list-tests exited with %d: %s" % (args.exe, listed.returncode, listed.stderr.strip()))
    names = [line.strip() for line in listed.stdout.splitlines() if line.strip()]
    done = subprocess.run(command, cwd=args.workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=600)
    print("ran %s (exit status %d)" % (" ".join(command), done.returncode))
    for path in (junit, catch_xml):
        if not os.path.isfile(path):
            fail("the run wrote no %s; its output:\n%s" % (path, done.stdout))
    return names, junit, catch_xml, done.returncode


def catch_outcomes(path):
    """Outcome of every test case and section path in Catch2's XML report."""
    found = {}
    order = []

    def note(name, failed, skipped):
        if name not in found:
            found[name] = [False, False]
            order.append(name)
        found[name][0] |= failed
        found[name][1] |= skipped

    def walk(element, prefix):
        for section in element.findall("Section"):
            name = prefix + "/" + section.get("name").strip()
            results = section.find("OverallResults")
            failed = results is not None and int(results.get("failures", "0")) > 0
            skipped = results is not None and results.get("skipped") == "true"
            note(name, failed, skipped)
            walk(section, name)

    root = ET.parse(path).getroot()
    for case in root.iter("TestCase"):
        name = case.get("name")
        result = case.find("OverallResult")
        failed = result is not None and result.get("success") != "true"
        skipped = result is not None and int(result.get("skips", "0")) > 0
        note(name, failed, skipped)
        walk(case, name)
    return {name: ("failed" if f else "skipped" if s else "passed") for name, (f, s) in found.items()}, order


def junit_outcomes(path):
    """Outcome, time, result text and output of every <testcase>, read by junitparser."""
    report = junitparser.JUnitXml.fromfile(path)
    suites = [report] if isinstance(report, junitparser.TestSuite) else list(report)
    found = {}
    for suite in suites:
        for case in suite:
            if case.name in found:
                fail("%s lists %r twice" % (path, case.name))
            if case.time is None or case.time < 0:
                fail("%s: %r has no valid time" % (path, case.name))
            kinds = {type(r).__name__ for r in case.result}
            if kinds & {"Failure", "Error"}:
                outcome = "failed"
            elif "Skipped" in kinds:
                outcome = "skipped"
            else:
                outcome = "passed"
            text = "\n".join(["%s %s" % (r.message or "", r.text or "") for r in case.result] +
                             [case.system_out or "", case.system_err or ""])
            found[case.name] = (outcome, text)
    return found


def main():
    args = parse_args()
    prepare_workdir(args.workdir, args.link_from)
    names, junit_path, catch_path, status = run_suite(args)
    if not names:
        fail("%s lists no test cases" % args.exe)
    junit = junit_outcomes(junit_path)
    catch, order = catch_outcomes(catch_path)
    problems = []

    for name in names:
        if name not in catch:
            problems.append("test case %r did not run (not in Catch2's XML report)" % name)
    for name in order:
        if name not in junit:
            problems.append("%r ran (Catch2's XML report: %s) but the JUnit report does not list it"
                            % (name, catch[name]))
        elif junit[name][0] != catch[name]:
            problems.append("%r: JUnit report says %s, Catch2's XML report %s" % (name, junit[name][0], catch[name]))
    for name in junit:
        if name not in catch:
            problems.append("the JUnit report lists %r, which Catch2's XML report does not show" % name)

    for case, outcome in args.expect:
        for name in (names if case == "*" else [case]):
            got = junit.get(name, ("missing", ""))[0]
            if got != outcome:
                problems.append("%r: expected %s, the JUnit report says %s" % (name, outcome, got))
    for case, text in args.expect_text:
        if text not in junit.get(case, ("", ""))[1]:
            problems.append("%r: the JUnit report's result does not mention %r" % (case, text))
    failed_any = any(catch[n] == "failed" for n in names if n in catch)
    if (status != 0) != failed_any:
        problems.append("exit status %d does not match the report (a test case failed: %s)" % (status, failed_any))

    for name in order:
        print("  %-8s %s" % (junit.get(name, ("missing",))[0], name))
    print("%d test cases listed, %d test cases and sections in the JUnit report"
          % (len(names), len(junit)))
    if problems:
        fail("\n  ".join(["the JUnit report is wrong:"] + problems))


if __name__ == "__main__":
    main()
