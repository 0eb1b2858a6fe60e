# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# Installs the `vek` component of BUILD_DIR into WORK_DIR/prefix, then
# configures, builds and runs the program in PACKAGE_SOURCE against it.
foreach(v BUILD_DIR PACKAGE_SOURCE WORK_DIR GENERATOR CXX)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "package_test.cmake needs -D${v}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component vek --prefix "${prefix}")
foreach(f bin/vekcc bin/vekinfo include/vek/vek_runtime.h lib/libvek.so lib/libvek.so.1
          lib/cmake/vek/vekConfig.cmake lib/cmake/vek/VekDeviceCode.cmake)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "the installation lacks ${f}")
  endif()
endforeach()
# Every part of the public header, also those added later.
if(DEFINED INCLUDE_SOURCE)
  file(GLOB_RECURSE headers RELATIVE "${INCLUDE_SOURCE}" "${INCLUDE_SOURCE}/vek/*.h")
  foreach(h IN LISTS headers)
    if(NOT EXISTS "${prefix}/include/${h}")
      message(FATAL_ERROR "the installation lacks include/${h} (emulator/CMakeLists.txt installs each header by name)")
    endif()
  endforeach()
endif()
# The installed tools start from the prefix alone: no LD_LIBRARY_PATH, no
# build tree.
foreach(tool vekinfo vekcc)
  set(args)
  if(tool STREQUAL "vekcc")
    set(args --version)
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH VEK_EMU_DEVICES=1
                          "${prefix}/bin/${tool}" ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed ${tool} does not run (${rc}): ${err}")
  endif()
  if(tool STREQUAL "vekinfo" AND NOT out MATCHES "vxd120")
    message(FATAL_ERROR "the installed vekinfo lists no vxd120 device: ${out}")
  endif()
  if(tool STREQUAL "vekcc" AND NOT out MATCHES "^vekcc ")
    message(FATAL_ERROR "the installed vekcc --version printed: ${out}")
  endif()
endforeach()
run("${CMAKE_COMMAND}" -S "${PACKAGE_SOURCE}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
    # A sanitizer build's runtime needs its program built the same way.
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
# The program must not reach back into the build tree's vekcc or headers.
file(READ "${WORK_DIR}/build/CMakeCache.txt" cache)
string(FIND "${cache}" "${BUILD_DIR}/bin/vekcc" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the package build used the build tree's vekcc")
endif()
run("${CMAKE_COMMAND}" -E chdir "${WORK_DIR}/build" "${WORK_DIR}/build/vek_package_demo")
