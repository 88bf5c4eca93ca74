# Language level, warnings and what makes the build fast.

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

set(LOOM_SANITIZERS "" CACHE STRING "Value of -fsanitize=, empty for none")
# Seconds that one test may take. The thread sanitizer makes the busiest tests several times slower.
if(LOOM_SANITIZERS MATCHES "thread")
  set(LOOM_TEST_TIMEOUT 600)
else()
  set(LOOM_TEST_TIMEOUT 120)
endif()

# Designated initialisers that leave members at their defaults are the house style.
add_compile_options(-pthread -Wall -Wextra -Wpointer-arith -Wnon-virtual-dtor -Werror
                    -Wno-missing-field-initializers -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -fmacro-prefix-map=../../=)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12's optimiser reports these inside the standard library's own string and optional code.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized
                      "$<$<CONFIG:Release>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread>")
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # GCC 12's standard library calls its own deprecated get_temporary_buffer in std::stable_sort.
  add_compile_options(-Wno-deprecated-declarations)
endif()

if(LOOM_SANITIZERS)
  add_compile_options(-fsanitize=${LOOM_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${LOOM_SANITIZERS})
  # Asio uses a fence that the thread sanitizer cannot model, and GCC would refuse to build it.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  # The fuzz targets steer by the coverage of every library that they link.
  if(LOOM_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
elseif(BUILD_SHARED_LIBS)
  # A package that forgets a dependency fails at its own link, not at somebody else's.
  add_link_options(LINKER:--no-undefined)
endif()

if(WIN32)
  # The system's headers would otherwise define macros named min and max.
  add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
  # The program is one file: a library resolves to its archive, never to a DLL's import library.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()

find_program(LOOM_MOLD mold)
if(LOOM_MOLD AND NOT WIN32)
  add_link_options(-fuse-ld=mold)
endif()

# Paths are made relative, so that several checkouts share one cache.
find_program(LOOM_CCACHE ccache)
if(LOOM_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 CCACHE_INODECACHE=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${LOOM_CCACHE})
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
