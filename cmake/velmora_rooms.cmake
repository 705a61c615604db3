# One static library per room of installer/, linked only to the rooms below it.
#
# A room's headers reach the compiler only through an include folder of the room's own, which
# holds one forwarding header per header of the room. A target sees that folder only when it
# links the room, so a file that includes from a room its own room does not stand on fails to
# compile ("No such file or directory") instead of waiting for a reader to notice. Headers in a
# room's internal/ folder are forwarded into a second folder that only the room itself sees,
# and, through velmora_<room>_internal, the tests and fuzz targets that look inside it.
# scripts/check-includes.py holds each room to the narrower rule its README writes down.

# Forwards every header of `from` (not its subfolders) from the folder `to`, and removes
# forwarding headers whose header is gone.
function(velmora_forward_headers from to)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${from} ${from}/*.h)
  foreach(header IN LISTS headers)
    file(CONFIGURE OUTPUT ${to}/${header}
         CONTENT "// Made by cmake/velmora_rooms.cmake: the room's header, seen by the rooms that link it.\n#pragma once\n#include \"${from}/${header}\"\n"
         @ONLY)
  endforeach()
  file(GLOB made RELATIVE ${to} ${to}/*.h)
  foreach(header IN LISTS made)
    if(NOT header IN_LIST headers AND NOT EXISTS ${from}/${header}.in)
      file(REMOVE ${to}/${header})
    endif()
  endforeach()
endfunction()

# velmora_room(NAME SOURCES source... [BELOW room...]) makes the library velmora_NAME from the
# sources of installer/NAME/, its headers seen by whoever links it, linked to the rooms BELOW.
function(velmora_room room)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;BELOW")
  set(target velmora_${room})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${room})
  set(public_root ${PROJECT_BINARY_DIR}/rooms/${room})
  add_library(${target} STATIC ${arg_SOURCES})
  velmora_forward_headers(${folder} ${public_root}/installer/${room})
  target_include_directories(${target} PUBLIC ${public_root})
  if(IS_DIRECTORY ${folder}/internal)
    set(internal_root ${PROJECT_BINARY_DIR}/rooms/${room}-internal)
    velmora_forward_headers(${folder}/internal ${internal_root}/installer/${room}/internal)
    target_include_directories(${target} PRIVATE ${internal_root})
    add_library(${target}_internal INTERFACE)
    target_include_directories(${target}_internal INTERFACE ${internal_root})
    target_link_libraries(${target}_internal INTERFACE ${target})
  endif()
  list(TRANSFORM arg_BELOW PREPEND velmora_)
  target_link_libraries(${target} PUBLIC ${arg_BELOW} PRIVATE velmora_warnings)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
