# Warnings and sanitizer flags for the project's own targets.
add_library(kvr_warnings INTERFACE)
target_compile_options(kvr_warnings INTERFACE -Wall -Wextra -Werror)

# Debug information as DWARF 4: the crash-dump symbol extractor (dump_syms) reads version 5, the
# compiler's default, only in part and drops every function split into hot and cold parts,
# which at -O2 is most of them; their frames in a dump would show no source line.
add_compile_options(-gdwarf-4)

if(KVR_SANITIZER STREQUAL "asan")
  # Halt on the first report of either sanitizer, so a test cannot pass over one.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KVR_SANITIZER STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KVR_SANITIZER STREQUAL "")
  message(FATAL_ERROR "KVR_SANITIZER must be '', 'asan' or 'tsan', not '${KVR_SANITIZER}'")
endif()

# Applies the project's warnings to one of its own targets.
function(kvr_project_target target)
  target_link_libraries(${target} PRIVATE kvr_warnings)
endfunction()
