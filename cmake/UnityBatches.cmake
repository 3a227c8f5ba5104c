# narvo_unity_batches(target base size [PREFIX prefix] sources...)
# Compiles the sources of a target in batches of up to `size` files of one
# folder (the first folder below `base`), so that each batch parses the headers
# its files share once. A new file reshuffles only its own folder's batches.
# The target's other sources compile alone, as do files with their own compile
# definitions or with SKIP_UNITY_BUILD_INCLUSION set. Batches are named after
# their folder, after `prefix` when given.
function(narvo_unity_batches target base size)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "PREFIX" "")
  foreach(source ${arg_UNPARSED_ARGUMENTS})
    file(RELATIVE_PATH relative ${base} ${source})
    string(REGEX REPLACE "/.*" "" folder "${relative}")
    if(NOT DEFINED files_in_${folder})
      set(files_in_${folder} 0)
    endif()
    math(EXPR batch "${files_in_${folder}} / ${size}")
    math(EXPR files_in_${folder} "${files_in_${folder}} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${arg_PREFIX}${folder}_${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
