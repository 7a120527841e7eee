# Unity builds in batches: the files of a target are compiled a few at a time as one translation
# unit, so that the headers they share are read and instantiated once per batch instead of once
# per file. Batches are cut per directory, so that a file added to one directory leaves the batches
# of the others as they are.
#
# All files of a batch form one translation unit: file-local names (anonymous namespaces, static
# functions, using-directives at file scope) of the files in one directory must not clash. When
# they do, give the helpers distinct names or move a shared helper into the directory's common
# header; a file that cannot share is taken out of the batches (before the call below) with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# -DKORVAN_UNITY_BUILD=OFF compiles every file on its own.
option(KORVAN_UNITY_BUILD "Compile sources and tests in batches of files (unity build)" ON)
set(KORVAN_UNITY_BATCH_SIZE 8 CACHE STRING "Most files in one unity batch")
set(KORVAN_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Most test files in one unity batch")

# korvan_unity_batches(<target> <base directory> <files...>)
function(korvan_unity_batches target base)
  if(NOT KORVAN_UNITY_BUILD)
    return()
  endif()
  set(dirs)
  foreach(file ${ARGN})
    get_source_file_property(skip ${file} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    get_filename_component(dir ${file} DIRECTORY)
    file(RELATIVE_PATH dir ${base} ${dir})
    string(MAKE_C_IDENTIFIER "${target}_${dir}" dir)
    list(APPEND dirs ${dir})
    list(APPEND files_${dir} ${file})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(dir ${dirs})
    # ceil(n / size) batches of nearly equal length, files in their sorted order.
    list(SORT files_${dir})
    list(LENGTH files_${dir} count)
    math(EXPR batches "(${count} + ${KORVAN_UNITY_BATCH_SIZE} - 1) / ${KORVAN_UNITY_BATCH_SIZE}")
    set(index 0)
    foreach(file ${files_${dir}})
      math(EXPR batch "${index} * ${batches} / ${count}")
      set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${dir}_${batch})
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A class of an anonymous namespace (a test fixture) is then defined in an included file, which
  # g++ reports as if it were a header.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Precompiled headers: the standard headers (and the test framework) most files include. ccache
# cannot cache a compilation that reads a precompiled header unless told to be sloppy about it, so
# a build through ccache goes without them by default.
set(pch_default ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(pch_default OFF)
endif()
option(KORVAN_PRECOMPILED_HEADERS "Precompile the headers most files include" ${pch_default})

# korvan_precompiled_headers(<target> <header>...)
function(korvan_precompiled_headers target)
  if(KORVAN_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# Every program of the build (the program, the test binary and each benchmark) links all objects
# of the library: with the default linker that is about a second each, gold takes half of it.
option(KORVAN_GOLD_LINKER "Link with gold where the compiler driver has it" ON)
if(KORVAN_GOLD_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold KORVAN_HAVE_GOLD_LINKER)
  if(KORVAN_HAVE_GOLD_LINKER)
    add_link_options(-fuse-ld=gold)
  endif()
endif()
