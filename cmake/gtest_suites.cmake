# kuv_gtest_suites(target LABEL label TIMEOUT seconds): one CTest test per GoogleTest suite of
# `target`, running the suite's tests in one process (--gtest_filter=Suite.*). A test binary under
# the sanitizers takes a second or more to start, and an end-to-end suite starts its server once
# per process: one process per test would spend most of a sanitized run starting processes. The
# suites are listed after each build of the binary, as gtest_discover_tests lists tests, each with
# its COST from cmake/suite_costs.cmake.
set(KUV_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)
set(KUV_SUITE_COSTS_FILE ${CMAKE_CURRENT_LIST_DIR}/suite_costs.cmake)

function(kuv_gtest_suites target)
  cmake_parse_arguments(S "" "LABEL;TIMEOUT" "" ${ARGN})
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D BINARY=$<TARGET_FILE:${target}> -D OUT=${listed}
            -D LABEL=${S_LABEL} -D TIMEOUT=${S_TIMEOUT} -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
            -D COSTS=${KUV_SUITE_COSTS_FILE} -P ${KUV_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${listed}
    VERBATIM)
  # A change of the costs lists the suites again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KUV_SUITE_COSTS_FILE})
  file(WRITE ${include}
       "if(EXISTS \"${listed}\")\n  include(\"${listed}\")\nelse()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
