// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "kernel_cases.h"

namespace vekbench {

// Builds the list of kernel measurements, pairing each key with a closure that calls one Side
// method on the runtime it is given. The closures hold their own copy of the plans, so the list
// may outlive the argument. Results from child processes are matched by key, so keys must be
// unique.
std::vector<KernelCase> kernelCases(const Plans& p) {
  std::vector<KernelCase> c = {
      {"launch", "launch.latency", [p](Side& s) { return s.launchLatency(p.latency); }},
      {"launch", "launch.burst", [p](Side& s) { return s.launchThroughput(p.burst); }},
      {"vector_square", "vector_square", [p](Side& s) { return s.vectorSquare(p.kernel, kSquareCount); }}};
  // Gives reverse.128 and reverse.256; bs is captured by value because it changes with the loop.
  for (unsigned bs : kBlockSizes)
    c.push_back({"reverse", "reverse." + std::to_string(bs),
                 [p, bs](Side& s) { return s.reverse(p.kernel, p.sharedBlocks, bs); }});
  for (unsigned bs : kBlockSizes)
    c.push_back({"reduce", "reduce." + std::to_string(bs),
                 [p, bs](Side& s) { return s.reduce(p.kernel, p.sharedBlocks, bs); }});
  c.push_back({"matmul", "matmul", [p](Side& s) { return s.matmul(p.compute, p.matmulN); }});
  c.push_back({"histogram", "histogram", [p](Side& s) { return s.histogram(p.compute, p.histogramBytes); }});
  c.push_back({"scan", "scan", [p](Side& s) { return s.scan(p.compute, p.scanCount); }});
  return c;
}

}  // namespace vekbench
