# A module's *_internal.h is for the module itself and its tests: no file under src/ includes
# another module's. A module is src/dsp, src/cli, src/app, or one folder under src/core or src/gui.
# Usage: cmake -DSOURCE_ROOT=<repo> -P internal_headers_test.cmake
cmake_minimum_required(VERSION 3.25)

# Known exceptions, "file -> module" (each one a debt to pay back by a public header):
# the undo of a journal batch lives with the tag writers and reads the journal's records.
set(ALLOWED "core/metadata/change_undo.cpp -> core/journal")
function(module_of relative out)
  string(REPLACE "/" ";" parts "${relative}")
  list(GET parts 0 top)
  list(LENGTH parts count)
  if((top STREQUAL "core" OR top STREQUAL "gui") AND count GREATER 2)
    list(GET parts 1 second)
    set(${out} "${top}/${second}" PARENT_SCOPE)
  else()
    set(${out} "${top}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_ROOT}/src ${SOURCE_ROOT}/src/*.cpp ${SOURCE_ROOT}/src/*.h)
set(offences "")
foreach(source ${sources})
  file(STRINGS ${SOURCE_ROOT}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]*_internal\\.h\"")
  if(NOT includes)
    continue()
  endif()
  module_of("${source}" own)
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    module_of("${header}" other)
    if(NOT own STREQUAL other AND NOT "${source} -> ${other}" IN_LIST ALLOWED)
      string(APPEND offences "\n  src/${source} includes ${header}")
    endif()
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "Internal headers reached from another module:${offences}")
endif()
