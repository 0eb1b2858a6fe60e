# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
"""Builds a program of generated kernels in every configuration, runs each
build with all threads and with one, and compares every kernel's result with
the fiber build of the same optimisation level and checks, run with all
threads."""

import os
import re
import shlex
import signal
import subprocess
from dataclasses import dataclass, field

from program import program

# (path, optimisation, checks)
BUILDS = [(p, o, c) for p in ("block", "fibers") for o in ("O0", "O2") for c in ("checked", "unchecked")]
THREADS = ("all", "1")
# The build whose remarks say which kernels got block functions.
PATH_BUILD = ("block", "O2", "checked")


def build_name(b):
    return "%s-%s-%s" % b


def reference_of(build):
    return ("fibers", build[1], build[2])


# Every run but the references themselves: (build, threads).
COMPARED = [(b, t) for b in BUILDS for t in THREADS if not (b[0] == "fibers" and t == "all")]


def config_name(build, threads):
    return "%s-threads=%s" % (build_name(build), threads)


@dataclass
class Tools:
    vekcc: str
    include: str
    libdir: str
    cxx: str = "g++"
    arch: str = "vxd120"
    # A sanitizer build's flags: its device code instrumented, its runtimes linked.
    cxxflags: list = field(default_factory=list)
    ldflags: list = field(default_factory=list)

    @staticmethod
    def from_build(build_dir, source_dir):
        env = os.environ
        return Tools(vekcc=os.path.join(build_dir, "bin", "vekcc"), include=os.path.join(source_dir, "emulator", "include"),
                     libdir=os.path.join(build_dir, "lib"), cxx=env.get("VEK_KERNELGEN_CXX") or "g++",
                     cxxflags=shlex.split(env.get("VEK_KERNELGEN_CXXFLAGS", "")),
                     ldflags=shlex.split(env.get("VEK_KERNELGEN_LDFLAGS", "")))


def clean_env(threads=None, fault=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEK_EMU_") and not k.startswith("VEKCC_")}
    if fault:
        env["VEK_EMU_FAULT"] = fault
    env["VEKCC_NO_CACHE"] = "1"  # each file is compiled once; a cache would only fill the disk
    if threads is not None and threads != "all":
        env["VEK_EMU_THREADS"] = threads
    return env


def describe_status(rc):
    if rc < 0:
        try:
            return "killed by %s" % signal.Signals(-rc).name
        except ValueError:
            return "killed by signal %d" % -rc
    return "exit status %d" % rc


@dataclass
class BuildResult:
    exe: str = None
    failure: str = None  # the compiler's status and last words, when it failed
    paths: dict = field(default_factory=dict)  # kernel name -> "block function" or the fiber reason


REMARK = re.compile(r"remark: kernel (kg_\d+)\(.*?\): (.*?) \[-Rpass")


def build(tools, src, build, workdir, timeout=900, report=False):
    """Compiles and links `src` for `build`; never raises for the compiler's failures. With `report`,
    the block pass's remarks give each kernel's path (they cost about a tenth of an -O2 compile)."""
    path, opt, check = build
    stem = os.path.join(workdir, build_name(build))
    cmd = [tools.vekcc, "--offload-arch=" + tools.arch]
    if path == "fibers":
        cmd.append("--vekcc-fibers")
    if check == "unchecked":
        cmd.append("--vekcc-no-check")
    cmd += tools.cxxflags + ["-I" + tools.include, "-" + opt, "-c", src, "-o", stem + ".o"]
    env = clean_env()
    if report:
        env["VEKCC_BLOCK_PASS_REPORT"] = "1"
    res = BuildResult()
    try:
        p = subprocess.run(cmd, env=env, capture_output=True, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        res.failure = "vekcc did not finish within %d s" % timeout
        return res
    for m in REMARK.finditer(p.stderr):
        res.paths[m.group(1)] = m.group(2)
    if p.returncode != 0:
        last = [ln for ln in p.stderr.splitlines() if ln.strip()][-3:]
        res.failure = "vekcc %s: %s" % (describe_status(p.returncode), " | ".join(last)[:400])
        return res
    link = [tools.cxx] + tools.ldflags + [stem + ".o", "-L" + tools.libdir, "-lvek", "-Wl,-rpath," + tools.libdir, "-o", stem]
    p = subprocess.run(link, capture_output=True, text=True, errors="replace")
    if p.returncode != 0:
        res.failure = "link %s: %s" % (describe_status(p.returncode), p.stderr.strip()[-400:])
        return res
    res.exe = stem
    return res


LINE = re.compile(r"^K (\d+) (-?\d+) (-?\d+) ([0-9a-f]{16})$")


def run(exe, threads, count, timeout_per_kernel=30.0, grace=20.0, fault=None):
    """index -> outcome string: "ok <hash>", "error <launch> <sync>", or a crash or hang of that kernel."""
    got = {}
    start = 0
    while start < count:
        cmd = [exe, str(start), str(count - 1)]
        budget = grace + timeout_per_kernel * (count - start)
        hung = False
        try:
            p = subprocess.run(cmd, env=clean_env(threads, fault), capture_output=True, text=True, errors="replace",
                               timeout=budget)
            out, rc = p.stdout, p.returncode
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
            rc, hung = None, True
        last = start - 1
        for ln in out.splitlines():
            m = LINE.match(ln)
            if not m:
                continue
            k = int(m.group(1))
            launch, sync = int(m.group(2)), int(m.group(3))
            got[k] = "ok %s" % m.group(4) if launch == 0 and sync == 0 else "error launch=%d sync=%d" % (launch, sync)
            last = k
        if last == count - 1:
            break
        nxt = last + 1
        if hung:
            got[nxt] = "hang (no result within %.0f s)" % budget
        elif rc != 0:
            got[nxt] = "crash (%s)" % describe_status(rc)
        elif last >= start and got[last].startswith("error"):
            start = nxt  # the program stops after a kernel's error; nothing is lost
            continue
        else:
            got[nxt] = "no result (%s)" % describe_status(rc)
        start = nxt + 1
    return got


@dataclass
class Difference:
    seed: int
    config: str  # the run that differs, or the build that crashed
    expected: str
    got: str
    crash: bool = False
    batch: list = field(default_factory=list)  # the seeds built with it, in order


@dataclass
class BatchResult:
    kernels: int = 0
    configurations: int = 0
    differences: list = field(default_factory=list)
    oracle: list = field(default_factory=list)  # fiber builds that disagree with each other
    paths: dict = field(default_factory=dict)  # seed -> path at block-O2-checked
    synced: set = field(default_factory=set)  # seeds holding barriers, votes or warp primitives
    features: dict = field(default_factory=dict)  # seed -> features


def compile_crashers(tools, kernels, bld, workdir):
    """The kernels whose presence makes `bld` fail, found by halving."""
    src = os.path.join(workdir, "bisect.cc")

    def fails(ks):
        with open(src, "w") as f:
            f.write(program(ks))
        return build(tools, src, bld, workdir).failure

    out = []
    stack = [kernels]
    while stack:
        ks = stack.pop()
        why = fails(ks)
        if not why:
            continue
        if len(ks) == 1:
            out.append((ks[0], why))
            continue
        half = len(ks) // 2
        stack += [ks[:half], ks[half:]]
    return out


def check_batch(tools, kernels, workdir, fault=None):
    """Every kernel of `kernels` in every configuration; `fault`, a runtime fault injection, goes
    into every compared run and none of the references (to show the runner catches what it should)."""
    os.makedirs(workdir, exist_ok=True)
    res = BatchResult(kernels=len(kernels))
    for k in kernels:
        res.features[k.seed] = k.features()
        if k.has_barrier():
            res.synced.add(k.seed)
    live = list(kernels)
    builds = {}
    # Reference builds first: a kernel the fiber build cannot compile has nothing to compare with.
    for bld in sorted(BUILDS, key=lambda b: b[0] != "fibers"):
        src = os.path.join(workdir, "kernels.cc")
        with open(src, "w") as f:
            f.write(program(live))
        r = build(tools, src, bld, workdir, report=bld == PATH_BUILD)
        if r.failure:
            for k, why in compile_crashers(tools, live, bld, workdir):
                res.differences.append(Difference(k.seed, build_name(bld), "a program that builds", why, crash=True))
                live.remove(k)
            # The others again without the crashers; earlier builds keep their (wider) programs.
            with open(src, "w") as f:
                f.write(program(live))
            r = build(tools, src, bld, workdir, report=bld == PATH_BUILD)
            if r.failure:
                # Only the kernels together break it: the batch is the case, its first seed names it.
                res.differences.append(Difference(live[0].seed, build_name(bld), "a program that builds",
                                                  r.failure + " (the whole batch; no kernel alone)", crash=True))
                continue
        exe = os.path.join(workdir, build_name(bld) + ".prog")
        os.replace(r.exe, exe)
        builds[bld] = (exe, [k.seed for k in live], r.paths)
    if PATH_BUILD in builds:
        for name, way in builds[PATH_BUILD][2].items():
            res.paths[int(name[3:])] = way
    results = {}
    for bld, (exe, seeds, _) in builds.items():
        for t in THREADS:
            got = run(exe, t, len(seeds), fault=None if (bld[0] == "fibers" and t == "all") else fault)
            results[(bld, t)] = {s: got.get(i, "missing") for i, s in enumerate(seeds)}
    crashed = {d.seed for d in res.differences}
    for k in kernels:
        if k.seed in crashed:
            continue
        for bld, t in COMPARED:
            ref = results.get((reference_of(bld), "all"), {}).get(k.seed)
            got = results.get((bld, t), {}).get(k.seed)
            if ref is None or got is None:
                continue
            res.configurations += 1
            if got != ref:
                res.differences.append(Difference(k.seed, config_name(bld, t), ref, got,
                                                  crash=got.startswith(("crash", "hang"))))
        refs = {b: results[(b, "all")].get(k.seed) for b in BUILDS if b[0] == "fibers" and (b, "all") in results}
        if len(set(refs.values())) > 1:
            res.oracle.append((k.seed, {build_name(b): v for b, v in refs.items()}))
    for d in res.differences:
        d.batch = [k.seed for k in kernels]
    return res
