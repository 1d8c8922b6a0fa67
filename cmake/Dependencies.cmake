# Finds what the build needs and, where something is missing, names the Debian
# package that brings it (tools/run-tests and tools/run-demo install them when run as root).

set(CURSES_NEED_WIDE TRUE)
set(CURSES_NEED_NCURSES TRUE)
find_package(Curses QUIET)
if(NOT CURSES_FOUND)
  message(FATAL_ERROR "ncursesw (wide) not found: install the Debian package libncurses-dev")
endif()
set(MIVO_CURSES_LIBRARIES ${CURSES_LIBRARIES})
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
