# Script mode (cmake -P): extracts BINARY's symbol file with DUMP_SYMS and files it under
# SYMBOLS_DIR as <file name>/<build id>/<file name>.sym, the id taken from the file's own MODULE
# line. Files of earlier builds of the same binary are removed, so the folder holds one per binary.
foreach(var DUMP_SYMS BINARY SYMBOLS_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "DumpSymbols.cmake needs -D${var}=...")
  endif()
endforeach()

get_filename_component(_name "${BINARY}" NAME)
set(_partial "${SYMBOLS_DIR}/.${_name}.sym.partial")
file(MAKE_DIRECTORY "${SYMBOLS_DIR}")
execute_process(COMMAND "${DUMP_SYMS}" "${BINARY}" OUTPUT_FILE "${_partial}" ERROR_VARIABLE _errors
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  file(REMOVE "${_partial}")
  message(FATAL_ERROR "dump_syms failed on ${BINARY} (${_result}):\n${_errors}")
endif()

# MODULE <os> <cpu> <id> <name>
file(STRINGS "${_partial}" _module LIMIT_COUNT 1)
if(NOT _module MATCHES "^MODULE [^ ]+ [^ ]+ ([0-9A-F]+) (.+)$")
  file(REMOVE "${_partial}")
  message(FATAL_ERROR "dump_syms gave no MODULE line for ${BINARY}: ${_module}")
endif()
set(_id "${CMAKE_MATCH_1}")
set(_module_name "${CMAKE_MATCH_2}")

file(GLOB _old LIST_DIRECTORIES true "${SYMBOLS_DIR}/${_module_name}/*")
foreach(_dir IN LISTS _old)
  get_filename_component(_old_id "${_dir}" NAME)
  if(NOT _old_id STREQUAL _id)
    file(REMOVE_RECURSE "${_dir}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${SYMBOLS_DIR}/${_module_name}/${_id}")
file(RENAME "${_partial}" "${SYMBOLS_DIR}/${_module_name}/${_id}/${_module_name}.sym")
