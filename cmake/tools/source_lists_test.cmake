# The source lists' check (cmake/SourceLists.cmake) on a tree of its own:
# it names each file that is in no list, in two, listed but missing, or
# listed for Linux yet compiled by no target, and leaves fuzzers alone; the
# lists of one kind add up, each test file names the target that builds it,
# and a target they name nowhere is refused.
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
              shared_test.cpp twice_test.cpp testing/helper.cpp testing/unlisted_helper.cpp)
  file(WRITE ${_lib}/${_file} "")
endforeach()
file(WRITE ${_lib}/sources.cmake [[
kv_sources(sources listed.cpp twice.cpp)
kv_sources(windows_sources windows.cpp twice.cpp)
kv_sources(linux_tests FOR lib_tests listed_test.cpp uncompiled_test.cpp gone_test.cpp twice_test.cpp)
kv_sources(linux_tests FOR lib_test_support testing/helper.cpp)
kv_sources(tests FOR lib_tests shared_test.cpp)
kv_sources(tests FOR lib_other_tests twice_test.cpp)
]])
include(${_lib}/sources.cmake)

set(_failures)
function(_expect what found wanted)
  if(NOT found STREQUAL wanted)
    list(JOIN found "\n  " found)
    list(JOIN wanted "\n  " wanted)
    set(_failures ${_failures} "${what}:\n  ${found}\nwhere it should be:\n  ${wanted}" PARENT_SCOPE)
  endif()
endfunction()

set(_compiled ${_lib}/listed.cpp ${_lib}/twice.cpp ${_lib}/listed_test.cpp ${_lib}/twice_test.cpp
              ${_lib}/shared_test.cpp ${_lib}/testing/helper.cpp)
kv_source_list_faults(_faults ${KV_SOURCE_LIST_ROOT} lib "${_compiled}")
set(_expected
  "lib/twice.cpp is in more than one list of lib/sources.cmake"
  "lib/twice_test.cpp is in more than one list of lib/sources.cmake"
  "lib/uncompiled_test.cpp is in linux_tests of lib/sources.cmake, but no target here compiles it"
  "lib/gone_test.cpp is in linux_tests of lib/sources.cmake, but there is no such file"
  "lib/testing/unlisted_helper.cpp is in no list of lib/sources.cmake: name the builds that compile it there"
  "lib/unlisted.cpp is in no list of lib/sources.cmake: name the builds that compile it there")
list(SORT _faults)
list(SORT _expected)
_expect("The check found" "${_faults}" "${_expected}")

# Two lists of one kind add up, for the folder's build as for the check's.
set(_linux_tests listed_test.cpp uncompiled_test.cpp gone_test.cpp twice_test.cpp testing/helper.cpp)
list(TRANSFORM _linux_tests PREPEND ${_lib}/)
_expect("kv/lib/linux_tests" "${kv/lib/linux_tests}" "${_linux_tests}")
get_property(_property GLOBAL PROPERTY kv/lib/linux_tests)
_expect("The check's linux_tests of lib" "${_property}" "${_linux_tests}")
# A target's files, whatever their kinds.
kv_sources_for(_files lib_tests)
set(_lib_tests listed_test.cpp uncompiled_test.cpp gone_test.cpp twice_test.cpp shared_test.cpp)
list(TRANSFORM _lib_tests PREPEND ${_lib}/)
_expect("The files FOR lib_tests" "${_files}" "${_lib_tests}")

# What the lists refuse, each in a configure of its own.
foreach(_refused
    "kv_sources(linux_tests listed_test.cpp)|linux_tests name the target that builds them"
    "kv_sources(windows_tests FOR lib_tests windows.cpp)|only tests and linux_tests are built FOR a target"
    "kv_sources(sources FOR lib_tests listed.cpp)|only tests and linux_tests are built FOR a target"
    "kv_sources(lib_tests listed.cpp)|lib_tests is no kind of source list"
    "kv_sources_for(_files nothing_tests)|No sources.cmake lists files FOR nothing_tests")
  string(REPLACE "|" ";" _refused "${_refused}")
  list(GET _refused 0 _call)
  list(GET _refused 1 _message)
  file(WRITE ${_lib}/refused.cmake
    "cmake_minimum_required(VERSION 3.25)\ninclude(${CMAKE_CURRENT_LIST_DIR}/../SourceLists.cmake)\nset(KV_SOURCE_LIST_ROOT ${KV_SOURCE_LIST_ROOT})\n${_call}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${_lib}/refused.cmake RESULT_VARIABLE _result ERROR_VARIABLE _error)
  # CMake wraps the lines of its messages.
  string(REGEX REPLACE "[ \n]+" " " _said "${_error}")
  string(FIND "${_said}" "${_message}" _at)
  if(_result EQUAL 0 OR _at EQUAL -1)
    list(APPEND _failures "${_call} should fail saying \"${_message}\"; it exited ${_result} saying:\n${_error}")
  endif()
endforeach()

file(REMOVE_RECURSE ${KV_SOURCE_LIST_ROOT})
if(_failures)
  list(JOIN _failures "\n" _text)
  message(FATAL_ERROR "${_text}")
endif()
message(STATUS "The check names every fault of the planted lists, and the lists refuse what they should")
