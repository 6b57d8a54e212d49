# The certificate authority that the controller transport trusts and the pass
# phrase of the controller's Wi-Fi access point are build settings. A build
# that is given neither generates development values under the build
# directory; the development authority's private key stays there (the
# simulated controller issues its certificates with it) and never enters the
# program or the repository.
set(KV_DEV_SECRETS_DIR ${CMAKE_BINARY_DIR}/dev-secrets)

if(KV_CONTROLLER_CA_PEM STREQUAL "")
  set(_ca_key ${KV_DEV_SECRETS_DIR}/ca.key)
  set(_ca_pem ${KV_DEV_SECRETS_DIR}/ca.pem)
  if(NOT EXISTS ${_ca_pem} OR NOT EXISTS ${_ca_key})
    find_program(KV_OPENSSL openssl REQUIRED)
    file(MAKE_DIRECTORY ${KV_DEV_SECRETS_DIR})
    execute_process(
      COMMAND ${KV_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
              -keyout ${_ca_key} -out ${_ca_pem} -days 3650 -sha256
              -subj "/O=KestrelVane Development/CN=KestrelVane Development Controller CA"
              -addext "basicConstraints=critical,CA:TRUE"
              -addext "keyUsage=critical,keyCertSign,cRLSign"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not generate the development certificate authority")
    endif()
    file(CHMOD ${_ca_key} PERMISSIONS OWNER_READ OWNER_WRITE)
    message(STATUS "Generated a development controller CA under ${KV_DEV_SECRETS_DIR}")
  endif()
  set(KV_CONTROLLER_CA_PEM_EFFECTIVE ${_ca_pem})
else()
  set(KV_CONTROLLER_CA_PEM_EFFECTIVE ${KV_CONTROLLER_CA_PEM})
endif()
file(READ ${KV_CONTROLLER_CA_PEM_EFFECTIVE} KV_CONTROLLER_CA_PEM_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KV_CONTROLLER_CA_PEM_EFFECTIVE})

if(KV_CONTROLLER_WIFI_PASSPHRASE STREQUAL "")
  set(_pass_file ${KV_DEV_SECRETS_DIR}/wifi-passphrase.txt)
  if(NOT EXISTS ${_pass_file})
    file(MAKE_DIRECTORY ${KV_DEV_SECRETS_DIR})
    string(RANDOM LENGTH 43 ALPHABET "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789" _pass)
    file(WRITE ${_pass_file} "${_pass}")
    file(CHMOD ${_pass_file} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  file(READ ${_pass_file} KV_CONTROLLER_WIFI_PASSPHRASE_EFFECTIVE)
  string(STRIP "${KV_CONTROLLER_WIFI_PASSPHRASE_EFFECTIVE}" KV_CONTROLLER_WIFI_PASSPHRASE_EFFECTIVE)
else()
  set(KV_CONTROLLER_WIFI_PASSPHRASE_EFFECTIVE "${KV_CONTROLLER_WIFI_PASSPHRASE}")
endif()

string(LENGTH "${KV_CONTROLLER_WIFI_PASSPHRASE_EFFECTIVE}" _pass_len)
if(_pass_len LESS 8 OR _pass_len GREATER 63)
  message(FATAL_ERROR "KV_CONTROLLER_WIFI_PASSPHRASE must be 8 to 63 characters")
endif()
if(KV_CONTROLLER_WIFI_PASSPHRASE_EFFECTIVE MATCHES "[\"\\\\]|\\)kv_secret")
  message(FATAL_ERROR "KV_CONTROLLER_WIFI_PASSPHRASE holds a character the build cannot embed")
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_secrets.hpp.in ${KV_GENERATED_DIR}/build_secrets.hpp @ONLY)
