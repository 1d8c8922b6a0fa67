# The include graph between the rooms, checked: run as
#   cmake -DSOURCE_DIR=<repository> -P cmake/CheckFloors.cmake
# Each room (platform/, the kit's folders, app/) may include its own headers
# and the one public header of a room below it, nothing else (the platform
# offers, besides its header, the kit's test seams beside its test twins). Since every
# include then goes down or stays in its room, the graph between rooms has
# no loop, and platform/ includes nothing above it.

# Floors from the ground up, and the one header each room offers.
set(rooms platform kit/util kit/radata kit/term kit/input kit/core app)
set(public_platform platform/platform.h)
# Beside the test twins, the kit's test seams: declarations only.
set(also_public_platform platform/testing/kit_seams.h)
set(public_kit/util kit/util/util.h)
set(public_kit/radata kit/radata/radata.h)
set(public_kit/term kit/term/term.h)
set(public_kit/input kit/input/input.h)
set(public_kit/core kit/core/core.h)
set(public_app app/walltalk.h)

function(room_of path out)
  set(found "")
  foreach(room ${rooms})
    string(LENGTH "${room}/" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL "${room}/")
      set(found ${room})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(floor_of room out)
  list(FIND rooms "${room}" index)
  set(${out} ${index} PARENT_SCOPE)
endfunction()

set(problems 0)
foreach(room ${rooms})
  floor_of(${room} own_floor)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${room}/*.h ${SOURCE_DIR}/${room}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      room_of("${included}" target)
      if(target STREQUAL "")
        continue()   # not a room of ours (a system or library header)
      endif()
      if(target STREQUAL room)
        continue()
      endif()
      floor_of(${target} target_floor)
      if(target_floor GREATER own_floor)
        message("${file}: includes ${included}, a room above ${room}")
        math(EXPR problems "${problems} + 1")
      elseif(NOT included STREQUAL "${public_${target}}" AND NOT included STREQUAL "${also_public_${target}}")
        message("${file}: includes ${included}, which ${target} keeps to itself (its header is ${public_${target}})")
        math(EXPR problems "${problems} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

# Each room's header opens with the room's line of the README's picture, where
# the room's name stands in a column 14 wide after four spaces.
file(READ ${SOURCE_DIR}/README.md readme)
foreach(room ${rooms})
  file(STRINGS ${SOURCE_DIR}/${public_${room}} first LIMIT_COUNT 1)
  string(REGEX REPLACE "^// ${room}: " "" line "${first}")
  if(line STREQUAL first)
    message("${public_${room}}: does not open with \"// ${room}: \" and the room's line")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  string(LENGTH "${room}/" width)
  math(EXPR pad "14 - ${width}")
  string(REPEAT " " ${pad} spaces)
  string(FIND "${readme}" "\n    ${room}/${spaces}${line}\n" at)
  if(at LESS 0)
    message("README.md: the layout picture does not give ${room} the line its header opens with: ${line}")
    math(EXPR problems "${problems} + 1")
  endif()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} problem(s) with the floors")
endif()
message("The rooms include only their own headers and the headers of rooms below them, and each header opens with its line of the README.")
