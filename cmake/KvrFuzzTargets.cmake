# Fuzz targets that test pieces of the core or of kvrdx-ctl compile the sources they need; all
# others test the utility library alone. KVR_FUZZ_SOURCES_<target> lists those sources.
set(KVR_FUZZ_CORE_INCLUDE_DIR "${PROJECT_SOURCE_DIR}/Server/core")
# kvrdx-ctl's pieces that need no terminal.
set(KVR_FUZZ_CTL_INCLUDE_DIR "${PROJECT_SOURCE_DIR}/ctl")
set(KVR_FUZZ_SOURCES_AdminLineReader_fuzz
    "${PROJECT_SOURCE_DIR}/Server/core/control/CAdminLineReader.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/control/AdminProtocol.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/control/AdminStatus.cpp")
set(KVR_FUZZ_SOURCES_ConsoleInput_fuzz
    "${PROJECT_SOURCE_DIR}/Server/core/console/CLineEditor.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/console/CPlainInputDecoder.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/console/FullScreenKeys.cpp")
set(KVR_FUZZ_SOURCES_FollowView_fuzz
    "${PROJECT_SOURCE_DIR}/ctl/FollowView.cpp"
    "${PROJECT_SOURCE_DIR}/ctl/PrintableText.cpp"
    "${PROJECT_SOURCE_DIR}/Server/core/control/AdminProtocol.cpp")
set(KVR_FUZZ_SOURCES_AgonesWatch_fuzz "${PROJECT_SOURCE_DIR}/Server/core/supervision/AgonesGameServer.cpp")
set(KVR_FUZZ_SOURCES_PrintableText_fuzz "${PROJECT_SOURCE_DIR}/ctl/PrintableText.cpp")
# The crash tool's form builder and answer parser: the tool's folder for their header and the
# JSON library the parser reads answers with. KVR_FUZZ_INCLUDES_<target> and
# KVR_FUZZ_LIBS_<target> add to a target's include folders and libraries.
find_package(nlohmann_json REQUIRED)
set(KVR_FUZZ_SOURCES_CrashUploadForm_fuzz "${PROJECT_SOURCE_DIR}/crashtool/CrashUploadForm.cpp")
set(KVR_FUZZ_INCLUDES_CrashUploadForm_fuzz "${PROJECT_SOURCE_DIR}/crashtool")
set(KVR_FUZZ_LIBS_CrashUploadForm_fuzz nlohmann_json::nlohmann_json)
