# The network commands' tests over each desktop's own backend, by the builds
# that compile them (cmake/SourceLists.cmake).

# The network shell's outputs read into the state: the same on both.
kv_sources(tests FOR kestrelvane_netsh_network_command_tests
  netsh_state_reading_test.cpp
)
# Over the network shell run from a stand-in shell script, and over
# NetworkManager, GTK, GIO and GNOME.
kv_sources(linux_tests FOR kestrelvane_netsh_network_command_tests
  netsh_network_state_test.cpp
  netsh_wifi_connect_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_network_manager_tests
  network_manager_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_desktop_network_command_tests
  gio_wifi_settings_test.cpp
  gtk_copy_command_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_gnome_wifi_settings_command_tests
  gnome_wifi_settings_test.cpp
)
# Over the Windows clipboard and shell, and the network shell run from a
# stand-in netsh.exe.
kv_sources(windows_tests
  shell_wifi_settings_test.cpp
  standin_netsh_test.cpp
  win32_copy_command_test.cpp
)
