# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# The test-name rule of VekTests.cmake on a table of names: each accepted or
# refused with a message that names it. Each case runs in a child cmake,
# since a refusal ends the script.
#   cmake -P test_names.cmake
#   cmake -DKIND=name|prefix -DVALUE=... [-DTARGET=...] -P test_names.cmake   (one case)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../VekTests.cmake)

if(DEFINED KIND)
  if(KIND STREQUAL "name")
    _vek_require_name("${VALUE}")
  else()
    _vek_require_prefix("${TARGET}" "${VALUE}")
  endif()
  return()
endif()

# kind|target|value|verdict
set(_cases
    "name||runtime.single-thread|ok"
    "name||blockpass.stage.trim|ok"
    "name||fault-matrix.baseline.x|ok"
    "name||ModuleTest.all.devices8|ok"
    "name||bench_smoke|refused"
    "name||harness_unit: x|refused"
    "name||Runtime.x|refused"
    "name||runtime.|refused"
    "name||runtime..x|refused"
    "name||Unit_vekModule_Functional|refused"
    "prefix|vek_runtime_tests|runtime.|ok"
    "prefix|vek_runtime_tests|fibers.runtime.kernel-fault.|ok"
    "prefix|ModuleTest||ok"
    "prefix|harness_unit|harness_unit: |refused"
    "prefix|vek_tools_tests|tools|refused"
    "prefix|vek_tools_tests||refused"
    "prefix|vek_tools_tests|tools..|refused")
set(_failed 0)
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _f "${_case}")
  list(GET _f 0 _kind)
  list(GET _f 1 _target)
  list(GET _f 2 _value)
  list(GET _f 3 _verdict)
  execute_process(COMMAND ${CMAKE_COMMAND} -DKIND=${_kind} "-DTARGET=${_target}" "-DVALUE=${_value}"
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(_verdict STREQUAL "ok" AND NOT _rc EQUAL 0)
    message(SEND_ERROR "${_kind} '${_value}' refused:\n${_err}")
  elseif(_verdict STREQUAL "refused" AND _rc EQUAL 0)
    message(SEND_ERROR "${_kind} '${_value}' accepted")
  endif()
  # The message is wrapped at spaces: the value's first word, quoted, names it.
  string(REGEX REPLACE " .*" "" _word "${_value}")
  if(_verdict STREQUAL "refused" AND NOT _err MATCHES "'${_word}")
    message(SEND_ERROR "${_kind} '${_value}' refused without naming it:\n${_err}")
  endif()
endforeach()
