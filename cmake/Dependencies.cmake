# Finds what the build needs and, where something is missing, names the Debian
# package that brings it (tools/run-tests and tools/run-demo install them when run as root).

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

if(MIVO_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found: install the Debian package libgtest-dev (and libgmock-dev)")
  endif()
endif()

if(MIVO_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(WARNING "Google Benchmark not found: install the Debian package libbenchmark-dev; benchmarks are not built")
  endif()
endif()
