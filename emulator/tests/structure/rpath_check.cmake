# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# cmake -DREADELF=... -DBUILD_DIR=... -DPROGRAMS=a,b -P rpath_check.cmake
if(NOT READELF)
  find_program(READELF readelf REQUIRED)
endif()
string(REPLACE "," ";" _programs "${PROGRAMS}")
foreach(_p IN LISTS _programs)
  execute_process(COMMAND ${READELF} -d ${_p} OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${_p} failed (${_rc})")
  endif()
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^]\n]*\\]" _lines "${_out}")
  foreach(_l IN LISTS _lines)
    string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" _path "${_l}")
    # Empty entries: the whole path empty, a leading or trailing colon, or two in a row.
    if(_path STREQUAL "" OR _path MATCHES "^:" OR _path MATCHES ":$" OR _path MATCHES "::")
      message(FATAL_ERROR "${_p}: its run path '${_path}' has an empty entry: the loader would search the current folder")
    endif()
    if(_path MATCHES "${BUILD_DIR}")
      message(FATAL_ERROR "${_p}: its run path '${_path}' names the build tree")
    endif()
    message(STATUS "${_p}: run path '${_path}'")
  endforeach()
endforeach()
