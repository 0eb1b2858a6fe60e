# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# The suite against a runtime that is not the emulator: the emulator's own
# package, installed into WORK_DIR/prefix with its VEK_IS_EMULATOR line turned
# off, stands in for another vendor's runtime.
#
#   STEP=configure  install, configure the suite with the flag on and require
#                   emulator-only tests (the check below can see them), then
#                   turn the flag off, reconfigure, build, and require none
#   STEP=run        run the tests of that build but the timed ones (a fixture
#                   after configure)
#
# An emulator-only test is one whose environment or command line names a
# VEK_EMU_ setting, or a fault-matrix test (its checker sets VEK_EMU_FAULT).
foreach(v STEP BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "other_runtime_check.cmake needs -D${v}=...")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
set(suite "${WORK_DIR}/suite")
set(config "${prefix}/lib/cmake/vek/vekConfig.cmake")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}")
  endif()
endfunction()

# Names of the registered tests that are the emulator's, into `out`.
function(emulator_only_tests out)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${suite}" --show-only=json-v1
                  OUTPUT_VARIABLE json ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ctest --show-only=json-v1 failed (${rc}): ${err}")
  endif()
  string(JSON count LENGTH "${json}" tests)
  set(found "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name GET "${json}" tests ${i} name)
      string(JSON test GET "${json}" tests ${i})
      # The command, ENVIRONMENT and ENVIRONMENT_MODIFICATION all appear in
      # the test's JSON; LABELS too.
      if(test MATCHES "VEK_EMU_" OR test MATCHES "\"fault-matrix\"")
        list(APPEND found "${name}")
      endif()
    endforeach()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
  set(${out}_total ${count} PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "configure")
  file(REMOVE_RECURSE "${WORK_DIR}")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component vek --prefix "${prefix}")
  file(READ "${config}" text)
  set(on_line "set(VEK_IS_EMULATOR TRUE)")
  string(FIND "${text}" "${on_line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${config} has no line `${on_line}`")
  endif()

  set(configure_suite "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${suite}" -G "${GENERATOR}"
      -DVEK_RUNTIME=installed "-Dvek_DIR=${prefix}/lib/cmake/vek" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
      "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_C_COMPILER=${CC}"
      # A sanitizer build's runtime needs the suite built the same way.
      "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINK_FLAGS}")

  # With the flag on, the package is the emulator: its tests are there.
  run(${configure_suite})
  emulator_only_tests(with_flag)
  if(NOT with_flag)
    message(FATAL_ERROR "the suite against the emulator package registered no emulator-only test; "
                        "this check would not see them")
  endif()
  list(LENGTH with_flag n)
  message(STATUS "package says emulator: ${n} emulator-only tests registered")

  string(REPLACE "${on_line}" "set(VEK_IS_EMULATOR FALSE)" text "${text}")
  file(WRITE "${config}" "${text}")
  run(${configure_suite})
  run("${CMAKE_COMMAND}" --build "${suite}")
  emulator_only_tests(without_flag)
  if(without_flag)
    string(REPLACE ";" "\n  " list "${without_flag}")
    message(FATAL_ERROR "against a runtime that is not the emulator these tests are registered:\n  ${list}")
  endif()
  message(STATUS "package says not the emulator: none of ${without_flag_total} tests is emulator-only")
elseif(STEP STREQUAL "run")
  # The tests that time sleeping kernels against fixed bounds are left to the
  # project's own build, which runs them alone against the same runtime: here
  # they would share the machine with the rest of the project's tests.
  run("${CMAKE_CTEST_COMMAND}" --test-dir "${suite}" --output-on-failure --no-tests=error -j ${JOBS}
      -E "ExtLaunchKernelGGL")
else()
  message(FATAL_ERROR "STEP must be configure or run, not ${STEP}")
endif()
