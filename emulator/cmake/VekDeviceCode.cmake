# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
# Device code with vekcc, from the emulator's build tree or an installed `vek`
# package:
#   VEKCC_EXECUTABLE                  absolute path of vekcc
#   vek_target_device_code(<target> [ARCHS a b ...])
#       compiles every C++ source of <target> through vekcc (object mode, as
#       the target's CXX compiler launcher) and links vek::vek
#   vek_add_code_object(<name> SOURCE <src> OUTPUT <file> [ARCHS a b ...]
#                       [FLAGS flag ...])
#       builds the code object file <file> (relative: in the current binary
#       dir) with `vekcc --genco`; target <name> is built by default
# ARCHS default to VEK_TARGET_ARCHS.
include_guard(GLOBAL)

if(TARGET vekcc AND NOT _VEK_FROM_PACKAGE)
  # Build tree: the vekcc built here.
  get_target_property(_vek_vekcc_dir vekcc RUNTIME_OUTPUT_DIRECTORY)
  if(_vek_vekcc_dir)
    set(VEKCC_EXECUTABLE "${_vek_vekcc_dir}/vekcc")
  else()
    set(VEKCC_EXECUTABLE "$<TARGET_FILE:vekcc>")
  endif()
  unset(_vek_vekcc_dir)
  # Every directory of the build must see it, not only the one including this.
  set(VEKCC_EXECUTABLE "${VEKCC_EXECUTABLE}" CACHE INTERNAL "vekcc of this build tree")
  set_property(GLOBAL PROPERTY VEK_VEKCC_IN_BUILD_TREE TRUE)
elseif(NOT VEKCC_EXECUTABLE)
  message(FATAL_ERROR "VekDeviceCode.cmake: VEKCC_EXECUTABLE is not set and there is no vekcc target")
endif()
set_property(GLOBAL PROPERTY VEK_VEKCC_EXECUTABLE "${VEKCC_EXECUTABLE}")

function(_vek_archs out)
  set(archs ${ARGN})
  if(NOT archs)
    set(archs ${VEK_TARGET_ARCHS})
  endif()
  if(NOT archs)
    message(FATAL_ERROR "no device architectures: pass ARCHS or set VEK_TARGET_ARCHS")
  endif()
  set(flags)
  foreach(a IN LISTS archs)
    list(APPEND flags "--offload-arch=${a}")
  endforeach()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

function(vek_target_device_code target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "ARCHS")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "vek_target_device_code: no target named ${target}")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vek_target_device_code: unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _vek_archs(arch_flags ${ARG_ARCHS})
  get_property(vekcc GLOBAL PROPERTY VEK_VEKCC_EXECUTABLE)
  # An existing launcher (ccache, say) keeps running, in front of the host
  # compiler; vekcc is told which words are the launcher's.
  get_target_property(previous ${target} CXX_COMPILER_LAUNCHER)
  set(launcher "${vekcc}" ${arch_flags})
  if(previous)
    foreach(word IN LISTS previous)
      list(APPEND launcher "--vekcc-host-launcher=${word}")
    endforeach()
  endif()
  list(APPEND launcher --)
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${launcher})
  # Appended as a property so either target_link_libraries signature stays usable.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    message(FATAL_ERROR "vek_target_device_code: ${target} is an interface library and compiles nothing")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES vek::vek)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES "$<LINK_ONLY:vek::vek>")
  endif()
  get_property(in_tree GLOBAL PROPERTY VEK_VEKCC_IN_BUILD_TREE)
  if(in_tree)
    add_dependencies(${target} vekcc)
    # A rebuilt vekcc or block pass recompiles the device code (sources listed so far).
    get_target_property(sources ${target} SOURCES)
    set(cxx_sources)
    foreach(s IN LISTS sources)
      if(s MATCHES "\\.(cc|cpp|cxx|c\\+\\+|C)$" AND NOT s MATCHES "\\$<")
        list(APPEND cxx_sources "${s}")
      endif()
    endforeach()
    if(cxx_sources)
      get_property(pass GLOBAL PROPERTY VEK_BLOCK_PASS_FILE)
      set_property(SOURCE ${cxx_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS "${vekcc}" ${pass})
      # Source properties belong to the directory: another target compiling
      # one of these files inherits the file dependency on vekcc, so it needs
      # the target dependency too (Make has no rule for bin/vekcc in it).
      get_target_property(dir ${target} SOURCE_DIR)
      foreach(s IN LISTS cxx_sources)
        get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${dir}")
        set_property(GLOBAL APPEND PROPERTY VEK_DEVICE_SOURCES "${dir}|${abs}")
      endforeach()
      get_property(deferred GLOBAL PROPERTY VEK_DEVICE_SOURCES_DEFERRED)
      if(NOT deferred)
        set_property(GLOBAL PROPERTY VEK_DEVICE_SOURCES_DEFERRED TRUE)
        cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _vek_order_shared_sources)
      endif()
    endif()
  endif()
endfunction()

# Every target compiling a file that carries vekcc as a file dependency is
# built after vekcc.
function(_vek_order_shared_sources)
  get_property(marked GLOBAL PROPERTY VEK_DEVICE_SOURCES)
  set(dirs "${CMAKE_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(sources ${t} SOURCES)
      foreach(s IN LISTS sources)
        get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${dir}")
        if("${dir}|${abs}" IN_LIST marked)
          add_dependencies(${t} vekcc)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()

function(vek_add_code_object name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SOURCE;OUTPUT" "ARCHS;FLAGS")
  if(NOT ARG_SOURCE OR NOT ARG_OUTPUT)
    message(FATAL_ERROR "vek_add_code_object(${name}): SOURCE and OUTPUT are required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vek_add_code_object(${name}): unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _vek_archs(arch_flags ${ARG_ARCHS})
  get_property(vekcc GLOBAL PROPERTY VEK_VEKCC_EXECUTABLE)
  get_filename_component(src "${ARG_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(out "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(out_dir "${out}" DIRECTORY)
  set(deps "${src}")
  get_property(in_tree GLOBAL PROPERTY VEK_VEKCC_IN_BUILD_TREE)
  if(in_tree)
    list(APPEND deps vekcc)
    if(TARGET vek-block-pass)
      list(APPEND deps vek-block-pass)
    endif()
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${out_dir}"
    COMMAND "${vekcc}" ${arch_flags} ${ARG_FLAGS} -MD -MF "${out}.d" "${src}" -o "${out}" --genco
    DEPENDS ${deps}
    DEPFILE "${out}.d"
    COMMENT "Building code object ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${out}")
  set_property(TARGET ${name} PROPERTY VEK_CODE_OBJECT "${out}")
endfunction()
