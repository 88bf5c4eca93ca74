# Cross-compiles for 64-bit Windows with MinGW-w64 and its POSIX threads. The libraries that the
# edge node links are found below LOOM_WINDOWS_PREFIX, where scripts/build-windows installs them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LOOM_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LOOM_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LOOM_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LOOM_WINDOWS_TRIPLE}-windres)

if(NOT LOOM_WINDOWS_PREFIX)
  set(LOOM_WINDOWS_PREFIX $ENV{LOOM_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${LOOM_WINDOWS_TRIPLE} ${LOOM_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${LOOM_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 is the oldest system served; everything is linked in, so the program is one file.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
# The libraries are linked statically, which their headers must know.
add_compile_definitions(CURL_STATICLIB XML_STATIC ZIP_STATIC UTF8PROC_STATIC POPPLER_CPP_STATIC_DEFINE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Without futexes, this C++ library's own wait for an atomic can miss its wake-up, and its
# semaphores wait that way: a thread that ends a stop callback while the callback runs elsewhere,
# which a task does when it is cancelled, could wait for ever. Its POSIX semaphores are sound.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

# The cross-built libraries are static, so pkg-config must also name what they link.
set(PKG_CONFIG_EXECUTABLE ${LOOM_WINDOWS_PREFIX}/bin/pkg-config CACHE FILEPATH "")
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_USE_STATIC_LIBS ON)
set(BOOST_ROOT ${LOOM_WINDOWS_PREFIX})
