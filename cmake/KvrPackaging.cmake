# Debian packages, made by CPack from the install rules below:
#   cmake --build --preset <preset> --target package   ->  build/<preset>/packages/
#     kvrdx-server_<version>_<arch>.deb          launcher, core, modules, kvrdx-ctl, kvrdx-crash and
#                                                 the stack walker, systemd units, sysusers/tmpfiles
#                                                 entries, logrotate file
#     kvrdx-server-dbgsym_<version>_<arch>.deb    debug information and crash-dump symbol files
#     kvrdx-sdk_<version>_<arch>.deb              headers, static library, CMake package, example mod
#
# Installed layout: the programs and libraries in /usr/lib/kvrdx (the launcher finds the core
# in arm64/ beside it), kvrdx-ctl and kvrdx-crash in /usr/bin, the stack walker kvrdx-crash runs
# in /usr/lib/kvrdx, each server instance's base folder in
# /var/lib/kvrdx/<instance> with a link to the shared arm64 folder (packaging/prepare-instance).
set(KVR_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(_libdir "lib/kvrdx")                       # below the /usr prefix
set(_debugdir "lib/debug")

# The shipped binaries, with where they go below /usr.
set(_binaries
  "launcher|${_libdir}"
  "kvrdx-ctl|bin"
  "kvrdx-crash|bin"
  "core|${_libdir}/arm64"
  "kvr_module_net|${_libdir}/arm64"
  "kvr_module_xmll|${_libdir}/arm64"
  "kvr_module_dozidudize|${_libdir}/arm64")

foreach(_entry IN LISTS _binaries)
  string(REPLACE "|" ";" _entry "${_entry}")
  list(GET _entry 0 _target)
  list(GET _entry 1 _dir)
  install(TARGETS ${_target} RUNTIME DESTINATION "${_dir}" COMPONENT server LIBRARY DESTINATION "${_dir}" COMPONENT server)
  # The server package gets the binary without its debug information and with a link to the
  # file that holds it; the dbgsym package gets that file, at the path debuggers look for it
  # (/usr/lib/debug/<path of the binary>.debug). Both are made from the same build output.
  install(CODE "
    set(_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_dir}/$<TARGET_FILE_NAME:${_target}>\")
    set(_debug \"${CMAKE_BINARY_DIR}/split-debug/$<TARGET_FILE_NAME:${_target}>.debug\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:${_target}>\" \"\${_debug}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-unneeded --remove-section=.comment --remove-section=.note
                            \"--add-gnu-debuglink=\${_debug}\" \"\${_installed}\" COMMAND_ERROR_IS_FATAL ANY)
    " COMPONENT server)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_debugdir}/usr/${_dir}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:${_target}>\"
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_debugdir}/usr/${_dir}/$<TARGET_FILE_NAME:${_target}>.debug\"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_debugdir}/usr/${_dir}/$<TARGET_FILE_NAME:${_target}>.debug\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    " COMPONENT dbgsym)
endforeach()
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/split-debug")

# The crash-dump symbol files made at build time, where present, for reading dumps.
install(DIRECTORY "${KVR_DIST_DIR}/symbols/" DESTINATION "${_debugdir}/kvrdx/breakpad" COMPONENT dbgsym
        OPTIONAL)

# The target's own stack walker, built from the pinned source; kvrdx-crash finds it at
# /usr/bin/../lib/kvrdx. Shipped stripped like the programs above: it has no symbols of ours.
install(PROGRAMS "${MINIDUMP_STACKWALK}" DESTINATION "${_libdir}" COMPONENT server)
install(CODE "
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_libdir}/minidump_stackwalk\" COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT server)
install(DIRECTORY DESTINATION "${_libdir}/mods/dozidudize" COMPONENT server)
install(FILES "${KVR_PACKAGING_DIR}/kvrdx-server.lintian-overrides" DESTINATION share/lintian/overrides
        RENAME kvrdx-server COMPONENT server)
set(_manpages_gz)
foreach(_page kvrdx-ctl kvrdx-crash)
  set(_manpage_gz "${CMAKE_BINARY_DIR}/packaging/${_page}.1.gz")
  add_custom_command(OUTPUT "${_manpage_gz}"
    COMMAND gzip -9 -n -c "${KVR_PACKAGING_DIR}/${_page}.1" > "${_manpage_gz}"
    DEPENDS "${KVR_PACKAGING_DIR}/${_page}.1" VERBATIM)
  list(APPEND _manpages_gz "${_manpage_gz}")
endforeach()
add_custom_target(kvr_package_manpage ALL DEPENDS ${_manpages_gz})
install(FILES ${_manpages_gz} DESTINATION share/man/man1 COMPONENT server)
install(PROGRAMS "${KVR_PACKAGING_DIR}/prepare-instance" DESTINATION "${_libdir}" COMPONENT server)
install(FILES "${KVR_PACKAGING_DIR}/kvrdx@.service" "${KVR_PACKAGING_DIR}/kvrdx-crash-upload@.service"
              "${KVR_PACKAGING_DIR}/kvrdx-crash-upload@.path" DESTINATION /lib/systemd/system COMPONENT server)
install(FILES "${KVR_PACKAGING_DIR}/kvrdx.sysusers" DESTINATION lib/sysusers.d RENAME kvrdx.conf COMPONENT server)
install(FILES "${KVR_PACKAGING_DIR}/kvrdx.tmpfiles" DESTINATION lib/tmpfiles.d RENAME kvrdx.conf COMPONENT server)
install(FILES "${KVR_PACKAGING_DIR}/kvrdx-server.logrotate" DESTINATION /etc/logrotate.d RENAME kvrdx-server
        COMPONENT server)

# The SDK: the staged dist/sdk tree as it is (its CMake package finds the headers and the
# library relative to itself), and the example mod's source with a project file for the SDK.
install(DIRECTORY "${KVR_SDK_DIR}/" DESTINATION lib/kvrdx-sdk COMPONENT sdk)
install(FILES "${PROJECT_SOURCE_DIR}/modules/dozidudize/DozidudizeMod.cpp"
              "${KVR_PACKAGING_DIR}/sdk-example/CMakeLists.txt"
        DESTINATION share/doc/kvrdx-sdk/examples/dozidudize COMPONENT sdk)

# Every package carries the copyright file and a compressed changelog in its doc folder.
configure_file("${KVR_PACKAGING_DIR}/changelog.in" "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
set(_changelog_gz "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(OUTPUT "${_changelog_gz}"
  COMMAND gzip -9 -n -c "${CMAKE_BINARY_DIR}/packaging/changelog" > "${_changelog_gz}"
  DEPENDS "${KVR_PACKAGING_DIR}/changelog.in" VERBATIM)
add_custom_target(kvr_package_changelog ALL DEPENDS "${_changelog_gz}")
foreach(_component server dbgsym sdk)
  if(_component STREQUAL "dbgsym")
    set(_package kvrdx-server-dbgsym)
  else()
    set(_package kvrdx-${_component})
  endif()
  install(FILES "${KVR_PACKAGING_DIR}/copyright" "${_changelog_gz}"
          DESTINATION "share/doc/${_package}" COMPONENT ${_component})
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION share/doc/kvrdx-server COMPONENT server)

# ---- CPack
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(_arch arm64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "KVR:DX maintainers <maintainers@users.noreply.c-seed-c7ab0521.example>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server dbgsym sdk)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${_arch}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kvrdx.invalid/")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Files and folders as root's, whoever builds the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kvrdx-server)
set(CPACK_DEBIAN_SERVER_FILE_NAME "kvrdx-server_${PROJECT_VERSION}_${_arch}.deb")
set(CPACK_DEBIAN_SERVER_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "systemd")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${KVR_PACKAGING_DIR}/postinst;${KVR_PACKAGING_DIR}/prerm;${KVR_PACKAGING_DIR}/postrm;${KVR_PACKAGING_DIR}/conffiles")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "KVR:DX dedicated game server host
The host process of a dedicated multiplayer game server: the launcher, the
core library, the example network, XML and game-mod modules, kvrdx-ctl,
which sends console commands to a running server through its local admin
socket, and kvrdx-crash, which lists and reads the server's crash dumps and
uploads them to a crash collector. A systemd template unit (kvrdx@.service)
runs one server per instance as the system user kvrdx, with its state in
/var/lib/kvrdx; kvrdx-crash-upload@.path sends an instance's crash dumps
once it is enabled.")

set(CPACK_DEBIAN_DBGSYM_PACKAGE_NAME kvrdx-server-dbgsym)
set(CPACK_DEBIAN_DBGSYM_FILE_NAME "kvrdx-server-dbgsym_${PROJECT_VERSION}_${_arch}.deb")
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_DEPENDS "kvrdx-server (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DBGSYM_DESCRIPTION "debug symbols for kvrdx-server
Debug information of the KVR:DX server's programs and libraries, for
debuggers, and the symbol files that turn the server's crash dumps into
readable stack traces.")

set(CPACK_DEBIAN_SDK_PACKAGE_NAME kvrdx-sdk)
set(CPACK_DEBIAN_SDK_FILE_NAME "kvrdx-sdk_${PROJECT_VERSION}_${_arch}.deb")
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_SDK_DESCRIPTION "KVR:DX mod SDK
Headers, the static utility library ZodavaRidi and its CMake package for
building game mods for the KVR:DX server, and the source of the example mod.
Use it with find_package(ZodavaRidi) and CMAKE_PREFIX_PATH=/usr/lib/kvrdx-sdk.")

include(CPack)
