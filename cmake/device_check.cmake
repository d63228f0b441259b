# Checks written in JavaScript against a running kuv-server, as the device its first start
# registered: tests/oauth/run_as_device.sh starts the server, runs the script and stops it.
function(kuv_add_device_check name script)
  if(NOT TARGET kuv-server)
    return()
  endif()
  find_program(KUV_NODE node)
  find_program(KUV_SQLITE3 sqlite3)
  if(NOT KUV_NODE OR NOT KUV_SQLITE3)
    message(STATUS "node or sqlite3 not found: ${name} is not added")
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/oauth/run_as_device.sh $<TARGET_FILE:kuv-server>
                   ${KUV_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  # The conformance check starts a Node process per scenario: on a loaded two-core machine that
  # alone can take two minutes.
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS device)
endfunction()
