# platform's C++ files, by the builds that compile them
# (cmake/SourceLists.cmake). Its subfolders, linux/ and windows/, have their
# own.

kv_sources(sources
  window_messages.cpp
)
kv_sources(tests
  window_messages_test.cpp
  testing/memory_credential_store.cpp
)
