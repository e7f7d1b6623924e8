# Checks one manual page: groff formats it without a warning, and lexgrog reads its NAME line.
# Usage: cmake -DGROFF=... -DLEXGROG=... -DPAGE=docs/x.1 -DNAME=x -P man_check.cmake
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE result ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff: ${result}\n${warnings}")
endif()
execute_process(COMMAND ${LEXGROG} ${PAGE} RESULT_VARIABLE result OUTPUT_VARIABLE whatis)
string(FIND "${whatis}" "\"${NAME} - " at)
if(NOT result EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "lexgrog finds no NAME line for ${NAME}: ${whatis}")
endif()
