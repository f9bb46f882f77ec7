# Test helpers: one GoogleTest executable per library target, discovered case by case.
find_package(GTest REQUIRED)
include(GoogleTest)

# Tests that fork, start threads or crash skip when this variable is set (see KvrTestSupport.h).
if(CMAKE_CROSSCOMPILING)
  set(KVR_TEST_ENVIRONMENT "KVR_EMULATED=1")
  set(KVR_TEST_TIMEOUT 300)
else()
  set(KVR_TEST_ENVIRONMENT "KVR_EMULATED=0")
  set(KVR_TEST_TIMEOUT 120)
endif()

# kvr_add_unittest(<name> SOURCES ... LIBS ... [LABELS ...])
function(kvr_add_unittest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kvr_project_target(${name})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kvr_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KVR_DIST_DIR="${KVR_DIST_DIR}" KVR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KVR_FIXTURE_DIR="${KVR_FIXTURE_DIR}")
  set(_labels unit ${ARG_LABELS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "${KVR_TEST_ENVIRONMENT}" TIMEOUT ${KVR_TEST_TIMEOUT} LABELS "${_labels}")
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
