# The Windows platform layer: cross-built with MinGW-w64 into build/windows by
# its own CMake project (cmake/windows), then tested under Wine as part of the
# normal test run. A missing cross compiler fails the configure and a missing
# or broken Wine fails the tests: neither is ever skipped.
option(KV_BUILD_WINDOWS "Cross-build the Windows platform layer and test it under Wine" ON)

if(KV_BUILD_WINDOWS AND KV_BUILD_TESTS)
  find_program(KV_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  if(NOT KV_MINGW_CXX)
    message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix not found: run scripts/setup (or configure with -DKV_BUILD_WINDOWS=OFF)")
  endif()

  include(ExternalProject)
  set(_windows_build ${CMAKE_BINARY_DIR}/windows)
  set(_windows_tests ${_windows_build}/kestrelvane_windows_tests.exe)
  ExternalProject_Add(kestrelvane_windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/windows
    BINARY_DIR ${_windows_build}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DKV_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DKV_GENERATED_DIR=${KV_GENERATED_DIR}
      -DKV_VERSION=${PROJECT_VERSION}
    # The inner build decides itself what is out of date.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${_windows_tests} ${_windows_build}/kv_standin.exe
    USES_TERMINAL_BUILD ON)

  # One Wine prefix and display for the whole run, made by the first test
  # and taken down by the last.
  set(_session ${PROJECT_SOURCE_DIR}/tests/support/wine-session)
  set(_state ${CMAKE_BINARY_DIR}/wine)
  add_test(NAME windows_wine_session_start COMMAND ${_session} start ${_state})
  set_tests_properties(windows_wine_session_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME windows_wine_session_stop COMMAND ${_session} stop ${_state})
  set_tests_properties(windows_wine_session_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

  # One test per piece of the platform layer, each running the tests its
  # filter selects. A filter that selects nothing (say, after a rename) must
  # not pass as a run of zero tests: gtest's closing line then counts none.
  function(kv_add_windows_test name filter)
    add_test(NAME ${name}
      COMMAND ${_session} run ${_state} ${_windows_tests} --gtest_filter=${filter} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
      FAIL_REGULAR_EXPRESSION "\\] 0 tests from 0 test suites ran")
  endfunction()
  set(_pieces
    main_window "MainWindowSubclass.*:WindowMessages.*:KeepMainWindowMaximized.*:SetupMainWindow.*"
    credential_manager "Backends/CredentialCommands.*:CredentialCommandsThreading.*:CredentialCommandsOnWindows.*:CredentialManagerStore.*"
    process_runner "WindowsProcess.*:WindowsCommandLine.*:WindowsPrivateFile.*"
    network_shell "NetshReaders.*:NetshTextRules.*:WlanProfile.*"
    network_commands "StandInNetsh.*:NetshStateReading.*"
    clipboard "Win32Clipboard.*:Win32CopyCommand.*"
    wifi_settings "ShellWifiSettingsCommand.*"
    resources "WindowsResources.*")
  set(_filters)
  while(_pieces)
    list(POP_FRONT _pieces _name _filter)
    kv_add_windows_test(windows_${_name} ${_filter})
    list(APPEND _filters ${_filter})
  endwhile()
  # Together the filters select every test of the program: a test added to
  # the program is run by some piece, not built and then left out.
  set(_cover ${PROJECT_SOURCE_DIR}/tests/support/windows-filters-cover)
  add_test(NAME windows_filters_cover_every_test COMMAND ${_cover} ${_state} ${_windows_tests} ${_filters})
  set_tests_properties(windows_filters_cover_every_test PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  # That check itself: with the first piece's filter left out, it names what
  # is then selected by none.
  list(SUBLIST _filters 1 -1 _all_but_first)
  add_test(NAME windows_filters_gap_is_named COMMAND ${_cover} ${_state} ${_windows_tests} ${_all_but_first})
  set_tests_properties(windows_filters_gap_is_named PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
    PASS_REGULAR_EXPRESSION "no windows_\\* filter selects:\n[^\n]+")
  # The rule above itself: a filter that names no test fails, while the same
  # run counted as a plain gtest run would pass.
  kv_add_windows_test(windows_empty_selection_fails "NoSuchPieceOfTheWindowsLayer.*")
  set_tests_properties(windows_empty_selection_fails PROPERTIES
    WILL_FAIL TRUE PASS_REGULAR_EXPRESSION "test suites ran")
endif()
