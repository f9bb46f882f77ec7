# The SDK's API reference (target sdk_doc, not part of "all"): Doxygen over the public headers
# of ZodavaRidi and the core's interface headers, into dist/sdk/doc/html. An undocumented
# public declaration is an error.
find_package(Doxygen)
find_package(Python3 COMPONENTS Interpreter)
if(DOXYGEN_FOUND AND Python3_FOUND)
  set(KVR_SDK_DOC_DIR "${KVR_SDK_DIR}/doc")
  set(_inputs)
  foreach(entry IN LISTS ZODAVARIDI_SDK_HEADERS KVR_SDK_INTERFACE_HEADERS)
    string(REPLACE "=" ";" _pair "${entry}")
    list(GET _pair 0 _place)
    list(GET _pair 1 _from)
    # The umbrella header only includes the others.
    if(NOT _place STREQUAL "ZodavaRidi.h")
      list(APPEND _inputs "${_from}")
    endif()
  endforeach()
  list(JOIN _inputs " " KVR_SDK_DOC_INPUT)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/Doxyfile.in" "${CMAKE_BINARY_DIR}/Doxyfile" @ONLY)
  add_custom_target(sdk_doc
    COMMAND ${CMAKE_COMMAND} -E remove_directory "${KVR_SDK_DOC_DIR}/html"
    COMMAND ${DOXYGEN_EXECUTABLE} "${CMAKE_BINARY_DIR}/Doxyfile"
    DEPENDS ${_inputs} "${PROJECT_SOURCE_DIR}/tools/doc_comment_filter.py"
    COMMENT "API reference of the SDK into ${KVR_SDK_DOC_DIR}/html"
    VERBATIM)
else()
  add_custom_target(sdk_doc COMMAND ${CMAKE_COMMAND} -E echo "sdk_doc needs doxygen and python3 (tools/install-deps.sh)"
                    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
