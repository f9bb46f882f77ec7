# Test helpers: one GoogleTest executable per library target, discovered case by case.
find_package(GTest REQUIRED)
include(GoogleTest)

# Tests that fork, start threads or crash skip when this variable is set (see KvrTestSupport.h).
if(CMAKE_CROSSCOMPILING)
  set(KVR_TEST_ENVIRONMENT "KVR_EMULATED=1")
  set(KVR_TEST_TIMEOUT 300)
elseif(KVR_SANITIZER)
  # The large-file tests take close to two minutes under ThreadSanitizer on their own.
  set(KVR_TEST_ENVIRONMENT "KVR_EMULATED=0")
  set(KVR_TEST_TIMEOUT 600)
else()
  set(KVR_TEST_ENVIRONMENT "KVR_EMULATED=0")
  set(KVR_TEST_TIMEOUT 120)
endif()

# A test source that starts threads, directly or through the task scheduler. Its executable
# must carry the label "threads", which the ThreadSanitizer stage of CI runs.
set(KVR_THREAD_START_REGEX "std::thread|std::jthread|std::async|pthread_create|CAsyncTaskScheduler")

# kvr_add_unittest(<name> SOURCES ... LIBS ... [LABELS ...])
# Every case is labelled "unit" and with LABELS. Give LABELS threads to an executable whose
# tests start threads; one that does so without the label fails the configuration, so a new
# threaded test cannot stay out of the ThreadSanitizer run unnoticed.
function(kvr_add_unittest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT "threads" IN_LIST ARG_LABELS)
    foreach(src IN LISTS ARG_SOURCES)
      file(STRINGS "${src}" _thread_lines REGEX "${KVR_THREAD_START_REGEX}")
      if(_thread_lines)
        message(FATAL_ERROR "${src} starts threads, but ${name} is not labelled: "
                            "add LABELS threads where ${name} is declared")
      endif()
    endforeach()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  kvr_project_target(${name})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kvr_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KVR_DIST_DIR="${KVR_DIST_DIR}" KVR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KVR_FIXTURE_DIR="${KVR_FIXTURE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "${KVR_TEST_ENVIRONMENT}" TIMEOUT ${KVR_TEST_TIMEOUT})
  # The labels go on the discovered cases in a script of their own that CTest reads after the
  # discovery: a list handed through the discovery's properties would lose its separators.
  set(_labels unit ${ARG_LABELS})
  set(_labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${_labels_script}"
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${_labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_script}")
endfunction()

# kvr_add_fixture(<name> SOURCES ... [LIBS ...]): a loadable test module (target fixture_<name>),
# written as <name>.so into KVR_FIXTURE_DIR.
function(kvr_add_fixture name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(fixture_${name} MODULE ${ARG_SOURCES})
  target_link_libraries(fixture_${name} PRIVATE ${ARG_LIBS})
  set_target_properties(fixture_${name} PROPERTIES PREFIX "" OUTPUT_NAME "${name}" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY "${KVR_FIXTURE_DIR}")
  add_dependencies(kvr_fixtures fixture_${name})
endfunction()
