# platform's C++ files, by the builds that compile them
# (cmake/SourceLists.cmake). Its subfolders, linux/ and windows/, have their
# own.

kv_sources(sources
  window_messages.cpp
)
kv_sources(tests FOR kestrelvane_platform_tests
  window_messages_test.cpp
)
# The in-memory credential store that tests use in place of the system's.
kv_sources(tests FOR kestrelvane_platform_testing
  testing/memory_credential_store.cpp
)
