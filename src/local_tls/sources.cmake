# local_tls's C++ files, by the builds that compile them
# (cmake/SourceLists.cmake).

# The transport needs OpenSSL and Boost's compiled URL library, which the
# package sources hold no MinGW builds of: Linux alone.
kv_sources(linux_sources
  commands.cpp
  events.cpp
  https_request.cpp
  https_stream.cpp
  page_window.cpp
  records.cpp
  running_requests.cpp
  tls.cpp
  transport_error.cpp
  transport_state.cpp
  url_policy.cpp
  websocket.cpp
  whatwg_url.cpp
)
# A test certificate authority and the servers the tests talk to.
kv_sources(linux_tests FOR kestrelvane_local_tls_test_support
  testing/test_pki.cpp
  testing/test_support.cpp
)
kv_sources(linux_tests FOR kestrelvane_local_tls_tests
  commands_test.cpp
  events_test.cpp
  https_request_test.cpp
  https_stream_test.cpp
  records_test.cpp
  running_requests_test.cpp
  tls_test.cpp
  transport_state_test.cpp
  url_policy_test.cpp
  websocket_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_local_tls_given_up_tests
  given_up_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_local_tls_url_differential_test
  url_differential_test.cpp
)
