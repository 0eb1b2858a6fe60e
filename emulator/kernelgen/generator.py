# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
"""Random kernels free of data races, the same text for the same seed.

A kernel is a tree of statements. Every random choice is made when a node is
built, so rendering is a pure function of the tree and the shrinker can drop
nodes and render again. Race freedom comes from the shapes themselves: an item
writes only its own slots of `out`, or indices it alone owns in a stride loop;
every statement that touches shared memory ends with a barrier after its last
read, so any statement may be dropped without opening a race; barriers and
votes appear only where the whole block gets there (uniform code, before any
early return).
"""

import random

# name -> what it covers; every one can be switched off.
FEATURES = {
    "barrier": "barriers in straight code",
    "loop_arg": "barrier loops with a trip count from a kernel argument",
    "loop_constant": "barrier loops with a trip count from __constant__ memory",
    "loop_shared": "barrier loops with a trip count one item wrote to shared memory",
    "loop_record": "barrier loops with a trip count from a by-value record",
    "uniform_if": "barriers in branches every item of a block takes alike",
    "nested": "barrier-holding statements inside barrier-holding statements",
    "item_loop": "loops with per-item trip counts between barriers",
    "divergent_if": "branches that split the block between barriers",
    "switch": "per-item switches between barriers",
    "early_return": "items that return early, with no barrier after",
    "grid_stride": "grid-stride loops reading input",
    "grid_stride_write": "grid-stride loops writing indices they own",
    "block_stride": "block-stride loops reading input",
    "block_stride_write": "block-stride loops writing indices they own",
    "block_stride_stage": "block-stride loops staging shared memory around a barrier",
    "tree": "shared-memory tree sums with trimmed `if (lin < st)` levels",
    "live_scalar": "scalars live across barriers",
    "live_dim3": "a dim3 copy of threadIdx live across barriers",
    "live_struct": "a local struct live across barriers",
    "live_array": "a private array live across barriers",
    "byval_write": "per-item writes to a by-value struct argument",
    "shared_static": "__shared__ arrays in the kernel",
    "shared_namespace": "__shared__ arrays at namespace scope",
    "shared_dynamic": "dynamic shared memory (VEK_DYNAMIC_SHARED)",
    "shared_extern": "extern __shared__ arrays",
    "broadcast": "one item writes a shared value everyone reads",
    "device_inline": "inlined device functions",
    "device_noinline": "noinline device functions",
    "device_barrier": "device functions holding barriers",
    "atomic_global": "order-free integer atomics on global memory",
    "atomic_shared": "order-free integer atomics on shared memory",
    "vote": "block votes (__syncthreads_count/and/or)",
    "warp": "warp primitives with full masks",
    "last_block": "the last block to finish sums the partials",
    "constant": "__constant__ reads",
    "block_2d": "2-D blocks",
    "block_3d": "3-D blocks",
    "grid_2d": "2-D grids",
    "type_int": "int values",
    "type_long": "long long values",
    "type_float": "float values",
    "type_double": "double values",
}

NIN = 4096  # ints of input every kernel reads from
NKC = 16  # entries of the file's __constant__ table
NACC = 8  # 32-bit global atomic counters
NACC64 = 4  # 64-bit ones
# Initial values of the counters (min needs a high start, max a low one).
ACC_INIT = [0, 0, 0, 0, 0xFFFFFFFF, 0, 0x7FFFFFFF, 0x80000000]
ACC64_INIT = [0, 0, 0, 0xFFFFFFFFFFFFFFFF]

TYPES = {"type_int": "int", "type_long": "long long", "type_float": "float", "type_double": "double"}
UNSIGNED = {"int": "unsigned", "long long": "unsigned long long"}
FLOATS = ("float", "double")


def lit(t, v):
    if t == "float":
        return repr(float(v)) + "f"
    if t == "double":
        return repr(float(v))
    if t == "long long":
        return "%dll" % v
    return "%d" % v


def pow2ceil(n):
    p = 1
    while p < n:
        p *= 2
    return p


class Node:
    """A statement. `kids` are its statement lists; the shrinker edits them."""

    flattenable = False  # may its first list replace it (no names it declares)?

    def __init__(self, g, feats):
        self.id = g.next_id()
        self.feats = set(feats)
        self.kids = []

    def features(self):
        out = set(self.feats)
        for lst in self.kids:
            for k in lst:
                out |= k.features()
        return out

    def has_barrier(self):
        return any(k.has_barrier() for lst in self.kids for k in lst)

    def render(self, r):
        raise NotImplementedError


class Lines(Node):
    """Straight code chosen at generation; `barriers` says whether it holds one."""

    def __init__(self, g, feats, lines, barriers=False, globals_=(), dyn_words=0):
        super().__init__(g, feats)
        self.lines = list(lines)
        if any("kc[" in ln for ln in self.lines):
            self.feats.add("constant")
        self.barriers = barriers
        self.globals = list(globals_)
        self.dyn_words = dyn_words

    def has_barrier(self):
        return self.barriers

    def render(self, r):
        r.globals.extend(self.globals)
        r.dyn_words = max(r.dyn_words, self.dyn_words)
        for ln in self.lines:
            r.emit(ln)


class Block(Node):
    """`head { kids[0] } [else { kids[1] }] tail`."""

    def __init__(self, g, feats, head, bodies, tail=(), flattenable=False, globals_=()):
        super().__init__(g, feats)
        self.head = list(head)
        self.kids = [list(b) for b in bodies]
        self.tail = list(tail)
        if any("kc[" in ln for ln in self.head + self.tail):
            self.feats.add("constant")
        self.flattenable = flattenable
        self.globals = list(globals_)
        self.own_barrier = any("__syncthreads" in h for h in self.head + self.tail)

    def has_barrier(self):
        return self.own_barrier or super().has_barrier()

    def render(self, r):
        r.globals.extend(self.globals)
        for h in self.head[:-1]:
            r.emit(h)
        r.emit(self.head[-1] + " {")
        r.depth += 1
        for k in self.kids[0]:
            k.render(r)
        r.depth -= 1
        if len(self.kids) > 1:
            r.emit("} else {")
            r.depth += 1
            for k in self.kids[1]:
                k.render(r)
            r.depth -= 1
        r.emit("}")
        for t in self.tail:
            r.emit(t)


class Switch(Node):
    def __init__(self, g, feats, subject, labels, arms):
        super().__init__(g, feats)
        self.subject = subject
        self.labels = labels
        self.kids = [list(a) for a in arms]

    def render(self, r):
        r.emit("switch (%s) {" % self.subject)
        for label, arm in zip(self.labels, self.kids):
            r.emit(("default:" if label is None else "case %du:" % label) + " {")
            r.depth += 1
            for k in arm:
                k.render(r)
            r.emit("break;")
            r.depth -= 1
            r.emit("}")
        r.emit("}")


class Store(Node):
    """The final stores of every value (also before an early return)."""

    def __init__(self, g, feats, cond=None):
        super().__init__(g, feats)
        self.cond = cond

    def render(self, r):
        if self.cond is None:
            r.store_all()
            return
        r.emit("if (%s) {" % self.cond)
        r.depth += 1
        r.store_all()
        r.emit("return;")
        r.depth -= 1
        r.emit("}")


class Kernel:
    def __init__(self, seed, name, types, launch, n, a1, rec, body, tail, regions):
        self.seed = seed
        self.name = name
        self.types = types  # the value variables v0.. and their types
        self.launch = launch  # (grid (x, y), block (x, y, z))
        self.n = n
        self.a1 = a1
        self.rec = rec  # (n, w[4], f)
        self.kids = [body, tail]
        self.regions = regions  # slots of `out` past the items' own, per owner id

    def items(self):
        (gx, gy), (bx, by, bz) = self.launch
        return gx * gy * bx * by * bz

    def has_barrier(self):
        """Whether it holds a barrier, a vote or a warp primitive (all in uniform control flow)."""
        return any(k.has_barrier() for lst in self.kids for k in lst)

    def nt(self):
        _, (bx, by, bz) = self.launch
        return bx * by * bz

    def features(self):
        out = set()
        for lst in self.kids:
            for k in lst:
                out |= k.features()
        for t in self.types:
            out.add([f for f, n in TYPES.items() if n == t][0])
        (gx, gy), (bx, by, bz) = self.launch
        if bz > 1:
            out.add("block_3d")
        elif by > 1:
            out.add("block_2d")
        if gy > 1:
            out.add("grid_2d")
        return sorted(out)

    def out_slots(self):
        return self.items() * len(self.types) + sum(self.regions.values())


class Renderer:
    def __init__(self, kernel):
        self.k = kernel
        self.lines = []
        self.globals = []
        self.depth = 1
        self.dyn_words = 0
        self.region_base = {}
        base = kernel.items() * len(kernel.types)
        for owner in sorted(kernel.regions):
            self.region_base[owner] = base
            base += kernel.regions[owner]

    def emit(self, s):
        self.lines.append("  " * self.depth + s)

    def store_all(self):
        for i, _ in enumerate(self.k.types):
            self.emit("out[(unsigned long long)gid * %du + %du] = kgBits(v%d);" % (len(self.k.types), i, i))


def render_kernel(k):
    """(globals text, kernel text, dynamic shared bytes)."""
    r = Renderer(k)
    for lst in k.kids:
        for s in lst:
            s.render(r)
    Store(_Ids(), ()).render(r)
    body = "\n".join(r.lines)
    # Region bases are known only now; statements wrote placeholders.
    for owner, base in r.region_base.items():
        body = body.replace("@R%d@" % owner, "%du" % base)
    (gx, gy), (bx, by, bz) = k.launch
    lin = ("threadIdx.x" if by == 1 and bz == 1 and k.seed % 2 == 0 else
           "(threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x")
    head = [
        "__global__ void %s(const int* in, unsigned n, unsigned a1, KgRec rec, unsigned long long* out,"
        " unsigned* acc, unsigned long long* acc64, unsigned* counter, long long* partial) {" % k.name,
        "  const unsigned nt = blockDim.x * blockDim.y * blockDim.z;",
        "  const unsigned lin = %s;" % lin,
        "  const unsigned bid = blockIdx.y * gridDim.x + blockIdx.x;",
        "  const unsigned nb = gridDim.x * gridDim.y;",
        "  const unsigned gid = bid * nt + lin;",
    ]
    for i, t in enumerate(k.types):
        init = "(%s)(gid %% 97u)" % t if i % 2 == 0 else "(%s)(a1 %% 13u)" % t
        head.append("  %s v%d = %s;" % (t, i, init))
    text = "\n".join(head) + "\n" + body + "\n}\n"
    seen = set()
    glob = []
    for gl in r.globals:
        if gl not in seen:
            seen.add(gl)
            glob.append(gl)
    return "\n".join(glob), text, r.dyn_words * 8


class _Ids:
    def next_id(self):
        return 0


class Generator:
    def __init__(self, seed, features=None, max_stmts=9):
        self.seed = seed
        self.rng = random.Random(seed)
        self.on = set(FEATURES if features is None else features)
        unknown = self.on - set(FEATURES)
        if unknown:
            raise ValueError("unknown features: " + ", ".join(sorted(unknown)))
        self.ids = 0
        self.max_stmts = max_stmts
        self.regions = {}
        self.last_block_done = False

    def next_id(self):
        self.ids += 1
        return self.ids

    def has(self, f):
        return f in self.on

    # ---- launch and values ----
    def pick_launch(self):
        rnd = self.rng
        shapes = ["1d"] + (["2d"] if self.has("block_2d") else []) + (["3d"] if self.has("block_3d") else [])
        shape = rnd.choice(shapes)
        if shape == "1d":
            x = rnd.choice([1, 3, 7, 31, 32, 33, 64, 96, 100, 127, 128, 160, 255, 256] +
                           [rnd.randint(1, 300) for _ in range(4)] + [511, 1024][: 1 if rnd.random() < 0.7 else 2])
            block = (x, 1, 1)
        elif shape == "2d":
            block = (rnd.choice([1, 3, 5, 8, 13, 16, 32]), rnd.randint(2, 9), 1)
        else:
            block = (rnd.choice([2, 3, 4, 5, 8, 32]), rnd.randint(1, 5), rnd.randint(2, 4))
        gx = rnd.choice([1, 2, 3, 5, 8, 13, 17, 24, 40])
        gy = rnd.choice([2, 3]) if self.has("grid_2d") and rnd.random() < 0.2 else 1
        return (gx, gy), block

    def generate(self):
        rnd = self.rng
        types = [t for f, t in TYPES.items() if self.has(f)] or ["int"]
        self.types = [rnd.choice(types) for _ in range(rnd.randint(2, 5))]
        self.launch = self.pick_launch()
        (gx, gy), (bx, by, bz) = self.launch
        self.nt = bx * by * bz
        self.oned = by == 1 and bz == 1
        self.blocks = gx * gy
        self.n = rnd.choice([self.nt * self.blocks * rnd.randint(1, 3) + rnd.randint(0, 40), rnd.randint(1, 5000)])
        self.a1 = rnd.randint(0, 1 << 20)
        self.rec = (rnd.randint(0, 50), [rnd.randint(-9, 9) for _ in range(4)], rnd.randint(-8, 8) / 4.0)
        self.warp_ok = self.has("warp") and self.nt % 32 == 0
        self.shared_words = 0  # keeps a kernel's shared arrays within the device's 64 KiB
        body = self.stmts(uniform=True, depth=0, count=rnd.randint(3, self.max_stmts), top=True)
        tail = self.stmts(uniform=False, depth=0, count=rnd.randint(0, 4), tail=True)
        name = "kg_%d" % self.seed
        return Kernel(self.seed, name, self.types, self.launch, self.n, self.a1, self.rec, body, tail,
                      dict(self.regions))

    # ---- expressions ----
    def var(self, want=None):
        idx = [i for i, t in enumerate(self.types) if want is None or (t in FLOATS) == (want in FLOATS)]
        if not idx:
            return None
        i = self.rng.choice(idx)
        return i, "v%d" % i

    def int_leaf(self, extra=()):
        rnd = self.rng
        c = rnd.randint(0, 9)
        opts = ["lin", "bid", "gid", "%du" % rnd.randint(1, 99), "in[(lin * %du + %du) %% %du]" % (rnd.randint(1, 9), c, NIN),
                "a1", "blockIdx.x", "threadIdx.x"] + list(extra)
        if self.has("constant"):
            opts.append("kc[(lin + %du) & %du]" % (c, NKC - 1))
            opts.append("kc[%d]" % c)
        if self.has("byval_write") or self.has("loop_record"):
            opts.append("rec.w[%d]" % (c & 3))
        v = self.var("int")
        if v:
            opts += [v[1]] * 3
        return "(unsigned)(%s)" % rnd.choice(opts)

    def uexpr(self, extra=(), depth=0):
        """An unsigned expression (wrapping arithmetic: no overflow to worry about)."""
        rnd = self.rng
        a = self.int_leaf(extra)
        if depth > 1 or rnd.random() < 0.3:
            return a
        b = self.uexpr(extra, depth + 1)
        op = rnd.choice(["%s * %du + %s", "%s ^ (%s >> %du)", "(%s & 1023u) + %s", "%s + %s * %du", "%s - %s"])
        if op == "%s * %du + %s":
            return "(%s * %du + %s)" % (a, rnd.randint(2, 9), b)
        if op == "%s ^ (%s >> %du)":
            return "(%s ^ (%s >> %du))" % (a, b, rnd.randint(1, 7))
        if op == "%s + %s * %du":
            return "(%s + %s * %du)" % (a, b, rnd.randint(2, 5))
        return "(" + op % (a, b) + ")"

    def expr(self, t, extra=()):
        """A value of type `t`; floats stay within a few thousand (no inf, no NaN)."""
        rnd = self.rng
        if t not in FLOATS:
            return "(%s)(%s)" % (t, self.uexpr(extra))
        src = "(%s)(int)(%s & 1023u)" % (t, self.uexpr(extra))
        v = self.var(t)
        if v and rnd.random() < 0.6:
            src = "%s * %s + %s" % (v[1], lit(t, rnd.choice([0.5, 0.25, -0.5, 0.75])), src)
        if self.has("byval_write") and rnd.random() < 0.15:
            src += " + rec.f"
        return "(%s)(%s)" % (t, src)

    def combine(self, i, value):
        """`vi` updated with `value` (of vi's type) so both stay bounded and wrap-free."""
        t = self.types[i]
        if t in FLOATS:
            return "v%d = v%d * %s + (%s)(%s);" % (i, i, lit(t, 0.5), t, value)
        u = UNSIGNED[t]
        op = self.rng.choice(["+", "^", "*3u +"])
        return "v%d = (%s)((%s)v%d %s (%s)(%s));" % (i, t, u, i, op, u, value)

    def assign(self, extra=()):
        v = self.var()
        i = v[0]
        return self.combine(i, self.expr(self.types[i], extra))

    # ---- statements ----
    def stmts(self, uniform, depth, count, top=False, tail=False, extra=()):
        out = []
        for _ in range(count):
            s = self.stmt(uniform, depth, top, tail, extra)
            if s is not None:
                out.append(s)
        return out

    def region(self, owner, size):
        self.regions[owner] = size
        return "@R%d@" % owner

    def shared_array(self, t, words):
        """Declarations and name of a shared array of `words` elements of `t`."""
        rnd = self.rng
        kinds = [k for k in ("shared_static", "shared_namespace", "shared_dynamic", "shared_extern") if self.has(k)]
        if not kinds or self.shared_words + words > 6000:
            return None
        kind = rnd.choice(kinds)
        nid = self.next_id()
        if kind == "shared_static":
            self.shared_words += words
            return kind, ["__shared__ %s s%d[%d];" % (t, nid, words)], [], "s%d" % nid, 0
        if kind == "shared_namespace":
            self.shared_words += words
            name = "kgNs_%d_%d" % (self.seed, nid)
            return kind, [], ["static __shared__ %s %s[%d];" % (t, name, words)], name, 0
        if kind == "shared_dynamic":
            return kind, ["VEK_DYNAMIC_SHARED(%s, d%d);" % (t, nid)], [], "d%d" % nid, words
        tn = t.replace(" ", "_")
        return kind, [], ["extern __shared__ %s kgExt_%s[];" % (t, tn)], "kgExt_%s" % tn, words

    def stmt(self, uniform, depth, top, tail, extra):
        rnd = self.rng
        kinds = [("assign", 6)]
        if uniform:
            kinds += [(k, w) for k, w in [
                ("barrier", 2), ("stage", 3), ("broadcast", 2), ("tree", 2), ("block_stride_stage", 2),
                ("loop", 3 if depth < 2 else 0), ("uniform_if", 2 if depth < 2 else 0), ("live", 3 if depth < 2 else 0),
                ("device_barrier", 1), ("atomic_shared", 1), ("vote", 2), ("warp", 2), ("last_block", 1)]]
        kinds += [("item_loop", 2 if depth < 3 else 0), ("divergent_if", 2 if depth < 3 else 0),
                  ("switch", 1 if depth < 3 else 0), ("block_stride", 2), ("block_stride_write", 1), ("grid_stride", 2),
                  ("grid_stride_write", 1), ("device_fn", 2), ("atomic_global", 2), ("byval", 1)]
        if tail:
            kinds += [("early_return", 3)]
        total = sum(w for _, w in kinds)
        for _ in range(20):
            x = rnd.uniform(0, total)
            for kind, w in kinds:
                x -= w
                if x <= 0:
                    break
            s = getattr(self, "s_" + kind)(uniform=uniform, depth=depth, top=top, tail=tail, extra=extra)
            if s is not None:
                return s
        return Lines(self, (), [self.assign(extra)])

    def s_assign(self, extra, **_):
        return Lines(self, (), [self.assign(extra)])

    def s_barrier(self, **_):
        if not self.has("barrier"):
            return None
        return Lines(self, ("barrier",), ["__syncthreads();"], barriers=True)

    def s_stage(self, extra, **_):
        i, _v = self.var()
        t = self.types[i]
        sh = self.shared_array(t, self.nt)
        if not sh:
            return None
        kind, decl, glob, name, dyn = sh
        j = self.rng.randrange(len(self.types))
        rd = self.rng.choice(["nt - 1u - lin", "(lin + %du) %% nt" % self.rng.randint(1, 40),
                              "(lin * %du + %du) %% nt" % (self.rng.choice([3, 5, 7]), self.rng.randint(0, 9))])
        get = "%s[%s]" % (name, rd)
        lines = ["{"] + ["  " + d for d in decl] + [
            "  %s[lin] = %s;" % (name, self.expr(t, extra)),
            "  __syncthreads();",
            "  " + self.combine(j, "(%s)(%s)" % (self.types[j], get) if (t in FLOATS) == (self.types[j] in FLOATS)
                                else self.conv(get, t, self.types[j])),
            "  __syncthreads();",
            "}"]
        return Lines(self, (kind,), lines, barriers=True, globals_=glob, dyn_words=dyn)

    def conv(self, e, src, dst):
        """`e` of type src as dst, never converting an out-of-range float to an integer."""
        if dst in FLOATS:
            return "(%s)(%s)" % (dst, e)
        if src in FLOATS:
            return "(%s)((%s) > 0 ? 1 : 2)" % (dst, e)
        return "(%s)(%s)" % (dst, e)

    def s_broadcast(self, extra, **_):
        if not self.has("broadcast"):
            return None
        i = self.rng.randrange(len(self.types))
        t = self.types[i]
        nid = self.next_id()
        who = self.rng.choice(["0u", "nt - 1u", "%du %% nt" % self.rng.randint(1, 300)])
        lines = ["{", "  __shared__ %s b%d;" % (t, nid), "  if (lin == %s) b%d = %s;" % (who, nid, self.expr(t, extra)),
                 "  __syncthreads();", "  " + self.combine(i, "b%d" % nid),
                 "  __syncthreads();", "}"]
        return Lines(self, ("broadcast",), lines, barriers=True)

    def s_tree(self, extra, **_):
        if not self.has("tree"):
            return None
        i = self.rng.randrange(len(self.types))
        t = self.types[i]
        et = t if t in FLOATS else UNSIGNED[t]
        sh = self.shared_array(et, self.nt)
        if not sh:
            return None
        kind, decl, glob, name, dyn = sh
        p = pow2ceil(self.nt)
        if self.oned and p == self.nt and self.rng.random() < 0.5:
            loop = "for (unsigned st = blockDim.x / 2u; st > 0u; st >>= 1u) {"
            cond = "lin < st"
        else:
            loop = "for (unsigned st = %du; st > 0u; st >>= 1u) {" % (p // 2)
            cond = "lin < st && lin + st < nt"
        lines = ["{"] + ["  " + d for d in decl] + [
            "  %s[lin] = (%s)(%s);" % (name, et, self.expr(t, extra)),
            "  __syncthreads();",
            "  " + loop,
            "    if (%s) %s[lin] += %s[lin + st];" % (cond, name, name),
            "    __syncthreads();",
            "  }",
            "  " + self.combine(i, "(%s)%s[0]" % (t, name)),
            "  __syncthreads();",
            "}"]
        return Lines(self, ("tree", kind), lines, barriers=True, globals_=glob, dyn_words=dyn)

    def stride(self):
        return "blockDim.x" if self.oned and self.rng.random() < 0.6 else "nt"

    def start(self):
        return "threadIdx.x" if self.oned and self.rng.random() < 0.3 else "lin"

    def s_block_stride_stage(self, extra, **_):
        if not self.has("block_stride_stage"):
            return None
        m = self.rng.choice([self.nt, self.nt + 1, 2 * self.nt + 3, self.rng.randint(1, 700)])
        i = self.rng.randrange(len(self.types))
        t = self.types[i]
        sh = self.shared_array(t, m)
        if not sh:
            return None
        kind, decl, glob, name, dyn = sh
        st = self.stride()
        lines = ["{"] + ["  " + d for d in decl] + [
            "  for (unsigned q = %s; q < %du; q += %s) %s[q] = %s;" % (self.start(), m, st, name,
                                                                     self.expr(t, extra + ("q",))),
            "  __syncthreads();",
            "  for (unsigned q = %s; q < %du; q += %s) %s" % (self.start(), m, st,
                                                             self.combine(i, "%s[%du - q]" % (name, m - 1))),
            "  __syncthreads();",
            "}"]
        return Lines(self, ("block_stride_stage", kind), lines, barriers=True,
                     globals_=glob, dyn_words=dyn)

    def s_loop(self, uniform, depth, extra, **_):
        rnd = self.rng
        kinds = [k for k in ("loop_arg", "loop_constant", "loop_shared", "loop_record") if self.has(k)]
        if not kinds:
            return None
        kind = rnd.choice(kinds)
        nid = self.next_id()
        r = "r%d" % nid
        body = self.stmts(True, depth + 1, rnd.randint(1, 4), extra=extra + (r,))
        feats = [kind] + (["nested"] if depth > 0 and any(b.has_barrier() for b in body) else [])
        if kind == "loop_arg":
            return Block(self, feats, ["for (unsigned %s = 0; %s < a1 %% 3u + 1u; ++%s)" % (r, r, r)], [body])
        if kind == "loop_constant":
            return Block(self, feats, ["for (unsigned %s = 0; %s < (unsigned)kc[%d] %% 3u + 1u; ++%s)" %
                                       (r, r, rnd.randrange(NKC), r)], [body])
        if kind == "loop_record":
            return Block(self, feats, ["for (unsigned %s = 0; %s < rec.n %% 4u; ++%s)" % (r, r, r)], [body])
        c = "c%d" % nid
        return Block(self, feats,
                     ["{", "  __shared__ unsigned %s;" % c,
                      "  if (lin == 0u) %s = (a1 >> %du) %% 3u + 1u;" % (c, rnd.randint(0, 9)),
                      "  __syncthreads();", "  for (unsigned %s = 0; %s < %s; ++%s)" % (r, r, c, r)],
                     [body], ["  __syncthreads();", "}"])

    def s_uniform_if(self, depth, extra, **_):
        if not self.has("uniform_if"):
            return None
        rnd = self.rng
        cond = rnd.choice(["a1 & %du" % (1 << rnd.randint(0, 5)), "blockIdx.x %% 2u == %du" % rnd.randint(0, 1),
                           "blockDim.x > %du" % rnd.choice([1, 16, 64, 100]), "rec.n & 1u", "n > %du" % rnd.randint(0, 3000)]
                          + (["kc[%d] > 0" % rnd.randrange(NKC)] if self.has("constant") else []))
        then = self.stmts(True, depth + 1, rnd.randint(1, 3), extra=extra)
        other = self.stmts(True, depth + 1, rnd.randint(0, 3), extra=extra)
        bodies = [then, other] if other else [then]
        feats = ["uniform_if"] + (["nested"] if depth > 0 and any(b.has_barrier() for b in then + other) else [])
        return Block(self, feats, ["if (%s)" % cond], bodies, flattenable=True)

    def s_live(self, depth, extra, **_):
        rnd = self.rng
        kinds = [k for k in ("live_scalar", "live_dim3", "live_struct", "live_array") if self.has(k)]
        if not kinds:
            return None
        kind = rnd.choice(kinds)
        nid = self.next_id()
        i = rnd.randrange(len(self.types))
        t = self.types[i]
        body = self.stmts(True, depth + 1, rnd.randint(1, 3), extra=extra)
        if kind == "live_scalar":
            head = ["{", "  const %s l%d = %s;" % (t, nid, self.expr(t, extra))]
            use = self.combine(i, "l%d" % nid)
        elif kind == "live_dim3":
            head = ["{", "  dim3 l%d = threadIdx;" % nid]
            use = self.combine(i, self.conv("l%d.x * 3u + l%d.y * 5u + l%d.z" % (nid, nid, nid), "unsigned", t)
                               if t in FLOATS else "(%s)(l%d.x * 3u + l%d.y * 5u + l%d.z)" % (t, nid, nid, nid))
        elif kind == "live_struct":
            head = ["{", "  struct { unsigned a; %s b; dim3 c; } l%d;" % (t, nid),
                    "  l%d.a = %s;" % (nid, self.uexpr(extra)), "  l%d.b = %s;" % (nid, self.expr(t, extra)),
                    "  l%d.c = dim3(lin, bid, %du);" % (nid, rnd.randint(0, 9))]
            use = self.combine(i, "l%d.b + (%s)(l%d.a & 7u) + (%s)(l%d.c.x & 3u)" % (nid, t, nid, t, nid))
        else:
            head = ["{", "  %s l%d[4];" % (t, nid)] + ["  l%d[%d] = %s;" % (nid, q, self.expr(t, extra)) for q in range(4)]
            use = self.combine(i, "l%d[(lin + %du) & 3u]" % (nid, rnd.randint(0, 3)))
        return Block(self, [kind] + (["nested"] if depth > 0 and any(b.has_barrier() for b in body) else []),
                     head + ["  if (true)"], [body], ["  " + use, "}"])

    def s_device_barrier(self, extra, **_):
        if not self.has("device_barrier"):
            return None
        rnd = self.rng
        i = rnd.randrange(len(self.types))
        t = self.types[i]
        sh = self.shared_array(t, self.nt)
        if not sh:
            return None
        kind, decl, glob, name, dyn = sh
        nid = self.next_id()
        fn = "kgSync_%d_%d" % (self.seed, nid)
        attr = "__attribute__((noinline)) " if self.has("device_noinline") and rnd.random() < 0.5 else ""
        sync = "__syncthreads_count(s[lin] > 0)" if self.has("vote") and rnd.random() < 0.3 else ""
        body_lines = ["  s[lin] = v;", "  __syncthreads();",
                      "  v = v * (%s)3 + s[(lin + %du) %% nt];" % (t, rnd.randint(1, 9)) if t not in FLOATS else
                      "  v = v * %s + s[(lin + %du) %% nt];" % (lit(t, 0.5), rnd.randint(1, 9)),
                      "  __syncthreads();"]
        if t not in FLOATS:
            body_lines[2] = "  v = (%s)((%s)v * 3u + (%s)s[(lin + %du) %% nt]);" % (t, UNSIGNED[t], UNSIGNED[t],
                                                                                  rnd.randint(1, 9))
        if sync:
            body_lines.append("  v += (%s)%s;" % (t, sync) if t in FLOATS else
                              "  v = (%s)((%s)v + (%s)%s);" % (t, UNSIGNED[t], UNSIGNED[t], sync))
        func = ("__device__ %svoid %s(%s* s, unsigned lin, unsigned nt, %s& v) {\n%s\n}" %
                (attr, fn, t, t, "\n".join(body_lines)))
        lines = ["{"] + ["  " + d for d in decl] + ["  %s(%s, lin, nt, v%d);" % (fn, name, i), "}"]
        feats = ["device_barrier", kind] + (["device_noinline"] if attr else ["device_inline"])
        return Lines(self, feats, lines, barriers=True, globals_=glob + [func], dyn_words=dyn)

    def s_atomic_shared(self, extra, **_):
        if not self.has("atomic_shared"):
            return None
        rnd = self.rng
        nid = self.next_id()
        op, init = rnd.choice([("atomicAdd", "0u"), ("atomicOr", "0u"), ("atomicXor", "0u"), ("atomicMin", "0xffffffffu"),
                               ("atomicMax", "0u"), ("atomicAnd", "0xffffffffu")])
        i = rnd.randrange(len(self.types))
        t = self.types[i]
        val = "a%d" % nid
        lines = ["{", "  __shared__ unsigned a%d;" % nid, "  if (lin == 0u) a%d = %s;" % (nid, init), "  __syncthreads();",
                 "  %s(&a%d, %s);" % (op, nid, self.uexpr(extra)), "  __syncthreads();",
                 "  " + self.combine(i, self.conv(val, "unsigned", t) if t in FLOATS else "(%s)%s" % (t, val)),
                 "  __syncthreads();", "}"]
        return Lines(self, ("atomic_shared",), lines, barriers=True)

    def s_vote(self, extra, **_):
        if not self.has("vote"):
            return None
        rnd = self.rng
        f = rnd.choice(["__syncthreads_count", "__syncthreads_and", "__syncthreads_or"])
        pred = rnd.choice(["lin %% %du == 0u" % rnd.randint(1, 7), "(%s & 1u) != 0u" % self.uexpr(extra),
                           "lin < %du" % rnd.randint(0, 300)])
        i = rnd.randrange(len(self.types))
        t = self.types[i]
        return Lines(self, ("vote",), [self.combine(i, "(%s)%s(%s)" % (t, f, pred))], barriers=True)

    def s_warp(self, extra, **_):
        if not self.warp_ok:
            return None
        rnd = self.rng
        i = rnd.randrange(len(self.types))
        t = self.types[i]
        f = rnd.choice(["xor", "down", "up", "idx", "ballot", "any"])
        if f == "xor":
            e = "__shfl_xor_sync(0xffffffffu, v%d, %d)" % (i, rnd.choice([1, 2, 4, 8, 16]))
        elif f == "down":
            e = "__shfl_down_sync(0xffffffffu, v%d, %du)" % (i, rnd.randint(1, 16))
        elif f == "up":
            e = "__shfl_up_sync(0xffffffffu, v%d, %du)" % (i, rnd.randint(1, 16))
        elif f == "idx":
            e = "__shfl_sync(0xffffffffu, v%d, %d)" % (i, rnd.randint(0, 31))
        elif f == "ballot":
            e = "(%s)__builtin_popcount(__ballot_sync(0xffffffffu, (lin %% %du) == 0u))" % (t, rnd.randint(1, 5))
        else:
            e = "(%s)__any_sync(0xffffffffu, lin == %du)" % (t, rnd.randint(0, 40))
        return Lines(self, ("warp",), [self.combine(i, e)], barriers=True)

    def s_last_block(self, top, extra, **_):
        if not self.has("last_block") or not top or self.last_block_done:
            return None
        self.last_block_done = True
        nid = self.next_id()
        p = pow2ceil(self.nt)
        slot = self.region(nid, 1)
        i = self.rng.randrange(len(self.types))
        t = self.types[i]
        # 32 bits per item keep the signed sums far from overflow.
        val = "(long long)(%s)" % (self.uexpr(extra) if t in FLOATS else "(unsigned)v%d" % i)
        tree = ["  for (unsigned st = %du; st > 0u; st >>= 1u) {" % (p // 2),
                "    if (lin < st && lin + st < nt) s%d[lin] += s%d[lin + st];" % (nid, nid),
                "    __syncthreads();", "  }"]
        lines = (["{", "  __shared__ long long s%d[%d];" % (nid, self.nt), "  __shared__ bool last%d;" % nid,
                  "  s%d[lin] = %s;" % (nid, val), "  __syncthreads();"] + tree +
                 ["  if (lin == 0u) {", "    partial[bid] = s%d[0];" % nid, "    __threadfence();",
                  "    last%d = atomicAdd(counter, 1u) == nb - 1u;" % nid, "  }", "  __syncthreads();",
                  "  if (last%d) {" % nid, "    long long w = 0;",
                  "    for (unsigned q = lin; q < nb; q += nt) w += partial[q];", "    s%d[lin] = w;" % nid,
                  "    __syncthreads();"] + ["  " + x for x in tree] +
                 ["    if (lin == 0u) { out[%s] = (unsigned long long)s%d[0]; *counter = 0u; }" % (slot, nid),
                  "  }", "  __syncthreads();", "}"])
        return Lines(self, ("last_block",), lines, barriers=True)

    def s_item_loop(self, depth, extra, **_):
        if not self.has("item_loop"):
            return None
        nid = self.next_id()
        j = "j%d" % nid
        body = self.stmts(False, depth + 1, self.rng.randint(1, 2), extra=extra + (j,))
        return Block(self, ["item_loop"], ["for (unsigned %s = 0; %s < (lin ^ %du) %% %du; ++%s)" %
                                           (j, j, self.rng.randint(0, 9), self.rng.randint(2, 6), j)], [body])

    def s_divergent_if(self, depth, extra, tail, **_):
        if not self.has("divergent_if"):
            return None
        rnd = self.rng
        cond = rnd.choice(["(lin ^ %du) %% %du == 0u" % (rnd.randint(0, 9), rnd.randint(2, 5)), "lin < %du" % rnd.randint(0, 200),
                           "(%s & 3u) == 1u" % self.uexpr(extra)])
        then = self.stmts(False, depth + 1, rnd.randint(1, 2), tail=tail, extra=extra)
        other = self.stmts(False, depth + 1, rnd.randint(0, 2), tail=tail, extra=extra)
        return Block(self, ["divergent_if"], ["if (%s)" % cond], [then, other] if other else [then], flattenable=True)

    def s_switch(self, depth, extra, tail, **_):
        if not self.has("switch"):
            return None
        rnd = self.rng
        k = rnd.randint(2, 5)
        labels = sorted(rnd.sample(range(k), rnd.randint(0, k - 1))) + [None]
        arms = [self.stmts(False, depth + 1, rnd.choice([0, 1, 1, 2]), tail=tail, extra=extra) for _ in labels]
        return Switch(self, ["switch"], "(lin + %du) %% %du" % (rnd.randint(0, 9), k), labels, arms)

    def s_block_stride(self, extra, **_):
        if not self.has("block_stride"):
            return None
        i = self.rng.randrange(len(self.types))
        m = self.rng.choice([self.nt, self.nt + 5, self.rng.randint(1, 2000)])
        return Lines(self, ("block_stride",), ["for (unsigned q = %s; q < %du; q += %s) %s" % (
            self.start(), m, self.stride(), self.combine(i, self.expr(self.types[i], extra + ("q",))))])

    def s_block_stride_write(self, extra, **_):
        if not self.has("block_stride_write"):
            return None
        nid = self.next_id()
        m = self.rng.choice([self.nt, self.nt + 3, self.rng.randint(1, 1100)])
        base = self.region(nid, m * self.blocks)
        i = self.rng.randrange(len(self.types))
        return Lines(self, ("block_stride_write",), [
            "for (unsigned q = %s; q < %du; q += %s) out[%s + bid * %du + q] = kgBits(v%d) + q;" % (
                self.start(), m, self.stride(), base, m, i)])

    def s_grid_stride(self, extra, **_):
        if not self.has("grid_stride"):
            return None
        i = self.rng.randrange(len(self.types))
        return Lines(self, ("grid_stride",), ["for (unsigned q = gid; q < n; q += nt * nb) %s" % self.combine(
            i, self.expr(self.types[i], extra + ("in[q %% %du]" % NIN, "q")))])

    def s_grid_stride_write(self, extra, **_):
        if not self.has("grid_stride_write"):
            return None
        nid = self.next_id()
        base = self.region(nid, self.n)
        i = self.rng.randrange(len(self.types))
        return Lines(self, ("grid_stride_write",), [
            "for (unsigned q = gid; q < n; q += nt * nb) out[%s + q] = kgBits(v%d) ^ (unsigned long long)in[q %% %du];"
            % (base, i, NIN)])

    def s_device_fn(self, extra, **_):
        rnd = self.rng
        kinds = [k for k in ("device_inline", "device_noinline") if self.has(k)]
        if not kinds:
            return None
        kind = rnd.choice(kinds)
        i = rnd.randrange(len(self.types))
        t = self.types[i]
        nid = self.next_id()
        fn = "kgFn_%d_%d" % (self.seed, nid)
        attr = "__attribute__((noinline))" if kind == "device_noinline" else "inline"
        if t in FLOATS:
            body = "return a * %s + (%s)(int)(b & 255u);" % (lit(t, 0.5), t)
        else:
            body = "return (%s)((%s)a * %du + b);" % (t, UNSIGNED[t], rnd.randint(2, 9))
        func = "__device__ %s %s %s(%s a, unsigned b) { %s }" % (attr, t, fn, t, body)
        return Lines(self, (kind,), ["v%d = %s(v%d, %s);" % (i, fn, i, self.uexpr(extra))], globals_=[func])

    def s_atomic_global(self, extra, **_):
        if not self.has("atomic_global"):
            return None
        rnd = self.rng
        e = self.uexpr(extra)
        which = rnd.choice(["atomicAdd(acc + 0, %s);", "atomicAdd(acc + 1, %s & 255u);", "atomicOr(acc + 2, %s);",
                            "atomicXor(acc + 3, %s);", "atomicMin(acc + 4, %s);", "atomicMax(acc + 5, %s);",
                            "atomicMin((int*)acc + 6, (int)%s);", "atomicMax((int*)acc + 7, (int)%s);",
                            "atomicAdd(acc64 + 0, (unsigned long long)%s);", "atomicXor(acc64 + 1, (unsigned long long)%s << 20);",
                            "atomicMax(acc64 + 2, (unsigned long long)%s * 977ull);",
                            "atomicMin(acc64 + 3, (unsigned long long)%s + 5ull);"])
        return Lines(self, ("atomic_global",), [which % e])

    def s_byval(self, extra, **_):
        if not self.has("byval_write"):
            return None
        i = self.rng.randrange(len(self.types))
        t = self.types[i]
        k = self.rng.randint(0, 3)
        lines = ["rec.w[(lin + %du) & 3u] = (int)((unsigned)rec.w[(lin + %du) & 3u] + lin);" % (k, k)]
        if self.rng.random() < 0.5:
            lines.append("rec.f = rec.f * 0.5f + (float)(lin & 7u);")
        return Lines(self, ("byval_write",), lines)

    def s_early_return(self, extra, **_):
        if not self.has("early_return"):
            return None
        return Store(self, ["early_return"], "(lin + %du) %% %du == 0u" % (self.rng.randint(0, 9), self.rng.randint(2, 7)))


def generate(seed, features=None):
    return Generator(seed, features).generate()
