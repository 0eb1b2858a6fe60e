#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
"""Checks the #include "..." lines of the runtime's sources.

  check_includes.py SRC_DIR

SRC_DIR holds one folder per room and rooms.txt, the rooms from the bottom
up. Fails (exit status 1, one line per problem) when
  - a file includes a file of a room above its own, or of a folder that is
    no room;
  - the files include each other in a loop. A header and the sources of the
    same name (memory/memory.h, memory/memory.cc) count as one unit, so
    memory.cc -> registry.h -> memory.h is a loop.
Includes that name no file under SRC_DIR (the public header, emulator/common)
are outside the rooms and not checked.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.cc', '.S', '.def')


def read_rooms(src):
    path = os.path.join(src, 'rooms.txt')
    rooms = []
    with open(path) as f:
        for line in f:
            word = line.split('#', 1)[0].strip()
            if word:
                if word in rooms:
                    sys.exit('%s: room %s listed twice' % (path, word))
                rooms.append(word)
    if not rooms:
        sys.exit('%s: lists no rooms' % path)
    return rooms


def source_files(src):
    files = []
    for root, _, names in os.walk(src):
        for n in names:
            if n.endswith(SOURCE_SUFFIXES):
                files.append(os.path.relpath(os.path.join(root, n), src))
    return sorted(files)


def unit_of(path):
    """memory/memory.cc -> memory/memory: a header and its sources."""
    return os.path.splitext(path)[0]


def includes(src, path):
    out = []
    with open(os.path.join(src, path), errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                out.append((number, m.group(1)))
    return out


def strongly_connected(graph):
    """The groups of units that reach each other (Tarjan, iterative)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                groups.append(sorted(group))
    return groups


def loop_in(graph, group):
    """One loop through the first unit of a strongly connected group."""
    members = set(group)
    start = group[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(graph[node]):
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return group + [start]


def resolve(src, path, inc, known):
    """The file under SRC_DIR an include names, or None: beside the
    including file first, as the compiler looks, then from SRC_DIR."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), inc))
    if beside in known:
        return beside
    if inc in known:
        return inc
    return None


def main(argv):
    if len(argv) != 2:
        sys.exit('usage: check_includes.py SRC_DIR')
    src = argv[1]
    rooms = read_rooms(src)
    rank = {r: i for i, r in enumerate(rooms)}
    files = source_files(src)
    known = set(files)
    problems = []
    graph = {}
    # Which lines make each unit-to-unit edge, for the loop's message.
    where = {}
    for path in files:
        room = path.split(os.sep, 1)[0] if os.sep in path else ''
        if room not in rank:
            problems.append('%s: not in a room listed in rooms.txt' % path)
            continue
        unit = unit_of(path)
        graph.setdefault(unit, set())
        for number, inc in includes(src, path):
            target_path = resolve(src, path, inc, known)
            if target_path is None:
                continue
            target_room = target_path.split(os.sep, 1)[0]
            if target_room not in rank:
                problems.append('%s:%d: includes "%s", which is in no room' % (path, number, inc))
                continue
            if rank[target_room] > rank[room]:
                problems.append('%s:%d: includes "%s": room %s is above %s (rooms.txt)' %
                                (path, number, inc, target_room, room))
            target = unit_of(target_path)
            if target != unit:
                graph[unit].add(target)
                graph.setdefault(target, set())
                where.setdefault((unit, target), '%s:%d' % (path, number))
    for group in strongly_connected(graph):
        if len(group) < 2:
            continue
        loop = loop_in(graph, group)
        steps = ['%s (%s)' % (b, where[(a, b)]) for a, b in zip(loop, loop[1:])]
        problems.append('include loop: %s -> %s' % (loop[0], ' -> '.join(steps)))
        if len(group) > len(loop) - 1:
            problems.append('  the loop is part of a tangle of %d units: %s' % (len(group), ' '.join(group)))
    for p in problems:
        print(p)
    if problems:
        return 1
    print('%d files in %d rooms: no include loop, no include of a room above' % (len(files), len(rooms)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
