# Stages the mod SDK into dist/sdk on every build: the public headers, the interface headers
# of the core, libZodavaRidi.a (written there directly) and a CMake package configuration.
# Only listed headers ship: an internal one never reaches a mod author by accident.
# Each entry "<place below include/>=<file to copy>"; the lists themselves are kept beside the
# headers (Shared/sdk and Server/core).
set(_sdk_headers ${ZODAVARIDI_SDK_HEADERS} ${KVR_SDK_INTERFACE_HEADERS})
set(_staged)
set(_expected)
foreach(entry IN LISTS _sdk_headers)
  string(REPLACE "=" ";" _pair "${entry}")
  list(GET _pair 0 _place)
  list(GET _pair 1 _from)
  set(_dst "${KVR_SDK_DIR}/include/${_place}")
  add_custom_command(OUTPUT "${_dst}" COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_from}" "${_dst}"
                     DEPENDS "${_from}" VERBATIM)
  list(APPEND _staged "${_dst}")
  list(APPEND _expected "${_place}")
endforeach()
# A header that left the lists must leave a staged SDK that was built before, too.
file(GLOB_RECURSE _present RELATIVE "${KVR_SDK_DIR}/include" "${KVR_SDK_DIR}/include/*")
foreach(f IN LISTS _present)
  if(NOT f IN_LIST _expected)
    file(REMOVE "${KVR_SDK_DIR}/include/${f}")
  endif()
endforeach()
add_custom_target(kvr_sdk_headers ALL DEPENDS ${_staged})
add_dependencies(ZodavaRidi kvr_sdk_headers)

include(CMakePackageConfigHelpers)
set(_cfgdir "${KVR_SDK_DIR}/lib/cmake/ZodavaRidi")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/ZodavaRidiConfig.cmake.in"
  "${_cfgdir}/ZodavaRidiConfig.cmake" INSTALL_DESTINATION "lib/cmake/ZodavaRidi"
)
write_basic_package_version_file("${_cfgdir}/ZodavaRidiConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
