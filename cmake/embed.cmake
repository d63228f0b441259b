# kuv_embed(TARGET target NAMESPACE ns BASE dir OUTPUT file.cpp FILES f...): compiles the files' exact bytes into
# `target` as a table `ns::embedded_files()` of {name relative to BASE, bytes}, rebuilt when a
# file changes. Used for migrations and the web client's built files.
set(KUV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_generate.cmake)

function(kuv_embed)
  cmake_parse_arguments(E "" "TARGET;NAMESPACE;BASE;OUTPUT" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_OUTPUT})
  set(list_file ${out}.files)
  string(REPLACE ";" "\n" lines "${E_FILES}")
  file(WRITE ${list_file}.tmp "${lines}")
  file(COPY_FILE ${list_file}.tmp ${list_file} ONLY_IF_DIFFERENT)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DBASE=${E_BASE} -DNS=${E_NAMESPACE} -DOUT=${out}
            -P ${KUV_EMBED_SCRIPT}
    DEPENDS ${E_FILES} ${list_file} ${KUV_EMBED_SCRIPT}
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
  # The generated file names the files but does not hold them: recompile when one changes.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${E_FILES}")
endfunction()
