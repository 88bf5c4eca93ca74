# A package is a folder, a namespace and a library. This file is all the CMake that one needs.

set(LOOM_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(LOOM_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed.cmake)

# Every target is compiled with these settings and nothing else that changes the meaning of the
# standard headers, so that one precompiled header serves them all.
add_library(loom_settings INTERFACE)
target_include_directories(loom_settings INTERFACE ${PROJECT_SOURCE_DIR} ${LOOM_GENERATED_DIR})
target_link_libraries(loom_settings INTERFACE fmt::fmt Threads::Threads)

# Whatever a precompiled header holds, every source pays for the inline code that it instantiates.
# <filesystem> is left out for that reason: it costs each source a tenth of a second, and few use it.
set(LOOM_PRECOMPILED_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <deque> <expected>
    <functional> <map> <memory> <mutex> <numeric> <optional> <ranges> <set> <shared_mutex>
    <source_location> <span> <stop_token> <string> <string_view> <thread> <unordered_map>
    <unordered_set> <utility> <variant> <vector> <fmt/format.h>)

function(loom_add_precompiled_header name)
  file(CONFIGURE OUTPUT ${LOOM_GENERATED_DIR}/${name}.cpp CONTENT "")
  add_library(${name} OBJECT ${LOOM_GENERATED_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE loom_settings)
  target_precompile_headers(${name} PRIVATE ${LOOM_PRECOMPILED_HEADERS} ${ARGN})
endfunction()

# The runtime headers that most sources above base/ include. Those packages get them precompiled
# as well. base/ itself keeps the standard headers alone: a precompiled header is a system header,
# in which the compiler keeps quiet, so the runtime's own headers are checked where it is compiled.
set(LOOM_RUNTIME_HEADERS
    [["base/core/clock.h"]] [["base/core/context.h"]] [["base/core/result.h"]] [["base/core/time.h"]]
    [["base/db/database.h"]] [["base/http/router.h"]] [["base/json/json.h"]] [["base/log/log.h"]])

loom_add_precompiled_header(loom_pch)
loom_add_precompiled_header(loom_runtime_pch ${LOOM_RUNTIME_HEADERS})
if(LOOM_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  find_package(GTest REQUIRED)
  loom_add_precompiled_header(loom_test_pch <gtest/gtest.h> <gmock/gmock.h>)
  target_link_libraries(loom_test_pch PRIVATE GTest::gmock)
endif()

# Adds every package at or below the given top-level folders.
function(loom_add_packages)
  foreach(root IN LISTS ARGN)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
    foreach(list IN LISTS lists)
      cmake_path(GET list PARENT_PATH folder)
      add_subdirectory(${folder})
    endforeach()
  endforeach()
endfunction()

# Finds an installed library by its pkg-config name and offers it as PkgConfig::<name>.
function(loom_find_library name)
  if(NOT TARGET PkgConfig::${name})
    pkg_check_modules(${name} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${name})
  endif()
endfunction()

# Embeds the files of the package's resources/ folder. "resources/round_prompt.txt" becomes
# `resources::kRoundPrompt`, declared by "<package>/resources.h". That spelling also works in a
# package whose namespace is shorter than its folder.
function(loom_embed_resources package out_sources)
  file(GLOB files CONFIGURE_DEPENDS resources/*)
  if(NOT files)
    return()
  endif()
  string(REPLACE "/" "::" namespace "loom/${package}/resources")
  foreach(file IN LISTS files)
    cmake_path(GET file STEM stem)
    string(REGEX MATCHALL "[A-Za-z0-9]+" words ${stem})
    set(name k)
    foreach(word IN LISTS words)
      string(SUBSTRING ${word} 0 1 initial)
      string(SUBSTRING ${word} 1 -1 rest)
      string(TOUPPER ${initial} initial)
      string(APPEND name ${initial}${rest})
    endforeach()
    string(APPEND declarations "extern const std::string_view ${name};\n")
    set(source ${LOOM_GENERATED_DIR}/${package}/resources/${stem}.cpp)
    add_custom_command(
      OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${source} -DNAMESPACE=${namespace}
              -DNAME=${name} -P ${LOOM_EMBED_SCRIPT}
      DEPENDS ${file} ${LOOM_EMBED_SCRIPT})
    list(APPEND sources ${source})
  endforeach()
  string(CONCAT header "#pragma once\n#include <string_view>\n"
                "namespace ${namespace} {\n${declarations}}\n"
                "namespace loom::resources { using namespace ${namespace}; }\n")
  file(CONFIGURE OUTPUT ${LOOM_GENERATED_DIR}/${package}/resources.h CONTENT "${header}")
  set(${out_sources} ${${out_sources}} ${sources} PARENT_SCOPE)
endfunction()

# Declares the package in the current folder. "corvane/llm" becomes the library `corvane_llm` and,
# from its *_test.cpp files, the test program `corvane_llm_test`.
#
#   DEPS       packages, by folder, that it includes
#   PRIVATE    installed libraries that only its sources see
#   TEST_DEPS  what only its tests need
#   PROGRAM    the name of the program made from its main.cpp
function(loom_package)
  cmake_parse_arguments(arg "" PROGRAM "DEPS;PRIVATE;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH package ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" target ${package})
  foreach(group DEPS PRIVATE TEST_DEPS)
    list(TRANSFORM arg_${group} REPLACE "/" "_")
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS *.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(tests ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cpp$")
  loom_embed_resources(${package} sources)

  if(sources)
    # GoogleTest is a static library: in a shared fixture its globals would be destroyed twice.
    if(package MATCHES "^testing")
      set(linkage STATIC)
    endif()
    # Only what a program or a test links is built, so each program needs only its own libraries.
    add_library(${target} ${linkage} EXCLUDE_FROM_ALL ${sources})
    set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
    target_link_libraries(${target} PUBLIC loom_settings ${arg_DEPS} PRIVATE ${arg_PRIVATE})
    if(package MATCHES "^testing")
      target_link_libraries(${target} PUBLIC GTest::gmock)
      target_precompile_headers(${target} REUSE_FROM loom_test_pch)
    elseif(package MATCHES "^base/")
      target_precompile_headers(${target} REUSE_FROM loom_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM loom_runtime_pch)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE loom_settings ${arg_DEPS})
  endif()

  if(arg_PROGRAM)
    add_executable(${arg_PROGRAM}_program main.cpp)
    target_link_libraries(${arg_PROGRAM}_program PRIVATE ${target})
    set_target_properties(${arg_PROGRAM}_program PROPERTIES
                          OUTPUT_NAME ${arg_PROGRAM} RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  endif()

  if(tests AND LOOM_BUILD_TESTS)
    # Compiled as a library's objects are, which is what the precompiled header was made for.
    add_library(${target}_test_objects OBJECT ${tests})
    target_link_libraries(${target}_test_objects PUBLIC ${target} testing_basics ${arg_TEST_DEPS})
    target_precompile_headers(${target}_test_objects REUSE_FROM loom_test_pch)
    add_executable(${target}_test)
    target_link_libraries(${target}_test PRIVATE ${target}_test_objects GTest::gmock_main)
    gtest_discover_tests(${target}_test TEST_PREFIX ${package}: DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT ${LOOM_TEST_TIMEOUT})
  endif()
endfunction()
