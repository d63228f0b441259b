# Run by kuv_gtest_suites after a build: lists the suites of BINARY and writes OUT, the CTest
# lines that run each suite in one process, with the suite's COST from the table in COSTS.
if(COSTS)
  include(${COSTS})
endif()
execute_process(COMMAND ${BINARY} --gtest_list_tests OUTPUT_VARIABLE listing
                RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
foreach(line IN LISTS lines)
  # A suite is a line that does not start with a space: "Name." or "Prefix/Name/0.  # TypeParam".
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite ${CMAKE_MATCH_1})
    set(cost 0)
    list(FIND KUV_SUITE_COSTS ${suite} at)
    if(at GREATER_EQUAL 0)
      math(EXPR at "${at} + 1")
      list(GET KUV_SUITE_COSTS ${at} cost)
    endif()
    string(APPEND text
           "add_test([=[${suite}]=] [=[${BINARY}]=] [=[--gtest_filter=${suite}.*]=])\n"
           "set_tests_properties([=[${suite}]=] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
           " COST ${cost} WORKING_DIRECTORY [=[${WORKDIR}]=])\n")
  endif()
endforeach()
file(WRITE ${OUT} "${text}")
