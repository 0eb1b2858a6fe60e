// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// Companion program for the child-process runner's tests. The first
// argument picks what it does:
//   exit N     exit with status N
//   kill N     raise signal N
//   print W..  print the words, one line
//   argv       print every argument (argv[0] too), one per line
//   whereami   print the file that standard output is written to
// Without arguments it prints "no arguments" and exits with 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("no arguments\n");
    return 0;
  }
  const char* mode = argv[1];
  if (std::strcmp(mode, "exit") == 0 && argc == 3) return std::atoi(argv[2]);
  if (std::strcmp(mode, "kill") == 0 && argc == 3) {
    std::fflush(stdout);
    raise(std::atoi(argv[2]));
    return 100;
  }
  if (std::strcmp(mode, "print") == 0) {
    for (int i = 2; i < argc; ++i) std::printf(i + 1 < argc ? "%s " : "%s", argv[i]);
    std::printf("\n");
    return 0;
  }
  if (std::strcmp(mode, "argv") == 0) {
    for (int i = 0; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (std::strcmp(mode, "whereami") == 0) {
    char target[4096];
    const ssize_t length = readlink("/proc/self/fd/1", target, sizeof target - 1);
    if (length < 0) return 2;
    target[length] = '\0';
    std::printf("%s", target);
    return 0;
  }
  std::fprintf(stderr, "spawn_child: unknown mode or wrong arguments: %s\n", mode);
  return 99;
}
