# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
"""The kernel generator, its shrinker and the runner's bookkeeping, without a
compiler: what they promise a campaign (reproducible kernels, honoured
feature switches, reachable shapes, reductions that keep the fault, crashes
pinned to the kernel that caused them)."""

import os
import re
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kernelgen"))

import differential as dif  # noqa: E402
import shrink  # noqa: E402
from generator import FEATURES, Generator, render_kernel  # noqa: E402
from program import program  # noqa: E402

LAUNCH_FEATURES = {"block_2d", "block_3d", "grid_2d", "type_int", "type_long", "type_float", "type_double"}


def text(seed, features=None):
    k = Generator(seed, features).generate()
    return program([k])


def body(seed, features=None):
    glob, kernel, _ = render_kernel(Generator(seed, features).generate())
    return glob + "\n" + kernel


class GeneratorTest(unittest.TestCase):
    def test_same_seed_same_text_other_seed_other_text(self):
        for seed in (1, 77, 123456):
            self.assertEqual(text(seed), text(seed))
        self.assertEqual(len({text(s) for s in range(1, 31)}), 30)

    def test_every_feature_is_reached_and_listed(self):
        seen = set()
        for seed in range(1, 400):
            k = Generator(seed).generate()
            seen |= set(k.features())
            self.assertIn("// seed %d: %s" % (seed, " ".join(k.features())), program([k]))
        self.assertEqual(sorted(set(FEATURES) - seen), [])

    def test_switched_off_features_stay_out(self):
        cases = [("barrier", r"__syncthreads\(\);"), ("warp", r"_sync\(0xffffffffu"), ("vote", r"__syncthreads_(count|and|or)"),
                 ("atomic_global", r"atomic\w+\((acc|\(int\*\)acc)"), ("early_return", r"return;"),
                 ("shared_extern", r"extern __shared__"), ("device_noinline", r"noinline"), ("last_block", r"atomicAdd\(counter")]
        for name, pattern in cases:
            with self.subTest(name=name):
                feats = set(FEATURES) - {name}
                for seed in range(1, 120):
                    k = Generator(seed, feats).generate()
                    self.assertNotIn(name, k.features())
                    if name in ("barrier", "atomic_global"):
                        continue  # other statements hold barriers and atomics of their own
                    self.assertIsNone(re.search(pattern, body(seed, feats)), "seed %d" % seed)

    def test_only_the_chosen_features(self):
        chosen = {"barrier", "tree", "shared_static", "type_int"}
        for seed in range(1, 60):
            self.assertLessEqual(set(Generator(seed, chosen).generate().features()), chosen | LAUNCH_FEATURES)

    def test_unknown_feature_is_named(self):
        with self.assertRaisesRegex(ValueError, "unknown features: bariers"):
            Generator(1, {"bariers"})

    def test_shapes_the_pass_got_wrong_are_reachable(self):
        shapes = {
            "last block sums the partials": r"atomicAdd\(counter, 1u\) == nb - 1u",
            "block-stride loop after a barrier from an index read before it":
                r"__syncthreads\(\);\n(.*\n)*?\s*for \(unsigned q = (lin|threadIdx\.x);",
            "dim3 copy of threadIdx across a barrier": r"dim3 l\d+ = threadIdx;\n(.*\n)*?.*__syncthreads",
            "per-item write to a by-value struct": r"rec\.w\[\(lin \+ \du\) & 3u\] =",
            "uniform start value then a block-stride loop": r"= \(\w+\)\(a1 % 13u\);(.*\n)*?.*for \(unsigned q = lin",
            "__constant__ read around a barrier": r"kc\[(.*\n)*?.*__syncthreads\(\);(.*\n)*?.*kc\[",
            "a vote then a per-item switch": r"__syncthreads_(count|and|or)(.*\n)*?\s*switch \(",
            "block-stride loop in one arm of a uniform branch": r"if \((a1|blockDim|blockIdx|rec|n|kc).*\{\n\s*for \(unsigned q",
        }
        found = {name: None for name in shapes}
        for seed in range(1, 300):
            b = body(seed)
            for name, pattern in shapes.items():
                if found[name] is None and re.search(pattern, b):
                    found[name] = seed
        self.assertEqual([n for n, s in found.items() if s is None], [])

    def test_kernels_with_barriers_or_warp_primitives_are_told_apart(self):
        # The campaign's block-function rate of such kernels counts by this.
        calls = re.compile(r"__syncthreads|_sync\(0xffffffffu")
        both = set()
        for seed in range(1, 300):
            k = Generator(seed).generate()
            glob, kernel, _ = render_kernel(k)
            self.assertEqual(k.has_barrier(), bool(calls.search(glob + kernel)), "seed %d" % seed)
            both.add(k.has_barrier())
        self.assertEqual(both, {True, False})

    def test_blocks_fit_the_device(self):
        for seed in range(1, 300):
            k = Generator(seed).generate()
            (gx, gy), (bx, by, bz) = k.launch
            self.assertLessEqual(bx * by * bz, 1024)
            self.assertGreaterEqual(min(gx, gy, bx, by, bz), 1)


class ShrinkTest(unittest.TestCase):
    def test_reduction_keeps_what_the_oracle_asks_for(self):
        # The stand-in fault: any kernel holding the last-block statement.
        seed = next(s for s in range(1, 500) if "last_block" in Generator(s).generate().features())
        k = Generator(seed).generate()

        class Oracle:
            trials = 0

            def __call__(self, cand):
                self.trials += 1
                return "atomicAdd(counter, 1u)" in render_kernel(cand)[1]

        small = shrink.shrink(k, Oracle(), budget=2000)
        self.assertIn("atomicAdd(counter, 1u)", render_kernel(small)[1])
        self.assertEqual(shrink.size(small), 1)
        self.assertLess(shrink.size(small), shrink.size(k))

    def test_every_edit_renders(self):
        k = Generator(5).generate()
        n = 0
        for edit in shrink.edits(k):
            cand = edit()
            self.assertLessEqual(shrink.size(cand), shrink.size(k))
            render_kernel(cand)
            n += 1
        self.assertGreater(n, shrink.size(k) - 1)

    def test_configuration_names_round_trip(self):
        for bld, t in dif.COMPARED:
            self.assertEqual(shrink.parse_config(dif.config_name(bld, t)), (bld, t))
        self.assertEqual(shrink.parse_config("block-O2-checked"), (("block", "O2", "checked"), None))


class RunTest(unittest.TestCase):
    """The runner against a stand-in program that crashes, fails or hangs on chosen kernels."""

    def fake(self, script):
        d = tempfile.mkdtemp(prefix="kgtest-")
        p = os.path.join(d, "prog")
        with open(p, "w") as f:
            f.write("#!/usr/bin/env python3\nimport os, signal, sys, time\nfirst, last = int(sys.argv[1]), int(sys.argv[2])\n"
                    "for k in range(first, last + 1):\n" + script + "\n    print('K %d 0 0 %016x' % (k, k), flush=True)\n")
        os.chmod(p, os.stat(p).st_mode | stat.S_IXUSR)
        return p

    def test_a_crash_is_pinned_to_its_kernel_and_the_rest_still_run(self):
        p = self.fake("    if k == 2: os.kill(os.getpid(), signal.SIGSEGV)")
        got = dif.run(p, "all", 5)
        self.assertEqual(got[2], "crash (killed by SIGSEGV)")
        self.assertEqual([got[k] for k in (0, 1, 3, 4)], ["ok %016x" % k for k in (0, 1, 3, 4)])

    def test_a_launch_error_stops_the_program_and_it_goes_on_after(self):
        p = self.fake("    if k == 1:\n        print('K 1 0 700 0000000000000000', flush=True)\n        sys.exit(0)")
        got = dif.run(p, "all", 4)
        self.assertEqual(got[1], "error launch=0 sync=700")
        self.assertEqual(got[3], "ok %016x" % 3)

    def test_a_hang_is_reported_and_ended(self):
        p = self.fake("    if k == 1: time.sleep(600)")
        got = dif.run(p, "all", 3, timeout_per_kernel=0.5, grace=1.0)
        self.assertTrue(got[1].startswith("hang"), got[1])
        self.assertEqual(got[2], "ok %016x" % 2)


class CompileCrashTest(unittest.TestCase):
    """A compiler that dies on one kernel of a batch: the halving names that kernel and its status."""

    def script(self, d, name, body):
        p = os.path.join(d, name)
        with open(p, "w") as f:
            f.write("#!/usr/bin/env python3\nimport os, signal, sys\nout = sys.argv[sys.argv.index('-o') + 1]\n" + body +
                    "\nopen(out, 'w').close()\n")
        os.chmod(p, os.stat(p).st_mode | stat.S_IXUSR)
        return p

    def test_the_kernel_that_breaks_the_compiler_is_named(self):
        d = tempfile.mkdtemp(prefix="kgtest-")
        vekcc = self.script(d, "vekcc", "src = sys.argv[sys.argv.index('-c') + 1]\n"
                            "if '__global__ void kg_7(' in open(src).read(): os.kill(os.getpid(), signal.SIGSEGV)")
        tools = dif.Tools(vekcc=vekcc, include=d, libdir=d, cxx=self.script(d, "cxx", ""))
        kernels = [Generator(s).generate() for s in range(1, 12)]
        with open(os.path.join(d, "all.cc"), "w") as f:
            f.write(program(kernels))
        whole = dif.build(tools, os.path.join(d, "all.cc"), ("block", "O2", "checked"), d)
        self.assertIn("vekcc killed by SIGSEGV", whole.failure)
        got = dif.compile_crashers(tools, kernels, ("block", "O2", "checked"), d)
        self.assertEqual([k.seed for k, _ in got], [7])
        self.assertIn("killed by SIGSEGV", got[0][1])


if __name__ == "__main__":
    unittest.main()
