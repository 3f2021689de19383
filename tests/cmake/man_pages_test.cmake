# ctest script: the manual pages the build made from the programs' help render without a
# warning from groff, and sorvana-cli's page has a section for every command.
#   cmake -DMAN_DIR=... -DCLI=... -P man_pages_test.cmake
# C.UTF-8 is always there; a locale the machine lacks would make man warn about it.
set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
foreach(page sorvana sorvana-cli)
  execute_process(COMMAND man --warnings -E UTF-8 -l "${MAN_DIR}/${page}.1.gz"
    OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR NOT text MATCHES "NAME")
    message(FATAL_ERROR "${page}(1) does not render cleanly (${rc}): ${warnings}")
  endif()
  set(${page}_text "${text}")
endforeach()
execute_process(COMMAND "${CLI}" --help OUTPUT_VARIABLE help)
string(REGEX MATCHALL "\n  [a-z]+  " lines "${help}")
foreach(line IN LISTS lines)
  string(STRIP "${line}" command)
  if(NOT sorvana-cli_text MATCHES "\n   ${command}\n")
    message(FATAL_ERROR "sorvana-cli(1) has no section for ${command}")
  endif()
endforeach()
message(STATUS "manual pages render cleanly")
