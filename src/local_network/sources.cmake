# local_network's C++ files, by the builds that compile them
# (cmake/SourceLists.cmake). Its backend tests, in backend_tests/, have their
# own.

kv_sources(sources
  network_commands.cpp
  network_state.cpp
  pass_phrase.cpp
  wifi_connect.cpp
)
kv_sources(linux_tests FOR kestrelvane_local_network_tests
  network_state_test.cpp
  pass_phrase_test.cpp
)
