# Unity builds (KUV_UNITY, on in the presets): a target's own sources are compiled in batches of at
# most KUV_UNITY_BATCH, each batch one translation unit that includes its sources, so the heavy
# Boost, Beast, JSON and GoogleTest headers and their templates are compiled once per batch
# instead of once per file. The batch files name their sources by paths relative to themselves,
# so that ccache (CCACHE_BASEDIR) still shares their results between checkouts; CMake's own unity
# files name them by absolute paths. Libraries and test binaries are batched; a source whose
# anonymous namespace holds a name another source of its target defines too (a test helper
# written twice) is marked KUV_UNITY_ALONE and compiled on its own. A plain configure (no preset)
# compiles every file on its own.
option(KUV_UNITY "Compile each library's sources in batches" OFF)
set(KUV_UNITY_BATCH 16 CACHE STRING "Most sources per batch of a unity build")

# kuv_unity(target): replaces the target's own C++ sources (not the generated ones, nor those
# marked KUV_UNITY_ALONE) by batches.
function(kuv_unity target)
  if(NOT KUV_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(own)
  set(rest)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${src} generated)
    get_source_file_property(alone ${src} DIRECTORY ${dir} KUV_UNITY_ALONE)
    if(src MATCHES "\\.cpp$" AND NOT generated AND NOT alone)
      list(APPEND own ${src})
    else()
      list(APPEND rest ${src})
    endif()
  endforeach()
  list(LENGTH own count)
  if(count LESS 2)
    return()
  endif()
  # As few batches as KUV_UNITY_BATCH allows, of even sizes: a full batch beside a nearly empty
  # one (32 sources and 8) is the one that compiles on alone at the end of the build.
  math(EXPR batch_count "(${count} + ${KUV_UNITY_BATCH} - 1) / ${KUV_UNITY_BATCH}")
  math(EXPR per "(${count} + ${batch_count} - 1) / ${batch_count}")
  set(batches)
  get_target_property(bin_dir ${target} BINARY_DIR)
  set(out_dir ${bin_dir}/${target}_unity)
  set(index 0)
  set(text "")
  set(in_batch 0)
  foreach(src IN LISTS own)
    file(RELATIVE_PATH rel ${out_dir} ${src})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL per)
      _kuv_unity_write(${out_dir}/batch_${index}.cpp "${text}")
      list(APPEND batches ${out_dir}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    _kuv_unity_write(${out_dir}/batch_${index}.cpp "${text}")
    list(APPEND batches ${out_dir}/batch_${index}.cpp)
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${batches} ${rest})
endfunction()

# Rewrites a batch file only when its text changed, so that a configure run recompiles nothing.
function(_kuv_unity_write path text)
  file(WRITE ${path}.tmp "${text}")
  file(COPY_FILE ${path}.tmp ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.tmp)
endfunction()
