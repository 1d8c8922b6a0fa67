# The build directory before and after the tests: every test works in a
# directory of its own, so a run leaves nothing in the build directory (a
# wall beside build/walltalk would be read by the next run that started the
# door from there).
#
#   cmake -DMODE=list -DBUILD_DIR=<build> -P build_directory.cmake
#     before the tests: keeps the build directory's entries, each file with
#     its time, in a file of ctest's own (Testing/Temporary);
#   cmake -DMODE=check -DBUILD_DIR=<build> -P build_directory.cmake
#     after them: names every file or directory that is new and every file
#     that changed, fails when there is one, and drops the kept list.
#
# ctest's own records (Testing/) are left out. Directories count only as
# new or not: a test that makes a file and takes it away again changes the
# directory's time and leaves nothing.
cmake_minimum_required(VERSION 3.20)

if(NOT BUILD_DIR OR NOT IS_DIRECTORY "${BUILD_DIR}")
  message(FATAL_ERROR "BUILD_DIR must name the build directory")
endif()
set(kept "${BUILD_DIR}/Testing/Temporary/BuildDirectoryBeforeTests.txt")

# Lines "d <path>" for directories and "f <time> <path>" for everything
# else, in name order.
function(describe_build_directory out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${BUILD_DIR}" "${BUILD_DIR}/*")
  list(SORT entries)
  set(lines "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^Testing(/|$)")
      continue()
    endif()
    if(IS_DIRECTORY "${BUILD_DIR}/${entry}" AND NOT IS_SYMLINK "${BUILD_DIR}/${entry}")
      list(APPEND lines "d ${entry}")
    else()
      file(TIMESTAMP "${BUILD_DIR}/${entry}" time "%Y-%m-%dT%H:%M:%S" UTC)
      list(APPEND lines "f ${time} ${entry}")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

describe_build_directory(now)

if(MODE STREQUAL "list")
  file(MAKE_DIRECTORY "${BUILD_DIR}/Testing/Temporary")
  string(REPLACE ";" "\n" text "${now}")
  file(WRITE "${kept}" "${text}\n")
  list(LENGTH now count)
  message(STATUS "kept ${count} entries of ${BUILD_DIR}")
elseif(MODE STREQUAL "check")
  if(NOT EXISTS "${kept}")
    message(FATAL_ERROR "no list of the build directory was kept before the tests (${kept})")
  endif()
  file(STRINGS "${kept}" before)
  file(REMOVE "${kept}")
  set(paths "")
  foreach(line IN LISTS before)
    string(REGEX REPLACE "^(d|f [^ ]+) " "" path "${line}")
    list(APPEND paths "${path}")
  endforeach()
  set(strays "")
  foreach(line IN LISTS now)
    list(FIND before "${line}" same)
    if(NOT same EQUAL -1)
      continue()
    endif()
    string(REGEX REPLACE "^(d|f [^ ]+) " "" path "${line}")
    list(FIND paths "${path}" known)
    if(known EQUAL -1)
      list(APPEND strays "  written by the tests: ${path}")
    else()
      list(APPEND strays "  changed by the tests: ${path}")
    endif()
  endforeach()
  if(strays)
    string(REPLACE ";" "\n" text "${strays}")
    message(FATAL_ERROR "The tests left files in ${BUILD_DIR}; a test must work in a directory of its own:\n${text}")
  endif()
  message(STATUS "nothing of the tests is left in ${BUILD_DIR}")
else()
  message(FATAL_ERROR "MODE must be list or check")
endif()
