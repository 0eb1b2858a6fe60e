// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
#include "vek_test_options.hh"

#include "vek_test_common.hh"

// Adds the harness's own options to a Catch2 command line parser and returns the extended parser.
// Each Opt is bound by reference to a field of options, which is written only when the returned
// parser parses the arguments, so options must outlive that parse. The defaults quoted in the help
// texts are plain text; nothing here assigns them, and a field whose option is not given keeps the
// value it came with.
Catch::Clara::Parser withHarnessOptions(Catch::Clara::Parser cli, CmdOptions& options) {
  using Catch::Clara::Opt;
  // The second argument of Opt names the value in the help and makes the option expect one:
  // "--iterations 500" stores 500.
  cli |= Opt(options.iterations, "iterations")["-I"]["--iterations"](
      "Number of iterations used for performance tests (default: 1000)");
  cli |= Opt(options.warmups, "warmups")["-W"]["--warmups"](
      "Number of warmup iterations used for performance tests (default: 100)");
  // Without a value name the option is a flag, which takes no argument and sets its bool when
  // present.
  cli |= Opt(options.no_display)["-S"]["--no-display"]("Do not display the output of performance tests");
  cli |= Opt(options.progress)["-P"]["--progress"]("Show progress bar when running performance tests");
  cli |= Opt(options.cg_iterations, "cg_iterations")["-C"]["--cg-iterations"](
      "Number of iterations used for cooperative groups sync tests (default: 5)");
  cli |= Opt(options.cg_reduction_factor, "cg_reduction_factor")["-C"]["--cg-reduction-factor"](
      "Percentage of warp sizes for shuffle tests to be actually tested (default: 10)");
  // Given in percent, not as a fraction: 6.25 stands for one iteration in 16.
  cli |= Opt(options.warp_reduction_factor, "warp_reduction_factor")["-F"]["--warp-reduction-factor"](
      "Percentage of lane mask iterations for warp shuffle tests to be tested (default: 6.25)");
  cli |= Opt(options.accuracy_iterations, "accuracy_iterations")["-A"]["--accuracy-iterations"](
      "Number of iterations used for math accuracy tests with randomly generated inputs (default: 2^32)");
  cli |= Opt(options.accuracy_max_memory, "accuracy_max_memory")["-M"]["--accuracy-max-memory"](
      "Percentage of global device memory allowed for math accuracy tests in case the global device "
      "memory is lower than max_memory (default: 80%)");
  cli |= Opt(options.reduce_iterations, "reduce_iterations")["-R"]["--reduce-iterations"](
      "Number of iterations for fuzzing reduce operations (default: 1)");
  cli |= Opt(options.reduce_input_size, "reduce_input_size")["-Z"]["--reduce-input-size"](
      "Size of the input for the reduce sync operations performance test (megabytes) (default: 50)");
  cli |= Opt(options.max_memory, "max_memory")["-X"]["--max-memory"](
      "Maximum amount of memory to use for math accuracy tests (default: 2GB)");
  cli |= Opt(options.reduction_factor, "reduction_factor")["-R"]["--reduction-factor"](
      "Percentage of test data to be actually tested (default: 0.1%)");
  return cli;
}
