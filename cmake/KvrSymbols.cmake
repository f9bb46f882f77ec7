# Crash-dump symbol files of the shipped binaries, made at build time so that a dump from any
# build can be read with the files staged beside it. The layout is the one minidump_stackwalk
# searches: dist/symbols/<file name>/<build id>/<file name>.sym. dump_syms is a host program; it
# reads the target's binaries whatever their architecture, so the arm64 build gets them too.
set(KVR_SYMBOLS_DIR "${KVR_DIST_DIR}/symbols")

# kvr_add_symbol_file(<target>): writes the target's symbol file after every link.
function(kvr_add_symbol_file target)
  if(NOT EXISTS "${DUMP_SYMS}")
    message(WARNING "dump_syms is missing (${DUMP_SYMS}): no symbol file for ${target}")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DDUMP_SYMS=${DUMP_SYMS}" "-DBINARY=$<TARGET_FILE:${target}>"
            "-DSYMBOLS_DIR=${KVR_SYMBOLS_DIR}" -P "${PROJECT_SOURCE_DIR}/cmake/DumpSymbols.cmake"
    COMMENT "Symbol file of $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()
