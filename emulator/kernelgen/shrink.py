# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
"""Reduces a kernel that differs to a small one that still differs, by the
generator's own edits: drop a statement, replace a branch by one of its arms,
drop an else. Every edit keeps the kernel race-free (each shared-memory
statement carries its own barriers), so what remains still has one right
answer."""

import copy
import os
import tempfile

import differential as dif
from program import program


def _lists(kernel):
    """Every statement list of the kernel, as paths of (node path, list index)."""
    out = []

    def walk(lst, path):
        out.append(path)
        for i, n in enumerate(lst):
            for j, kid in enumerate(n.kids):
                walk(kid, path + ((i, j),))

    for j, top in enumerate(kernel.kids):
        walk(top, ((None, j),))
    return out


def _resolve(kernel, path):
    lst = kernel.kids[path[0][1]]
    for i, j in path[1:]:
        lst = lst[i].kids[j]
    return lst


def edits(kernel):
    """Candidate kernels, larger cuts first."""
    for path in _lists(kernel):
        lst = _resolve(kernel, path)
        for i in reversed(range(len(lst))):
            def drop(p=path, i=i):
                k = copy.deepcopy(kernel)
                del _resolve(k, p)[i]
                return k
            yield drop
            n = lst[i]
            if getattr(n, "flattenable", False) or n.__class__.__name__ == "Switch":
                for j in range(len(n.kids)):
                    def lift(p=path, i=i, j=j):
                        k = copy.deepcopy(kernel)
                        lst2 = _resolve(k, p)
                        lst2[i:i + 1] = lst2[i].kids[j]
                        return k
                    yield lift
            if n.__class__.__name__ == "Block" and len(n.kids) == 2:
                def no_else(p=path, i=i):
                    k = copy.deepcopy(kernel)
                    _resolve(k, p)[i].kids = _resolve(k, p)[i].kids[:1]
                    return k
                yield no_else


def size(kernel):
    def count(lst):
        return sum(1 + sum(count(k) for k in n.kids) for n in lst)
    return sum(count(lst) for lst in kernel.kids)


def parse_config(config):
    """(build, threads) of a configuration name; threads None for a build."""
    parts = config.split("-")
    bld = tuple(parts[:3])
    threads = parts[3].split("=")[1] if len(parts) > 3 else None
    return bld, threads


class Oracle:
    """Does `kernel` still differ the way the original did in `config`?

    `before` and `after` are companion kernels built into the same program
    (and run before and after it): some differences show only beside other
    kernels, which is itself worth knowing."""

    def __init__(self, tools, config, before=(), after=()):
        self.tools = tools
        self.build, self.threads = parse_config(config)
        self.before, self.after = list(before), list(after)
        self.trials = 0
        self.seen = {}

    def kernels(self, kernel):
        return self.before + [kernel] + self.after

    def outcome(self, kernel, bld, threads, workdir):
        src = os.path.join(workdir, "case.cc")
        with open(src, "w") as f:
            f.write(program(self.kernels(kernel)))
        r = dif.build(self.tools, src, bld, workdir)
        if r.failure:
            return "build failed: " + r.failure.split(":")[0]
        return dif.run(r.exe, threads, len(self.kernels(kernel))).get(len(self.before), "missing")

    def __call__(self, kernel):
        text = program(self.kernels(kernel))
        if text in self.seen:
            return self.seen[text]
        self.trials += 1
        with tempfile.TemporaryDirectory(prefix="kgshrink-") as wd:
            if self.threads is None:  # the compiler failed on this build
                ok = self.outcome(kernel, self.build, "all", wd).startswith("build failed")
            else:
                ref = self.outcome(kernel, dif.reference_of(self.build), "all", wd)
                got = self.outcome(kernel, self.build, self.threads, wd)
                ok = not ref.startswith("build failed") and got != ref
        self.seen[text] = ok
        return ok


def drop_companions(kernel, oracle, budget):
    """Drops companion kernels, in halves then one by one, while the difference persists."""
    for side in ("before", "after"):
        chunk = max(1, len(getattr(oracle, side)) // 2)
        while chunk >= 1 and oracle.trials < budget:
            lst = getattr(oracle, side)
            i, changed = 0, False
            while i < len(lst) and oracle.trials < budget:
                keep = lst[:i] + lst[i + chunk:]
                setattr(oracle, side, keep)
                if oracle(kernel):
                    lst, changed = keep, True
                else:
                    setattr(oracle, side, lst)
                    i += chunk
            if not changed:
                chunk //= 2
    return oracle


class _CompanionView:
    """The oracle seen from one companion kernel, the differing kernel fixed."""

    def __init__(self, oracle, side, index, target):
        self.oracle, self.side, self.index, self.target = oracle, side, index, target

    @property
    def trials(self):
        return self.oracle.trials

    def __call__(self, cand):
        lst = getattr(self.oracle, self.side)
        old, lst[self.index] = lst[self.index], cand
        if self.oracle(self.target):
            return True
        lst[self.index] = old
        return False


def shrink_companions(target, oracle, budget):
    for side in ("before", "after"):
        for i, k in enumerate(list(getattr(oracle, side))):
            shrink(k, _CompanionView(oracle, side, i, target), budget)


def shrink(kernel, oracle, budget=150):
    best = kernel
    i, progressed = 0, False
    while oracle.trials < budget:
        eds = list(edits(best))
        if i >= len(eds):
            if not progressed:
                break
            i, progressed = 0, False
            continue
        cand = eds[i]()
        if oracle(cand):
            best, progressed = cand, True
        else:
            i += 1
    return best



def dump_words(exe, threads, index=0):
    """The output words of kernel `index` of `exe` (run after those before it), and its standard error."""
    import subprocess
    try:
        p = subprocess.run([exe, "0", str(index), "--dump"], env=dif.clean_env(threads), capture_output=True, text=True,
                           errors="replace", timeout=120)
    except subprocess.TimeoutExpired:
        return ["(no result within 120 s)"], ""
    lines, mine = [], False
    for ln in p.stdout.splitlines():
        if ln.startswith("K "):
            mine = ln.split()[1] == str(index)
        if mine:
            lines.append(ln)
    if p.returncode != 0:
        lines.append("(%s)" % dif.describe_status(p.returncode))
    return lines, p.stderr


def explain(tools, kernel, config, before=(), after=()):
    """Comment lines saying what the reference gives and what `config` gives."""
    bld, threads = parse_config(config)
    index = len(before)
    with tempfile.TemporaryDirectory(prefix="kgexplain-") as wd:
        src = os.path.join(wd, "case.cc")
        with open(src, "w") as f:
            f.write(program(list(before) + [kernel] + list(after)))
        if threads is None:
            r = dif.build(tools, src, bld, wd)
            return ["expected: the program builds", "got: %s" % (r.failure or "it builds now")]
        ref_dir = os.path.join(wd, "ref")
        os.makedirs(ref_dir)
        ref = dif.build(tools, src, dif.reference_of(bld), ref_dir)
        got = dif.build(tools, src, bld, wd)
        if ref.failure or got.failure:
            return ["reference build: %s" % (ref.failure or "ok"), "build: %s" % (got.failure or "ok")]
        want, _ = dump_words(ref.exe, "all", index)
        have, err = dump_words(got.exe, threads, index)
    out = []
    if want[:1] != have[:1]:
        out.append("expected: %s" % want[0] if want else "expected: nothing")
        out.append("got:      %s" % have[0] if have else "got: nothing")
    shown = 0
    for a, b in zip(want[1:], have[1:]):
        if a != b and shown < 8:
            out.append("expected %s, got %s" % (a, b.split()[-1]))
            shown += 1
    bad = sum(1 for a, b in zip(want[1:], have[1:]) if a != b)
    if bad > shown:
        out.append("... %d words differ in all" % bad)
    if len(want) != len(have):
        out.append("the run printed %d lines, the reference %d" % (len(have), len(want)))
    for ln in err.splitlines()[:3]:
        out.append("stderr: " + ln[:200])
    return out
