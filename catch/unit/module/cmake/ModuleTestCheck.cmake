# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# Runs ModuleTest in one edge-case setting and judges the outcome from its XML
# report, its standard output and its exit status. Usage:
#   cmake -DEXE=<ModuleTest> -DSOURCE_DIR=<catch/unit/module> -DWORK_DIR=<dir>
#         [-DFRESH=ON] [-DLINK_FROM=<dir>] -DCHECK=<check>
#         -P ModuleTestCheck.cmake
# Checks:
#   missing-code-objects  the module tests fail at their module load
#   managed-off           the global-variable test is skipped with its marker
#   no-devices            behaviour of three tests on a machine without devices
#   list-lines            every test case is registered at its source line
#   source-lines          the checks stand at the lines of cmake/source_lines.txt
#   companion-usage       the companion refuses a missing or unknown argument
cmake_minimum_required(VERSION 3.25)

foreach(var EXE SOURCE_DIR WORK_DIR CHECK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ModuleTestCheck: ${var} is not set")
  endif()
endforeach()

set(failures "")
macro(fail msg)
  string(APPEND failures "  - ${msg}\n")
endmacro()

if(FRESH)
  file(REMOVE_RECURSE "${WORK_DIR}")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
# The files that the test cases take from their working directory, linked
# from the build folder so that this run has a folder of its own.
if(LINK_FROM)
  foreach(name managed_kernel.code vcpy_kernel.code testvekModuleLoadUnloadFunc_exe)
    file(REMOVE "${WORK_DIR}/${name}")
    file(CREATE_LINK "${LINK_FROM}/${name}" "${WORK_DIR}/${name}" SYMBOLIC)
  endforeach()
endif()

# Line of the first source line of `file` that contains `text` (literal).
function(source_line file text out)
  file(STRINGS "${SOURCE_DIR}/${file}" lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    string(FIND "${line}" "${text}" at)
    if(at GREATER -1)
      set(${out} ${n} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "ModuleTestCheck: `${text}` not found in ${file}")
endfunction()

# The lines of a text file as a list; characters that CMake lists treat
# specially are replaced by placeholders (see list_text).
function(read_lines path out)
  file(READ "${path}" text)
  string(REPLACE ";" "<sc>" text "${text}")
  string(REPLACE "[" "<lb>" text "${text}")
  string(REPLACE "]" "<rb>" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(list_text text out)
  string(REPLACE "<sc>" ";" text "${text}")
  string(REPLACE "<lb>" "[" text "${text}")
  string(REPLACE "<rb>" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(escape_regex text out)
  string(REGEX REPLACE "([][\\^$.|?*+(){}])" "\\\\\\1" escaped "${text}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()

# Runs ModuleTest with the XML reporter writing to a file of its own; sets
# run_rc, run_stdout, run_stderr and run_xml (entities decoded).
function(run_module_test)
  set(xml_file "${WORK_DIR}/report.xml")
  file(REMOVE "${xml_file}")
  execute_process(COMMAND "${EXE}" ${ARGN} --reporter "xml::out=${xml_file}"
                  WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(xml "")
  if(EXISTS "${xml_file}")
    file(READ "${xml_file}" xml)
  endif()
  foreach(entity "&lt;=<" "&gt;=>" "&quot;=\"" "&apos;='" "&amp;=&")
    string(FIND "${entity}" "=" eq)
    string(SUBSTRING "${entity}" 0 ${eq} from)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${entity}" ${eq} -1 to)
    string(REPLACE "${from}" "${to}" xml "${xml}")
  endforeach()
  set(run_rc "${rc}" PARENT_SCOPE)
  set(run_stdout "${out}" PARENT_SCOPE)
  set(run_stderr "${err}" PARENT_SCOPE)
  set(run_xml "${xml}" PARENT_SCOPE)
endfunction()

# The report of one test case, from its <TestCase> to its </TestCase>.
function(test_case_report name out)
  string(FIND "${run_xml}" "<TestCase name=\"${name}\"" begin)
  if(begin EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${run_xml}" ${begin} -1 rest)
  string(FIND "${rest}" "</TestCase>" end)
  if(end EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${rest}" 0 ${end} report)
  set(${out} "${report}" PARENT_SCOPE)
endfunction()

# Requires test case `name` to have ended as `outcome` (pass, fail or skip).
function(expect_outcome name outcome)
  test_case_report("${name}" report)
  if(report STREQUAL "")
    fail("${name}: no complete report (exit status ${run_rc})")
    set(failures "${failures}" PARENT_SCOPE)
    return()
  endif()
  if(outcome STREQUAL "pass")
    set(want "<OverallResult success=\"true\" skips=\"0\"/>")
  elseif(outcome STREQUAL "fail")
    set(want "<OverallResult success=\"false\"")
  else()
    set(want "<OverallResult success=\"true\" skips=\"1\"/>")
  endif()
  string(FIND "${report}" "${want}" at)
  if(at EQUAL -1)
    fail("${name}: expected to ${outcome}, its report ends differently:\n${report}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Requires the report of `name` to match `regex`.
function(expect_in_report name regex what)
  test_case_report("${name}" report)
  if(NOT report MATCHES "${regex}")
    fail("${name}: ${what} missing from its report")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Requires the five-line message of a failed check of `call` at file:line.
function(expect_check_message name call file line)
  escape_regex("${call}" call_re)
  escape_regex("${file}" file_re)
  expect_in_report("${name}"
    "Error: [^\n]+\n    Code: [0-9]+\n    Str: ${call_re}\n    In File: [^\n]*${file_re}\n    At line: ${line}\n"
    "the failed-check message of `${call}` at ${file}:${line}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "missing-code-objects")
  run_module_test("Unit_vekModuleGetGlobal_Functional,Unit_vekModule_Functional")
  source_line(vekManagedKeywordBasic.cc "VEK_CHECK(vekModuleLoad(&Module, fileName));" global_line)
  source_line(vekModule.cc "VEK_CHECK(vekModuleLoad(&Module, codeObjFile));" module_line)
  expect_outcome(Unit_vekModuleGetGlobal_Functional fail)
  expect_check_message(Unit_vekModuleGetGlobal_Functional "vekModuleLoad(&Module, fileName)"
                       "catch/unit/module/vekManagedKeywordBasic.cc" ${global_line})
  expect_outcome(Unit_vekModule_Functional fail)
  expect_check_message(Unit_vekModule_Functional "vekModuleLoad(&Module, codeObjFile)"
                       "catch/unit/module/vekModule.cc" ${module_line})
  if(run_rc EQUAL 0)
    fail("exit status 0 although test cases failed")
  endif()

elseif(CHECK STREQUAL "managed-off")
  run_module_test("Unit_vekModuleGetGlobal_Functional")
  expect_outcome(Unit_vekModuleGetGlobal_Functional skip)
  expect_in_report(Unit_vekModuleGetGlobal_Functional
    "<Skip filename=\"[^\"]*vekManagedKeywordBasic\\.cc\" line=\"[0-9]+\">[ \n]*GPU does not support managed memory\\.\n"
    "the skip with its reason")
  string(REGEX MATCHALL "(^|\n)VEK_SKIP_THIS_TEST\n" markers "${run_stdout}")
  list(LENGTH markers n)
  if(NOT n EQUAL 1)
    fail("expected one line VEK_SKIP_THIS_TEST on standard output, found ${n}:\n${run_stdout}")
  endif()
  if(NOT run_rc EQUAL 4)
    fail("expected the framework's all-skipped status 4, got ${run_rc}")
  endif()

elseif(CHECK STREQUAL "no-devices")
  set(selection "Unit_vekModuleGetGlobal_Functional,Unit_vekModuleLoad_MultProcess_MultGPU")
  run_module_test("${selection},Unit_vekExtLaunchMultiKernelMultiDevice_Functional")
  expect_outcome(Unit_vekModuleGetGlobal_Functional pass)
  expect_outcome(Unit_vekModuleLoad_MultProcess_MultGPU fail)
  source_line(vekModuleLoadMultProcessOnMultGPU.cc "REQUIRE(deviceCount != 0);" count_line)
  expect_in_report(Unit_vekModuleLoad_MultProcess_MultGPU
    "<Expression success=\"false\" type=\"REQUIRE\" filename=\"[^\"]*\" line=\"${count_line}\">[ \n]*<Original>[ \n]*deviceCount != 0\n"
    "the failed assertion deviceCount != 0")
  expect_outcome(Unit_vekExtLaunchMultiKernelMultiDevice_Functional fail)
  expect_in_report(Unit_vekExtLaunchMultiKernelMultiDevice_Functional
    "<Info filename=\"[^\"]*\" line=\"54\">[ \n]*info: didn't find any GPU!\n"
    "the message info: didn't find any GPU!")
  expect_in_report(Unit_vekExtLaunchMultiKernelMultiDevice_Functional
    "<Expression success=\"false\" type=\"REQUIRE\" filename=\"[^\"]*\" line=\"55\">"
    "the failed REQUIRE(false) at line 55")

elseif(CHECK STREQUAL "list-lines")
  execute_process(COMMAND "${EXE}" --list-tests --verbosity high WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(run_rc "${rc}")
  set(run_stderr "${err}")
  if(NOT rc EQUAL 0)
    fail("listing ended with status ${rc}: ${err}")
  endif()
  # Registration order, name, source and line of every test case.
  set(expected
      "Unit_vekFuncSetAttribute_Basic|vekFuncSetAttribute|36|[function][level_2][module]"
      "Unit_vekFuncGetAttributes_basic|vekFuncGetAttributes|36|[function][level_2][module]"
      "Unit_vekFuncSetSharedMemConfig_functional|vekFuncSetSharedMemConfig|38|[function][level_2][module]"
      "Unit_vekModuleGetGlobal_Functional|vekManagedKeywordBasic|34|[function][level_2][module]"
      "Unit_vekModule_Functional|vekModule|152|[load][level_2][module]"
      "Unit_vekModuleLoad_MultProcess_MultGPU|vekModuleLoadMultProcessOnMultGPU|35|[load][level_2][module]"
      "Unit_vekExtLaunchKernelGGL_Functional|vekExtLaunchKernelGGL|175|[launch][level_2][module]"
      "Unit_vekExtLaunchMultiKernelMultiDevice_Functional|vekExtLaunchMultiKernelMultiDevFunctional|44|[launch][level_2][module]")
  # The console wraps long lines: a location may continue on the next line.
  set(previous -1)
  foreach(entry IN LISTS expected)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 file)
    list(GET fields 2 line)
    list(GET fields 3 tags)
    string(FIND "${out}" "\n  ${name}\n" at)
    if(at EQUAL -1)
      fail("${name} is not listed")
      continue()
    endif()
    if(at LESS previous)
      fail("${name} is listed out of registration order")
    endif()
    set(previous ${at})
    string(LENGTH "\n  ${name}\n" skip)
    math(EXPR at "${at} + ${skip}")
    string(SUBSTRING "${out}" ${at} -1 rest)
    string(FIND "${rest}" "\n      [" tags_at)
    if(tags_at EQUAL -1)
      fail("${name}: no tags line in the listing")
      continue()
    endif()
    string(SUBSTRING "${rest}" 0 ${tags_at} location)
    string(REGEX REPLACE "\n +" "" location "${location}")
    string(STRIP "${location}" location)
    if(NOT location MATCHES "(^|/)catch/unit/module/${file}\\.cc:${line}$")
      fail("${name} is listed at `${location}`, expected catch/unit/module/${file}.cc:${line}")
    endif()
    # The listing shows the tags sorted.
    math(EXPR tags_at "${tags_at} + 7")
    string(SUBSTRING "${rest}" ${tags_at} -1 rest)
    string(FIND "${rest}" "\n" eol)
    string(SUBSTRING "${rest}" 0 ${eol} listed_tags)
    string(REGEX MATCHALL "\\[[^]]*\\]" listed "${listed_tags}")
    string(REGEX MATCHALL "\\[[^]]*\\]" wanted "${tags}")
    list(SORT listed)
    list(SORT wanted)
    if(NOT listed STREQUAL wanted)
      fail("${name} is listed with tags ${listed_tags}, expected ${tags}")
    endif()
  endforeach()
  if(NOT out MATCHES "\n8 test cases\n")
    fail("expected exactly 8 test cases:\n${out}")
  endif()

elseif(CHECK STREQUAL "source-lines")
  set(run_rc 0)
  read_lines("${SOURCE_DIR}/cmake/source_lines.txt" rows)
  set(checked 0)
  foreach(row IN LISTS rows)
    if(row MATCHES "^#" OR row STREQUAL "")
      continue()
    endif()
    if(NOT row MATCHES "^([^|]+)\\|([0-9]+)\\|(.+)$")
      fail("malformed row: ${row}")
      continue()
    endif()
    set(file "${CMAKE_MATCH_1}")
    set(line "${CMAKE_MATCH_2}")
    set(text "${CMAKE_MATCH_3}")
    read_lines("${SOURCE_DIR}/${file}" lines)
    math(EXPR index "${line} - 1")
    list(LENGTH lines count)
    set(found "")
    if(index LESS count)
      list(GET lines ${index} found)
    endif()
    string(FIND "${found}" "${text}" at)
    if(at EQUAL -1)
      list_text("${text}" want)
      list_text("${found}" have)
      fail("${file}:${line} must hold `${want}`, holds `${have}`")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
  if(checked EQUAL 0)
    fail("no rows in cmake/source_lines.txt")
  endif()

elseif(CHECK STREQUAL "companion-usage")
  get_filename_component(exe_dir "${EXE}" DIRECTORY)
  set(companion "${exe_dir}/testvekModuleLoadUnloadFunc_exe")
  foreach(args IN ITEMS "" "0" "4" "12" "1 2")
    separate_arguments(argv UNIX_COMMAND "${args}")
    execute_process(COMMAND "${companion}" ${argv} WORKING_DIRECTORY "${WORK_DIR}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(run_rc "${rc}")
    if(NOT rc EQUAL 2 OR NOT err MATCHES "^usage: [^\n]*testvekModuleLoadUnloadFunc_exe 1\\|2\\|3\n")
      fail("arguments `${args}`: expected the usage message and status 2, got status ${rc}:\n${err}")
    endif()
  endforeach()

else()
  message(FATAL_ERROR "ModuleTestCheck: unknown check `${CHECK}`")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "ModuleTestCheck ${CHECK} failed (exit status ${run_rc}):\n${failures}"
                      "standard error:\n${run_stderr}")
endif()
message(STATUS "ModuleTestCheck ${CHECK}: ok")
