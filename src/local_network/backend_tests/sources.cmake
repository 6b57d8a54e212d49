# The network commands' tests over each desktop's own backend, by the builds
# that compile them (cmake/SourceLists.cmake).

# The network shell's outputs read into the state: the same on both.
kv_sources(tests
  netsh_state_reading_test.cpp
)
# Over NetworkManager, GTK, GIO and GNOME, and over the network shell run
# from a stand-in shell script.
kv_sources(linux_tests
  gio_wifi_settings_test.cpp
  gnome_wifi_settings_test.cpp
  gtk_copy_command_test.cpp
  netsh_network_state_test.cpp
  netsh_wifi_connect_test.cpp
  network_manager_test.cpp
)
# Over the Windows clipboard and shell, and the network shell run from a
# stand-in netsh.exe.
kv_sources(windows_tests
  shell_wifi_settings_test.cpp
  standin_netsh_test.cpp
  win32_copy_command_test.cpp
)
