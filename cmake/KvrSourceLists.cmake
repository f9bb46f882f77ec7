# Shipped targets name their files one by one. This guard makes a forgotten name loud: a file
# in the folder that no list names fails the configuration instead of silently dropping out of
# the library or the SDK.
#
# kvr_check_listed_sources(PATTERNS <glob>... LISTS <variable>...)
#   PATTERNS  globs relative to the current source folder, e.g. "*.cpp" "detail/*"
#   LISTS     names of the variables that hold the listed files (relative paths)
function(kvr_check_listed_sources)
  cmake_parse_arguments(ARG "" "" "PATTERNS;LISTS" ${ARGN})
  set(_listed)
  foreach(v IN LISTS ARG_LISTS)
    list(APPEND _listed ${${v}})
  endforeach()
  set(_globs)
  foreach(p IN LISTS ARG_PATTERNS)
    list(APPEND _globs "${CMAKE_CURRENT_SOURCE_DIR}/${p}")
  endforeach()
  file(GLOB _present RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS ${_globs})
  foreach(f IN LISTS _present)
    if(NOT f IN_LIST _listed)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${f} is named in no list of "
                          "${CMAKE_CURRENT_LIST_FILE}: add it where it belongs")
    endif()
  endforeach()
endfunction()
