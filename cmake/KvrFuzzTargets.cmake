# Fuzz targets that test pieces of the core compile the core sources they need; all others
# test the utility library alone. KVR_FUZZ_SOURCES_<target> lists those sources.
set(KVR_FUZZ_CORE_INCLUDE_DIR "${PROJECT_SOURCE_DIR}/Server/core")
set(KVR_FUZZ_SOURCES_AdminLineReader_fuzz
    "${PROJECT_SOURCE_DIR}/Server/core/control/CAdminLineReader.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/control/AdminProtocol.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/control/AdminStatus.cpp")
set(KVR_FUZZ_SOURCES_ConsoleInput_fuzz
    "${PROJECT_SOURCE_DIR}/Server/core/console/CLineEditor.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/console/CPlainInputDecoder.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/console/FullScreenKeys.cpp")
set(KVR_FUZZ_SOURCES_AgonesWatch_fuzz "${PROJECT_SOURCE_DIR}/Server/core/supervision/AgonesGameServer.cpp")
set(KVR_FUZZ_SOURCES_PrintableText_fuzz "${PROJECT_SOURCE_DIR}/ctl/PrintableText.cpp")
