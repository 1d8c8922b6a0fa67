# Finds what the build needs and, where something is missing, names the Debian
# package that brings it (tools/run-tests and tools/run-demo install them when
# run as root). The door and its tools need only a compiler, CMake and
# ncurses; the tests and the benchmarks are built when their libraries are
# there.

set(CURSES_NEED_WIDE TRUE)
set(CURSES_NEED_NCURSES TRUE)
find_package(Curses QUIET)
if(NOT CURSES_FOUND)
  message(FATAL_ERROR "ncursesw (wide) not found: install the Debian package libncurses-dev")
endif()
set(MIVO_CURSES_LIBRARIES ${CURSES_LIBRARIES})

# A door is started anew for every caller, and before it can send the
# caller's first byte the dynamic loader had to load and bind the C++
# runtime and ncurses, which was most of its start-up. Where the static
# archives are there (libncurses-dev brings them), the door takes them in.
option(MIVO_STATIC_RUNTIME "Link the door with the C++ runtime and ncurses built in" ON)
set(MIVO_STATIC_CXX_RUNTIME OFF)
if(MIVO_STATIC_RUNTIME AND NOT MIVO_SANITIZE)
  find_library(MIVO_NCURSESW_ARCHIVE NAMES libncursesw.a)
  find_library(MIVO_TINFO_ARCHIVE NAMES libtinfo.a)
  if(MIVO_NCURSESW_ARCHIVE AND MIVO_TINFO_ARCHIVE)
    set(MIVO_CURSES_LIBRARIES ${MIVO_NCURSESW_ARCHIVE} ${MIVO_TINFO_ARCHIVE})
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(MIVO_STATIC_CXX_RUNTIME ON)
  endif()
endif()
set(MIVO_CURSES_INCLUDE_DIRS ${CURSES_INCLUDE_DIRS})

find_package(Threads REQUIRED)

# The optional pieces. Each that is AUTO and misses something is left out,
# and the packages that bring what it misses are named.
set(MIVO_SKIPPED)
macro(mivo_optional option what missing)
  string(TOUPPER "${${option}}" _mivo_mode)
  if(NOT "${missing}" STREQUAL "")
    string(REPLACE ";" " " _mivo_packages "${missing}")
    if(_mivo_mode STREQUAL "AUTO")
      list(APPEND MIVO_SKIPPED "${what} (install the Debian packages ${_mivo_packages})")
      set(${option} OFF)
    else()
      message(FATAL_ERROR "${what} need the Debian packages ${_mivo_packages} (or configure with -D${option}=OFF)")
    endif()
  else()
    set(${option} ON)
  endif()
endmacro()

if(MIVO_TESTS)
  # GoogleTest, and libvterm: the terminal emulator the tests feed the
  # caller's bytes to.
  set(_mivo_missing)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND OR NOT TARGET GTest::gmock)
    list(APPEND _mivo_missing libgtest-dev libgmock-dev)
  endif()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
  else()
    list(APPEND _mivo_missing pkg-config)
  endif()
  if(NOT VTERM_FOUND)
    list(APPEND _mivo_missing libvterm-dev)
  endif()
  mivo_optional(MIVO_TESTS "the tests" "${_mivo_missing}")
endif()

if(MIVO_BENCH)
  set(_mivo_missing)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    list(APPEND _mivo_missing libbenchmark-dev)
  endif()
  mivo_optional(MIVO_BENCH "the benchmarks" "${_mivo_missing}")
endif()

if(MIVO_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the libFuzzer targets need clang: configure with CXX=clang++ (Debian packages clang libclang-rt-dev)")
endif()
