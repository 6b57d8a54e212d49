# app's C++ files, by the builds that compile them (cmake/SourceLists.cmake).

kv_sources(sources
  credential_commands.cpp
  main_window.cpp
  startup_claim.cpp
)
# The host's composition, its built-in configuration and its clock of the
# page's requests: the Windows build has no host yet.
kv_sources(linux_sources
  built_in_config.cpp
  request_clock.cpp
  run.cpp
)
kv_sources(tests FOR kestrelvane_app_tests
  main_window_test.cpp
)
kv_sources(tests FOR kestrelvane_credential_tests
  credential_commands_test.cpp
)
# The host's tests, and the startup claim's, which the Windows test program
# does not run yet.
kv_sources(linux_tests FOR kestrelvane_app_tests
  built_in_config_test.cpp
  request_clock_test.cpp
  startup_claim_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_secret_wipe_tests
  secret_wipe_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_run_tests
  run_test.cpp
)
