# lib's C++ files, by the builds that compile them (cmake/SourceLists.cmake).

# The command dispatcher, secure memory and the text rules stand on the C++
# library, Boost's headers and nlohmann-json alone.
kv_sources(sources
  command_dispatcher.cpp
  secure_memory.cpp
  text_rules.cpp
)
# What only a host uses, which the Windows build does not have yet: the
# envelope reader, the task runtime, the asset store (Brotli), the page's
# origin, the coding of bytes for the page (OpenSSL) and the first asks about
# a request's key. The package sources hold no MinGW builds of OpenSSL or
# Brotli.
kv_sources(linux_sources
  asset_store.cpp
  base64.cpp
  command_envelope.cpp
  first_noted.cpp
  message_block.cpp
  page_answer.cpp
  page_bytes.cpp
  page_json.cpp
  page_origin.cpp
  parked_bytes_fetch.cpp
  parked_bytes_store.cpp
  task_runtime.cpp
)
kv_sources(linux_tests FOR kestrelvane_lib_tests
  base64_test.cpp
  command_dispatcher_test.cpp
  command_envelope_test.cpp
  first_noted_test.cpp
  message_block_test.cpp
  page_answer_test.cpp
  page_json_test.cpp
  page_origin_test.cpp
  parked_bytes_fetch_test.cpp
  parked_bytes_store_test.cpp
  text_rules_test.cpp
)
kv_sources(linux_tests FOR kestrelvane_asset_store_tests
  asset_store_test.cpp
)
