#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
"""Differential campaign: generated kernels on block functions against fibers.

    campaign.py --build-dir build --kernels 2000          # seeds 1..2000
    campaign.py --build-dir build --time 600 --start 5000 # as many as fit in 10 minutes
    campaign.py --build-dir build --seeds 17,42-45        # chosen seeds
    campaign.py --print 42                                # the kernel of seed 42, with its features

Each batch of kernels is one program, built in every configuration on one
CPU; batches run on all CPUs. A kernel whose result differs from the fiber
build's is reduced and saved (with its seed and the configurations that
differ) in --cases. The exit status is 1 when anything differed or crashed.
"""

import argparse
import collections
import multiprocessing
import os
import queue
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import differential as dif  # noqa: E402
import shrink  # noqa: E402
from generator import FEATURES, Generator, render_kernel  # noqa: E402
from program import program  # noqa: E402


def parse_seeds(text):
    seeds = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        lo, _, hi = part.partition("-")
        if not lo.isdigit() or (hi and not hi.isdigit()):
            raise argparse.ArgumentTypeError("'%s' is not a seed or a range of seeds (A-B)" % part)
        seeds += list(range(int(lo), int(hi or lo) + 1))
    if not seeds:
        raise argparse.ArgumentTypeError("no seeds in '%s'" % text)
    return seeds


def parse_features(text):
    names = [n.strip() for n in text.split(",") if n.strip()]
    unknown = [n for n in names if n not in FEATURES]
    if unknown:
        raise argparse.ArgumentTypeError("unknown feature %s (known: %s)" % (", ".join(unknown), " ".join(FEATURES)))
    return names


def kernel_of(seed, features):
    return Generator(seed, features).generate()


def source_of(kernel):
    glob, text, _ = render_kernel(kernel)
    return "// seed %d: %s\n%s\n%s" % (kernel.seed, " ".join(kernel.features()), glob, text)


# ---- workers ----
_job = {}


def _init(tools, features, scratch, fault=None):
    _job.update(tools=tools, features=features, scratch=scratch, fault=fault)


def _batch(seeds):
    wd = tempfile.mkdtemp(prefix="batch-%d-" % seeds[0], dir=_job["scratch"])
    try:
        kernels = [kernel_of(s, _job["features"]) for s in seeds]
        return dif.check_batch(_job["tools"], kernels, wd, _job.get("fault"))
    except Exception as e:  # a failure of the runner itself is reported, not swallowed
        r = dif.BatchResult(kernels=len(seeds))
        r.differences.append(dif.Difference(seeds[0], "runner", "a finished batch", "%s: %s" % (type(e).__name__, e),
                                            crash=True))
        return r
    finally:
        shutil.rmtree(wd, ignore_errors=True)


def _reduce(job):
    """Reduces one differing kernel: alone if it differs alone, else beside as few of its batch as it needs."""
    seed, configs, batch = job
    budget = _job.get("budget", 150)
    k = kernel_of(seed, _job["features"])
    oracle = shrink.Oracle(_job["tools"], configs[0])
    size = shrink.size(k)
    if not oracle(k):
        at = batch.index(seed)
        oracle = shrink.Oracle(_job["tools"], configs[0], [kernel_of(s, _job["features"]) for s in batch[:at]],
                               [kernel_of(s, _job["features"]) for s in batch[at + 1:]])
        if not oracle(k):
            return seed, configs, k, [], [], size, size, oracle.trials, ["does not differ when built again"]
        shrink.drop_companions(k, oracle, budget // 3)
    small = shrink.shrink(k, oracle, budget=budget)
    shrink.shrink_companions(small, oracle, budget + budget // 2)
    why = shrink.explain(_job["tools"], small, configs[0], oracle.before, oracle.after)
    return seed, configs, small, oracle.before, oracle.after, size, shrink.size(small), oracle.trials, why


def configs_text(configs):
    every = sorted(dif.config_name(b, t) for b, t in dif.COMPARED if b[0] == "block")
    if sorted(configs) == every:
        return "all %d block-function configurations" % len(every)
    return ", ".join(configs)


def bounded(pool, fn, items, window):
    """pool.imap_unordered without reading ahead: a timed campaign's batches are made only as workers free up."""
    done = queue.Queue()
    it = iter(items)
    pending = 0

    def submit():
        nonlocal pending
        item = next(it, None)
        if item is not None:
            pool.apply_async(fn, (item,), callback=done.put, error_callback=done.put)
            pending += 1

    for _ in range(window):
        submit()
    while pending:
        r = done.get()
        pending -= 1
        if isinstance(r, BaseException):
            raise r
        submit()
        yield r


def write_case(path, tools, seed, configs, kernel, others, size, small, why, features):
    before, after = others
    flags = {"fibers": "--vekcc-fibers ", "unchecked": "--vekcc-no-check "}
    bld, threads = shrink.parse_config(configs[0])
    cflags = "".join(flags.get(x, "") for x in bld)
    head = ["// Generated kernel, seed %d (features: %s)." % (seed, " ".join(features)),
            "// Differs from the fiber build of the same optimisation and checks in: %s" % ", ".join(configs),
            "// Reduced from %d statements to %d: kernel kg_%d below." % (size, small, seed)]
    if before or after:
        head += ["// It differs only beside other generated kernels in the same program: %s before it, %s after it"
                 % (" ".join(k.name for k in before) or "none", " ".join(k.name for k in after) or "none")]
    index = len(before)
    head += [
            "// Reproduce (a copy named .cc; vekcc compiles C++):",
            "//   cp THIS_FILE /tmp/k.cc && %s --offload-arch=vxd120 %s-I%s -%s -c /tmp/k.cc -o /tmp/k.o &&" % (
                tools.vekcc, cflags, tools.include, bld[1]),
            "//   g++ /tmp/k.o -L%s -lvek -Wl,-rpath,%s -o /tmp/k && %s/tmp/k 0 %d --dump" % (
                tools.libdir, tools.libdir, "" if threads in (None, "all") else "VEK_EMU_THREADS=%s " % threads, index),
            "//   (the reference: the same with --vekcc-fibers); the whole seed again: campaign.py --seeds %d" % seed]
    head += ["// " + w for w in why]
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n" + program(list(before) + [kernel] + list(after)))


def copy_finding(path, folder):
    os.makedirs(folder, exist_ok=True)
    n = 1
    while True:
        dest = os.path.join(folder, "gen-%03d.cu" % n)
        try:
            fd = os.open(dest, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)  # numbers taken by others stay theirs
        except FileExistsError:
            n += 1
            continue
        with os.fdopen(fd, "w") as out, open(path) as src:
            out.write(src.read())
        return dest


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", default="build", help="the build folder holding bin/vekcc and lib/libvek.so")
    ap.add_argument("--source-dir", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
    ap.add_argument("--seeds", type=parse_seeds, help="seeds: 1,5,10-20")
    ap.add_argument("--kernels", type=int, help="this many kernels, seeds from --start on")
    ap.add_argument("--start", type=int, default=1)
    ap.add_argument("--time", type=float, help="stop starting batches after this many seconds")
    ap.add_argument("--batch", type=int, default=100, help="kernels per program (compiler start-up is paid per program)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count(), help="programs built and run at once")
    ap.add_argument("--without", type=parse_features, default=[], help="features to leave out, comma-separated")
    ap.add_argument("--only", type=parse_features, help="the only features to use")
    ap.add_argument("--reduce", type=int, default=10, help="reduce at most this many differing kernels (0: none)")
    ap.add_argument("--budget", type=int, default=150, help="builds a reduction may try")
    ap.add_argument("--cases", default="kernelgen-cases", help="where reduced cases go")
    ap.add_argument("--findings", help="also copy each reduced case here as gen-NNN.cu (the next free number)")
    ap.add_argument("--inject-fault", metavar="NAME",
                    help="the runtime fault NAME (VEK_EMU_FAULT) in every compared run, never in the references:"
                         " a check that the runner reports what is wrong")
    ap.add_argument("--print", dest="show", type=int, metavar="SEED", help="print the kernel of SEED and stop")
    ap.add_argument("--list-features", action="store_true")
    a = ap.parse_args(argv)

    features = set(a.only if a.only else FEATURES) - set(a.without)
    if a.list_features:
        for name, what in FEATURES.items():
            print("%-20s %s" % (name, what))
        return 0
    if a.show is not None:
        sys.stdout.write(source_of(kernel_of(a.show, features)))
        return 0
    if a.seeds:
        seeds = a.seeds
    elif a.kernels is not None:
        if a.kernels < 1:
            ap.error("--kernels must be at least 1")
        seeds = list(range(a.start, a.start + a.kernels))
    elif a.time is not None:
        seeds = None
    else:
        ap.error("say which kernels: --seeds, --kernels or --time")
    if a.batch < 1 or a.jobs < 1:
        ap.error("--batch and --jobs must be at least 1")
    tools = dif.Tools.from_build(os.path.abspath(a.build_dir), os.path.abspath(a.source_dir))
    for p, what in ((tools.vekcc, "vekcc"), (os.path.join(tools.libdir, "libvek.so"), "libvek.so")):
        if not os.path.exists(p):
            ap.error("no %s at %s: build first (make build) or give --build-dir" % (what, p))

    def batches():
        if seeds is not None:
            for i in range(0, len(seeds), a.batch):
                yield seeds[i:i + a.batch]
            return
        s = a.start
        while time.time() - t0 < a.time:
            yield list(range(s, s + a.batch))
            s += a.batch

    t0 = time.time()
    total = collections.Counter()
    feats = collections.Counter()
    ways = collections.Counter()
    synced = collections.Counter()  # kernels with barriers or warp primitives, and how many got block functions
    diffs, oracle = [], []
    tty = sys.stderr.isatty()
    scratch = tempfile.mkdtemp(prefix="kernelgen-")
    last_line = 0.0
    try:
        with multiprocessing.Pool(a.jobs, _init, (tools, features, scratch, a.inject_fault)) as pool:
            for r in bounded(pool, _batch, batches(), 2 * a.jobs):
                total["kernels"] += r.kernels
                total["configurations"] += r.configurations
                for fs in r.features.values():
                    feats.update(fs)
                for seed, w in r.paths.items():
                    ways["block function" if w == "block function" else "fibers"] += 1
                    if seed in r.synced:
                        synced["kernels"] += 1
                        synced["block function"] += w == "block function"
                    if w != "block function":
                        ways["fibers: " + w.replace("fibers: ", "").split(" at ")[0]] += 1
                diffs += r.differences
                oracle += r.oracle
                now = time.time()
                el = now - t0
                line = ("%d kernels, %d configurations, %d differing kernels (%d pairs), %d crashes, %.0f s, %.0f kernels/min"
                        % (total["kernels"], total["configurations"], len({d.seed for d in diffs}), len(diffs),
                           sum(d.crash for d in diffs), el, 60 * total["kernels"] / max(el, 1e-9)))
                if tty:
                    sys.stderr.write("\r" + line + "   ")
                elif now - last_line > 10:
                    sys.stderr.write(line + "\n")
                    last_line = now
                sys.stderr.flush()
        if tty:
            sys.stderr.write("\n")
        elapsed = time.time() - t0
        by_seed = collections.OrderedDict()
        for d in sorted(diffs, key=lambda d: (d.seed, d.config)):
            by_seed.setdefault(d.seed, []).append(d)

        print("kernel generator campaign: %d kernels, %d configurations compared, %.1f s (%.0f kernels/min on %d jobs)"
              % (total["kernels"], total["configurations"], elapsed, 60 * total["kernels"] / max(elapsed, 1e-9), a.jobs))
        print("differences: %d kernels (%d kernel-and-configuration pairs); crashes: %d"
              % (len(by_seed), len(diffs), sum(d.crash for d in diffs)))
        n_paths = ways["block function"] + ways["fibers"]
        if n_paths:
            print("block-O2-checked path: %d of %d kernels got a block function (%.0f%%)"
                  % (ways["block function"], n_paths, 100.0 * ways["block function"] / n_paths))
            if synced["kernels"]:
                print("kernels with barriers or warp primitives: %d of %d got a block function (%.0f%%)"
                      % (synced["block function"], synced["kernels"],
                         100.0 * synced["block function"] / synced["kernels"]))
            for w, c in ways.most_common():
                if w.startswith("fibers: "):
                    print("  %5d %s" % (c, w))
        print("features covered (kernels holding each):")
        print("  " + ", ".join("%s %d" % (f, feats[f]) for f in FEATURES))
        missing = [f for f in features if feats[f] == 0]
        if missing:
            print("  not covered: " + " ".join(missing))
        for seed, ds in by_seed.items():
            print("seed %d differs in %s" % (seed, configs_text([d.config for d in ds])))
            print("    expected %s, got %s" % (ds[0].expected, ds[0].got))
        for seed, refs in oracle:
            print("seed %d: the fiber builds disagree with each other: %s" % (seed, refs))

        if by_seed and a.reduce == 0:
            print("reduce one with: %s --build-dir %s --seeds %d --reduce 1" % (
                os.path.abspath(__file__), a.build_dir, next(iter(by_seed))))
        if by_seed and a.reduce > 0:
            os.makedirs(a.cases, exist_ok=True)
            jobs = [(s, [d.config for d in ds], ds[0].batch) for s, ds in list(by_seed.items())[: a.reduce]]
            _job["budget"] = a.budget
            with multiprocessing.Pool(min(a.jobs, len(jobs)), _init2, (tools, features, scratch, a.budget)) as pool:
                for seed, configs, small, before, after, size, left, trials, why in pool.imap_unordered(_reduce, jobs):
                    path = os.path.join(a.cases, "seed-%d.cc" % seed)
                    write_case(path, tools, seed, configs, small, (before, after), size, left, why,
                               kernel_of(seed, features).features())
                    if a.findings:
                        copy_finding(path, a.findings)
                    print("\n==== seed %d, reduced from %d to %d statements in %d trials: %s" % (
                        seed, size, left, trials, path))
                    if before or after:
                        print("     only beside %s" % " ".join(k.name for k in before + after))
                    print("     differs in: %s" % ", ".join(configs))
                    for w in why:
                        print("     " + w)
                    sys.stdout.write(source_of(small))
            if len(by_seed) > a.reduce:
                print("\n%d more differing kernels were not reduced (--reduce %d)" % (len(by_seed) - a.reduce, a.reduce))
        sys.stdout.flush()
        return 1 if diffs or oracle else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _init2(tools, features, scratch, budget):
    _init(tools, features, scratch)
    _job["budget"] = budget


if __name__ == "__main__":
    sys.exit(main())
