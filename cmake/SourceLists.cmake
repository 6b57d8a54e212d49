# The source lists of the folders of src/. Each folder names every C++ file
# it holds (its testing/ folder's too) in its sources.cmake, once, by the
# builds that compile it:
#   sources          the folder's library, in every build
#   linux_sources    the folder's library on Linux alone
#   windows_sources  the folder's library on Windows alone
#   tests            tests and what only they use, in every build
#   linux_tests      tests and what only they use, on Linux alone
#   windows_tests    the same, in the Windows test program alone
#   windows_programs programs of their own that the Windows tests start
# and names, for each test file, the target that builds it here (FOR): the
# folder's CMakeLists.txt builds its library and each test program and test
# library from these lists (kv_test_program, kv_test_library), and the
# Windows cross-build (cmake/windows) builds from them alone, with every test
# in its one test program. The configure fails while a file of a folder is in
# none of them, or one listed for Linux is compiled by no target here
# (kv_check_source_lists). So a file added to a folder is in each build that
# should have it, or left out of one by a choice written down beside it,
# never by forgetting. Fuzzers (`*_fuzz.cpp`) are built from their folder's
# CMakeLists.txt alone.

set(KV_SOURCE_KINDS sources linux_sources windows_sources tests linux_tests windows_tests windows_programs)
# The folders' root (a test of the check plants a tree of its own).
cmake_path(SET KV_SOURCE_LIST_ROOT NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../src")

# kv_sources(<kind> [FOR <target>] <file>...), in a folder's sources.cmake:
# the files, named from that folder, added to the variable kv/<folder>/<kind>
# (absolute paths), for example kv/lib/sources or kv/platform/windows/tests.
# Tests name the target that builds them on Linux: FOR kestrelvane_lib_tests
# adds them to what kv_test_program(kestrelvane_lib_tests) builds.
function(kv_sources kind)
  if(NOT kind IN_LIST KV_SOURCE_KINDS)
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: ${kind} is no kind of source list (${KV_SOURCE_KINDS})")
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" FOR "")
  if(kind MATCHES "^(tests|linux_tests)$" AND NOT arg_FOR)
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: ${kind} name the target that builds them: kv_sources(${kind} FOR <target> ...)")
  elseif(arg_FOR AND NOT kind MATCHES "^(tests|linux_tests)$")
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: only tests and linux_tests are built FOR a target, not ${kind}")
  endif()
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_LIST_DIR BASE_DIRECTORY ${KV_SOURCE_LIST_ROOT} OUTPUT_VARIABLE folder)
  list(TRANSFORM arg_UNPARSED_ARGUMENTS PREPEND ${CMAKE_CURRENT_LIST_DIR}/ OUTPUT_VARIABLE files)
  set(kv/${folder}/${kind} ${kv/${folder}/${kind}} ${files} PARENT_SCOPE)
  # For the check, which runs where these variables are out of sight.
  set_property(GLOBAL APPEND PROPERTY kv/${folder}/${kind} ${files})
  set_property(GLOBAL APPEND PROPERTY KV_SOURCE_LIST_FOLDERS ${folder})
  if(arg_FOR)
    set_property(GLOBAL APPEND PROPERTY kv/for/${arg_FOR} ${files})
  endif()
endfunction()

# kv_sources_for(<out> <target>): the files that the source lists name FOR
# `target`; a target they name nowhere fails the configure.
function(kv_sources_for out target)
  get_property(files GLOBAL PROPERTY kv/for/${target})
  if(NOT files)
    message(FATAL_ERROR "No sources.cmake lists files FOR ${target}: name them there, kv_sources(tests FOR ${target} ...)")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# kv_test_program(<target> [RUN_IN <program>] [PROPERTIES <name> <value>...]):
# the GoogleTest program of the files listed FOR it, its tests found for
# ctest when they run (with the properties given, if any). RUN_IN names a
# program that every run of it goes through, the listing of its tests
# included (tests/support/with-display, say): the discovery reads it when
# called, so it is set here, before.
function(kv_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" RUN_IN "")
  kv_sources_for(files ${target})
  add_executable(${target} ${files})
  if(arg_RUN_IN)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${arg_RUN_IN})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 ${arg_UNPARSED_ARGUMENTS})
endfunction()

# kv_test_library(<target>): the static library of the files listed FOR it,
# what only tests use.
function(kv_test_library target)
  kv_sources_for(files ${target})
  add_library(${target} STATIC ${files})
endfunction()

# The sources of every target made under `dir`, as absolute paths.
function(kv_compiled_sources out dir)
  set(compiled)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      continue()
    endif()
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} NORMALIZE OUTPUT_VARIABLE path)
        list(APPEND compiled ${path})
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kv_compiled_sources(below ${subdir})
    list(APPEND compiled ${below})
  endforeach()
  set(${out} ${compiled} PARENT_SCOPE)
endfunction()

# The faults of the lists given as `<folder>/<kind>` global properties for
# `folders` under `source_root`, against the files compiled here (`compiled`;
# not looked at when empty: tests and what only they build are not built).
function(kv_source_list_faults out source_root folders compiled)
  set(faults)
  foreach(folder IN LISTS folders)
    set(listed)
    foreach(kind IN LISTS KV_SOURCE_KINDS)
      get_property(files GLOBAL PROPERTY kv/${folder}/${kind})
      foreach(file IN LISTS files)
        cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${source_root} OUTPUT_VARIABLE shown)
        if(file IN_LIST listed)
          list(APPEND faults "${shown} is in more than one list of ${folder}/sources.cmake")
        elseif(NOT EXISTS ${file})
          list(APPEND faults "${shown} is in ${kind} of ${folder}/sources.cmake, but there is no such file")
        elseif(compiled AND kind MATCHES "^(sources|linux_sources|tests|linux_tests)$" AND NOT file IN_LIST compiled)
          list(APPEND faults "${shown} is in ${kind} of ${folder}/sources.cmake, but no target here compiles it")
        endif()
        list(APPEND listed ${file})
      endforeach()
    endforeach()
    file(GLOB present ${source_root}/${folder}/*.cpp ${source_root}/${folder}/testing/*.cpp)
    foreach(file IN LISTS present)
      if(NOT file IN_LIST listed AND NOT file MATCHES "_fuzz\\.cpp$")
        cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${source_root} OUTPUT_VARIABLE shown)
        list(APPEND faults "${shown} is in no list of ${folder}/sources.cmake: name the builds that compile it there")
      endif()
    endforeach()
  endforeach()
  set(${out} ${faults} PARENT_SCOPE)
endfunction()

# Fails the configure on any fault of the source lists read so far; called
# once every target under `dir` is made. A file added to one of their folders
# makes the build configure again (the folders are globbed with
# CONFIGURE_DEPENDS), and so meet the check.
function(kv_check_source_lists dir)
  get_property(folders GLOBAL PROPERTY KV_SOURCE_LIST_FOLDERS)
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(GLOB present CONFIGURE_DEPENDS ${KV_SOURCE_LIST_ROOT}/${folder}/*.cpp ${KV_SOURCE_LIST_ROOT}/${folder}/testing/*.cpp)
  endforeach()
  set(compiled)
  if(KV_BUILD_TESTS)
    kv_compiled_sources(compiled ${dir})
  endif()
  kv_source_list_faults(faults ${KV_SOURCE_LIST_ROOT} "${folders}" "${compiled}")
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The source lists miss what the folders hold:\n  ${text}")
  endif()
endfunction()
