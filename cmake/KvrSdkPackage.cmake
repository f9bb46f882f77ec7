# Stages the mod SDK into dist/sdk on every build: the public headers, the interface headers
# of the core, libZodavaRidi.a (written there directly) and a CMake package configuration.
file(GLOB KVR_INTERFACE_HEADERS CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/Server/core/include/*.h")
set(_sdk_headers ${ZODAVARIDI_PUBLIC_HEADERS} ${KVR_INTERFACE_HEADERS})
set(_staged)
foreach(h IN LISTS _sdk_headers)
  get_filename_component(_name "${h}" NAME)
  set(_dst "${KVR_SDK_DIR}/include/${_name}")
  add_custom_command(OUTPUT "${_dst}" COMMAND ${CMAKE_COMMAND} -E copy_if_different "${h}" "${_dst}"
                     DEPENDS "${h}" VERBATIM)
  list(APPEND _staged "${_dst}")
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
