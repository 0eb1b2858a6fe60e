# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# Runs vek-bench with __syncthreads() broken (the barrier-noop fault) and
# requires the run to fail with a message naming the wrong result: a benchmark
# that prints a figure for a wrong sum would hide a broken runtime.
#   cmake -DBENCH=... "-DARGS=--only reduce" -DEXPECT=regex -P expect_wrong_result.cmake
foreach(_v BENCH ARGS EXPECT)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "expect_wrong_result.cmake: -D${_v}=... is missing")
  endif()
endforeach()
separate_arguments(_args UNIX_COMMAND "${ARGS}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VEK_EMU_FAULT=barrier-noop ${BENCH} --quick --no-pocl ${_args}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "vek-bench ${ARGS} with barrier-noop exited with '${rc}', expected 1\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "vek-bench ${ARGS} with barrier-noop failed without naming the wrong result "
                      "(expected /${EXPECT}/ on stderr)\nstderr:\n${err}")
endif()
message(STATUS "failed as expected: ${err}")
