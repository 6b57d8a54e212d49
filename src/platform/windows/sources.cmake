# platform/windows's C++ files, by the builds that compile them
# (cmake/SourceLists.cmake).

# Pure text work and the network shell's service over the platform's process
# runner and private file: built on Linux too, for their tests there.
kv_sources(sources
  command_line.cpp
  netsh.cpp
  netsh_readers.cpp
  netsh_text_rules.cpp
  wlan_profile.cpp
  netsh_network_service.cpp
)
# What calls Win32.
kv_sources(windows_sources
  credential_manager_store.cpp
  main_window_subclass.cpp
  private_file.cpp
  process.cpp
  shell_uri_launcher.cpp
  system_network.cpp
  wide_text.cpp
  win32_clipboard.cpp
)
kv_sources(tests FOR kestrelvane_platform_windows_tests
  command_line_test.cpp
  netsh_readers_test.cpp
  netsh_text_rules_test.cpp
  wlan_profile_test.cpp
)
# The network shell's runs against a stand-in shell script.
kv_sources(linux_tests FOR kestrelvane_platform_windows_tests
  netsh_test.cpp
)
# The POSIX process runner and private file that stand in for Windows' own
# on Linux, and their tests.
kv_sources(linux_tests FOR kestrelvane_posix_system_for_windows_tests
  testing/posix_private_file.cpp
  testing/posix_process.cpp
)
kv_sources(linux_tests FOR kestrelvane_posix_system_tests
  testing/posix_private_file_test.cpp
  testing/posix_process_test.cpp
)
kv_sources(windows_tests
  credential_manager_store_test.cpp
  main_window_subclass_test.cpp
  private_file_test.cpp
  process_test.cpp
  resources_test.cpp
  win32_clipboard_test.cpp
  testing/credential_manager_test_support.cpp
)
# The stand-in for netsh.exe and for the handler of a URI scheme.
kv_sources(windows_programs
  testing/standin.cpp
)
