# Imports the crash-dump client library built by tools/build-breakpad.sh from its cache.
set(KVR_DEPS_CACHE "$ENV{KVR_DEPS_CACHE}")
if(NOT KVR_DEPS_CACHE)
  set(KVR_DEPS_CACHE "/var/cache/kvrdx")
endif()
if(CMAKE_CROSSCOMPILING)
  set(_kvr_bp_arch arm64)
else()
  set(_kvr_bp_arch host)
endif()
set(BREAKPAD_PREFIX "${KVR_DEPS_CACHE}/breakpad-0.26.0-r2-${_kvr_bp_arch}" CACHE PATH "Breakpad build folder")
set(BREAKPAD_HOST_PREFIX "${KVR_DEPS_CACHE}/breakpad-0.26.0-r2-host" CACHE PATH "Breakpad host tools folder")

if(NOT EXISTS "${BREAKPAD_PREFIX}/lib/libbreakpad_client.a")
  message(FATAL_ERROR "Breakpad is not built in ${BREAKPAD_PREFIX}: run tools/install-deps.sh first")
endif()
add_library(Breakpad::client STATIC IMPORTED GLOBAL)
set_target_properties(Breakpad::client PROPERTIES
  IMPORTED_LOCATION "${BREAKPAD_PREFIX}/lib/libbreakpad_client.a"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${BREAKPAD_PREFIX}/include")
target_include_directories(Breakpad::client SYSTEM INTERFACE "${BREAKPAD_PREFIX}/include")
find_package(Threads REQUIRED)
target_link_libraries(Breakpad::client INTERFACE Threads::Threads)

# The dump readers the tests run sit beside the tests: the target's own for a cross build (its
# tests run on an arm64 machine, which has no use for the host's programs).
set(MINIDUMP_STACKWALK "${BREAKPAD_PREFIX}/bin/minidump_stackwalk")
set(MINIDUMP_DUMP "${BREAKPAD_PREFIX}/bin/minidump_dump")
# Extracts symbol files from the built binaries; always a host program, for either target.
set(DUMP_SYMS "${BREAKPAD_HOST_PREFIX}/bin/dump_syms")
