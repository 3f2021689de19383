# Writes a gzipped manual page for one of the programs from its own --help and --version, with
# help2man; with -DCOMMANDS=ON (sorvana-cli) the help of every command the program's help lists
# is added as a section of its own.
#   cmake -DHELP2MAN=... -DPROGRAM=... -DDESCRIPTION=... -DOUTPUT=.../name.1.gz
#         [-DCOMMANDS=ON] [-DSECTIONS=fixed sections.h2m] -P make_man_page.cmake
get_filename_component(name "${OUTPUT}" NAME)
string(REGEX REPLACE "\\.1\\.gz$" "" name "${name}")
get_filename_component(work "${OUTPUT}" DIRECTORY)
set(include "${work}/${name}.h2m")

# roff: backslashes escaped, minus signs kept as minus signs (not hyphens, so that options can
# be copied), a leading dot or quote made literal.
function(roff_lines text out_var)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

set(extra "")
if(COMMANDS)
  # The command list of the help: "  NAME  summary" lines.
  execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  string(REGEX MATCHALL "\n  [a-z]+  " lines "${help}")
  set(commands "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" command)
    list(APPEND commands "${command}")
  endforeach()
  if(NOT rc EQUAL 0 OR NOT commands)
    message(FATAL_ERROR "${PROGRAM} --help lists no commands (${rc})")
  endif()
  string(APPEND extra "[COMMANDS]\n")
  foreach(command IN LISTS commands)
    execute_process(COMMAND "${PROGRAM}" ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${command} --help failed (${rc})")
    endif()
    roff_lines("${help}" help)
    string(APPEND extra ".SS ${command}\n.nf\n${help}.fi\n")
  endforeach()
endif()
if(SECTIONS)
  file(READ "${SECTIONS}" fixed)
  string(APPEND extra "${fixed}")
endif()
file(WRITE "${include}" "${extra}")

# The date in the page follows SOURCE_DATE_EPOCH when the build sets it (reproducible builds).
execute_process(
  # --locale: help2man reads the help as UTF-8 (the Vietnamese pattern names), not as ASCII.
  COMMAND "${HELP2MAN}" --locale=C.UTF-8 --no-info --section=1 "--name=${DESCRIPTION}" "--include=${include}"
          "--output=${work}/${name}.1" "${PROGRAM}"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM} (${rc}): ${err}")
endif()
# gzip -n: no name or time stamp inside, so the same page gives the same bytes.
execute_process(COMMAND gzip -9nf "${work}/${name}.1" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${name}.1")
endif()
