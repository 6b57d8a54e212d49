# platform/linux's C++ files, by the builds that compile them
# (cmake/SourceLists.cmake).

# The Linux implementations, compiled into the platform's library.
kv_sources(linux_sources
  boot_clock.cpp
  command_bridge.cpp
  crash_reload.cpp
  download_destination.cpp
  gio_uri_launcher.cpp
  gnome_wifi_settings.cpp
  gtk_clipboard.cpp
  host_downloads.cpp
  host_window.cpp
  main_thread.cpp
  navigation_policy.cpp
  network_manager_service.cpp
  page_call.cpp
  page_channels.cpp
  scheme_server.cpp
  secret_service_credential_store.cpp
  system_network.cpp
  title_bar.cpp
  webkit_host.cpp
)
kv_sources(linux_tests FOR kestrelvane_download_destination_tests
  download_destination_test.cpp
)
# The boot clock, and the scripts the host puts in its top page.
kv_sources(linux_tests FOR kestrelvane_linux_platform_tests
  boot_clock_test.cpp
  command_bridge_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_allocator_policy_tests
  allocator_policy_test.cpp
)
# The Secret Service store's test and its support, which the credential
# commands' tests (app/) use too.
kv_sources(linux_tests FOR kestrelvane_secret_service_store_tests
  secret_service_credential_store_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_secret_service_test_support
  testing/secret_service_test_support.cpp
)
# The tests that need a display, and their entry.
kv_sources(linux_tests FOR kestrelvane_desktop_integration_tests
  engine_caches_test.cpp
  gio_uri_launcher_test.cpp
  gnome_wifi_settings_test.cpp
  gtk_clipboard_test.cpp
  page_call_test.cpp
  title_bar_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_desktop_test_main
  testing/desktop_test_main.cpp
)
