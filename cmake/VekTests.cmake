# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# How the project registers its CTest tests. Every test gets a timeout and
# the label of the folder it belongs to (runtime, blockpath, compiler,
# harness, module, ...); _vek_check_tests, at the end of the top
# CMakeLists, refuses a test registered without them. Names are
# <group>.<name>: a lower-case group word (the folder's label or a part of
# it: runtime, fibers, blockpass, tsan, ...), a dot, then the rest, so that
# `ctest -R '^group\.'` picks a group; the conformance suite's own names
# (ModuleTest.*, and its test cases discovered as they are registered,
# Unit_...) are the exception.
include_guard(GLOBAL)

# _vek_discover_tests(<target> [PRE_TEST] PREFIX <prefix> LABEL <label> TIMEOUT <seconds>
#                     [SPEC <catch2 test spec>] [WORKING_DIRECTORY <dir>]
#                     [ENV <environment changes>...] [PROPERTIES <name> <value>...])
# One CTest test per Catch2 test case of <target> (catch_discover_tests).
# ENV holds ENVIRONMENT_MODIFICATION entries (NAME=set:VALUE, NAME=unset:).
# With PRE_TEST the list is made when CTest runs (needed for a target of
# another directory, and so that a build never runs a test executable).
function(_vek_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "PRE_TEST" "PREFIX;SPEC;LABEL;TIMEOUT;WORKING_DIRECTORY"
                        "ENV;PROPERTIES")
  _vek_require_label_timeout("tests of ${target}" "${ARG_LABEL}" "${ARG_TIMEOUT}")
  _vek_require_prefix(${target} "${ARG_PREFIX}")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "_vek_discover_tests(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  string(MAKE_C_IDENTIFIER "${target}_${ARG_PREFIX}_${ARG_SPEC}" id)
  list(LENGTH ARG_PROPERTIES n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "_vek_discover_tests(${target}): PROPERTIES needs name value pairs: ${ARG_PROPERTIES}")
  endif()
  set(args)
  if(ARG_SPEC)
    list(APPEND args TEST_SPEC "${ARG_SPEC}")
  endif()
  if(ARG_PRE_TEST)
    list(APPEND args DISCOVERY_MODE PRE_TEST)
  endif()
  # Always given: catch_discover_tests sets it first, and an empty one would
  # shift the properties after it by one (`LABELS x TIMEOUT 120` became the
  # labels TIMEOUT and 120).
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  catch_discover_tests(${target} ${args} TEST_PREFIX "${ARG_PREFIX}" TEST_LIST _vek_tests_${id}
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
  # A list value would be split at its semicolons on the way, so the
  # environment goes in a file CTest reads after the list of tests (whose
  # names therefore must not hold a semicolon).
  if(ARG_ENV)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${id}_environment.cmake")
    file(WRITE "${file}"
      "if(_vek_tests_${id})\n"
      "  set_tests_properties(\${_vek_tests_${id}} PROPERTIES ENVIRONMENT_MODIFICATION [==[${ARG_ENV}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# _vek_test_properties(<test>... LABEL <label> TIMEOUT <seconds> [ENV <environment changes>...]
#                      [PROPERTIES <name> <value>...])
# The properties of tests registered with add_test.
function(_vek_test_properties)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "LABEL;TIMEOUT" "ENV;PROPERTIES")
  set(tests ${ARG_UNPARSED_ARGUMENTS})
  if(NOT tests)
    message(FATAL_ERROR "_vek_test_properties: no test named")
  endif()
  _vek_require_label_timeout("${tests}" "${ARG_LABEL}" "${ARG_TIMEOUT}")
  foreach(t IN LISTS tests)
    _vek_require_name("${t}")
  endforeach()
  set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
  if(ARG_ENV)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT_MODIFICATION "${ARG_ENV}")
  endif()
  set_property(GLOBAL APPEND PROPERTY _VEK_LABELLED_TESTS ${tests})
endfunction()

function(_vek_require_label_timeout what label timeout)
  if(NOT label MATCHES "^[a-z][a-z0-9-]*$")
    message(FATAL_ERROR "${what}: LABEL must be one folder label (runtime, compiler, ...), not '${label}'")
  endif()
  if(NOT timeout MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${what}: TIMEOUT must be a number of seconds, not '${timeout}'")
  endif()
endfunction()

# The name scheme (see the top of this file).
function(_vek_require_name name)
  if(NOT name MATCHES "^([a-z][a-z0-9-]*|ModuleTest)\\.[^. ]")
    message(FATAL_ERROR "test '${name}': name it <group>.<name>, a lower-case group word "
                        "(runtime, blockpass, ...), a dot and the rest")
  endif()
endfunction()

# Discovered tests are named <prefix><test case>; only ModuleTest's test
# cases keep their own names.
function(_vek_require_prefix target prefix)
  if(prefix STREQUAL "" AND target STREQUAL "ModuleTest")
    return()
  endif()
  if(NOT prefix MATCHES "^[a-z][a-z0-9-]*\\.([^. ]+\\.)*$")
    message(FATAL_ERROR "tests of ${target}: PREFIX '${prefix}' must be <group>. or <group>.<part>. "
                        "(a lower-case group word, then dot-ended parts)")
  endif()
endfunction()

# Every test that add_test registered anywhere below `dir` must have gone
# through _vek_test_properties (discovered tests cannot be registered
# without a label and a timeout).
function(_vek_check_tests dir)
  get_property(done GLOBAL PROPERTY _VEK_LABELLED_TESTS)
  set(missing)
  set(dirs ${dir})
  while(dirs)
    list(POP_FRONT dirs d)
    get_property(tests DIRECTORY ${d} PROPERTY TESTS)
    foreach(t IN LISTS tests)
      if(NOT t IN_LIST done)
        list(APPEND missing ${t})
      endif()
    endforeach()
    get_property(subs DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subs})
  endwhile()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "these tests have no label or timeout; register them with _vek_test_properties "
                        "(cmake/VekTests.cmake):\n  ${text}")
  endif()
endfunction()
