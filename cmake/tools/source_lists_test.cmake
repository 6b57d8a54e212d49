# The source lists' check (cmake/SourceLists.cmake) on a tree of its own:
# it names each file that is in no list, in two, listed but missing, or
# listed for Linux yet compiled by no target, and leaves fuzzers alone.
#   cmake -P cmake/tools/source_lists_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../SourceLists.cmake)

string(RANDOM LENGTH 8 _name)
set(_temp /tmp)
if(DEFINED ENV{TMPDIR})
  set(_temp $ENV{TMPDIR})
endif()
set(KV_SOURCE_LIST_ROOT ${_temp}/kv-source-lists-${_name})
set(_lib ${KV_SOURCE_LIST_ROOT}/lib)
file(MAKE_DIRECTORY ${_lib}/testing)
foreach(_file listed.cpp windows.cpp unlisted.cpp twice.cpp listed_test.cpp uncompiled_test.cpp listed_fuzz.cpp
              testing/helper.cpp testing/unlisted_helper.cpp)
  file(WRITE ${_lib}/${_file} "")
endforeach()
file(WRITE ${_lib}/sources.cmake [[
kv_sources(sources listed.cpp twice.cpp)
kv_sources(windows_sources windows.cpp twice.cpp)
kv_sources(linux_tests listed_test.cpp uncompiled_test.cpp gone_test.cpp testing/helper.cpp)
]])
include(${_lib}/sources.cmake)

set(_compiled ${_lib}/listed.cpp ${_lib}/twice.cpp ${_lib}/listed_test.cpp ${_lib}/testing/helper.cpp)
kv_source_list_faults(_faults ${KV_SOURCE_LIST_ROOT} lib "${_compiled}")
file(REMOVE_RECURSE ${KV_SOURCE_LIST_ROOT})

set(_expected
  "lib/twice.cpp is in more than one list of lib/sources.cmake"
  "lib/uncompiled_test.cpp is in linux_tests of lib/sources.cmake, but no target here compiles it"
  "lib/gone_test.cpp is in linux_tests of lib/sources.cmake, but there is no such file"
  "lib/testing/unlisted_helper.cpp is in no list of lib/sources.cmake: name the builds that compile it there"
  "lib/unlisted.cpp is in no list of lib/sources.cmake: name the builds that compile it there")
list(SORT _faults)
list(SORT _expected)
if(NOT _faults STREQUAL _expected)
  list(JOIN _faults "\n  " _found)
  list(JOIN _expected "\n  " _wanted)
  message(FATAL_ERROR "The check found:\n  ${_found}\nwhere it should find:\n  ${_wanted}")
endif()
message(STATUS "The check names every fault of the planted lists")
