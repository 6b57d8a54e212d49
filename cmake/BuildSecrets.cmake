# The certificate authority that the controller transport trusts and the pass
# phrase of the controller's Wi-Fi access point are build settings. Both name
# files, so that no secret ever sits in CMakeCache.txt. A build that is given
# neither generates development values under the build directory; the
# development authority's private key stays there (the simulated controller
# issues its certificates with it) and never enters the program or the
# repository.
#
# Needs KV_GENERATED_DIR; sets KV_DEV_SECRETS_DIR, KV_SECRETS_GENERATED_DIR
# (the include directory of the generated build_secrets.hpp) and
# KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE.
set(KV_CONTROLLER_CA_PEM "" CACHE FILEPATH "PEM file of the controller certificate authority to trust")
set(KV_CONTROLLER_WIFI_PASSPHRASE_FILE "" CACHE FILEPATH
    "File holding the pass phrase of the controller's Wi-Fi access point")

# The pass phrase itself was once a setting; given that way it would be kept
# in the cache in clear. Drop it from the cache (an empty one left by an
# older configuration too) and refuse a value.
set(_kv_old_pass_phrase "${KV_CONTROLLER_WIFI_PASSPHRASE}")
unset(KV_CONTROLLER_WIFI_PASSPHRASE CACHE)
unset(KV_CONTROLLER_WIFI_PASSPHRASE)
if(NOT _kv_old_pass_phrase STREQUAL "")
  unset(_kv_old_pass_phrase)
  message(FATAL_ERROR "KV_CONTROLLER_WIFI_PASSPHRASE is not read (it would be kept in CMakeCache.txt in clear): "
                      "put the pass phrase into a file readable only by you and name that file with "
                      "KV_CONTROLLER_WIFI_PASSPHRASE_FILE")
endif()
unset(_kv_old_pass_phrase)

# Secrets are generated into, and embedded from, folders only the owner can
# enter: a file there is never readable by others, not even for the moment
# between its creation and a change of its permissions.
function(kv_private_directory dir)
  file(MAKE_DIRECTORY ${dir})
  file(CHMOD ${dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

set(KV_DEV_SECRETS_DIR ${CMAKE_BINARY_DIR}/dev-secrets)

if(KV_CONTROLLER_CA_PEM STREQUAL "")
  set(_ca_key ${KV_DEV_SECRETS_DIR}/ca.key)
  set(_ca_pem ${KV_DEV_SECRETS_DIR}/ca.pem)
  kv_private_directory(${KV_DEV_SECRETS_DIR})
  if(NOT EXISTS ${_ca_pem} OR NOT EXISTS ${_ca_key})
    find_program(KV_OPENSSL openssl REQUIRED)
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

if(KV_CONTROLLER_WIFI_PASSPHRASE_FILE STREQUAL "")
  set(KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE ${KV_DEV_SECRETS_DIR}/wifi-passphrase.txt)
  kv_private_directory(${KV_DEV_SECRETS_DIR})
  if(NOT EXISTS ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE})
    string(RANDOM LENGTH 43 ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_" _pass)
    file(WRITE ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE} "${_pass}")
    file(CHMOD ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE} PERMISSIONS OWNER_READ OWNER_WRITE)
    unset(_pass)
  endif()
else()
  set(KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE})
  if(NOT EXISTS ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE})
    message(FATAL_ERROR "KV_CONTROLLER_WIFI_PASSPHRASE_FILE names no file: ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE}")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE})
# A normal variable only: it never reaches the cache.
file(READ ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE} _kv_pass_phrase)
string(STRIP "${_kv_pass_phrase}" _kv_pass_phrase)

# The form the program is built for: 43 characters, each a letter, a digit,
# "-" or "_". The text of the refusal never shows the phrase.
string(LENGTH "${_kv_pass_phrase}" _pass_len)
if(NOT _pass_len EQUAL 43 OR NOT _kv_pass_phrase MATCHES "^[A-Za-z0-9_-]+$")
  unset(_kv_pass_phrase)
  message(FATAL_ERROR "the Wi-Fi pass phrase in ${KV_CONTROLLER_WIFI_PASSPHRASE_FILE_EFFECTIVE} must be exactly 43 "
                      "characters, each an ASCII letter, a digit, \"-\" or \"_\" (white space around it is ignored); "
                      "the file holds ${_pass_len} characters after trimming")
endif()

# The program never holds the phrase whole: the header gives a 32-character
# piece, kept among the program's constant data, and an 11-character tail,
# which the one routine that needs the phrase joins to it at run time. Both
# are written as lists of characters, so that even the header never shows the
# phrase as one run of text.
string(SUBSTRING "${_kv_pass_phrase}" 0 32 _kv_piece)
string(SUBSTRING "${_kv_pass_phrase}" 32 11 _kv_tail)
string(REGEX REPLACE "(.)" "'\\1', " KV_CONTROLLER_WIFI_PASS_PHRASE_PIECE_CHARS "${_kv_piece}")
string(REGEX REPLACE "(.)" "'\\1', " KV_CONTROLLER_WIFI_PASS_PHRASE_TAIL_CHARS "${_kv_tail}")
unset(_kv_piece)
unset(_kv_tail)
# The matches above keep parts of the phrase in these.
unset(CMAKE_MATCH_0)
unset(CMAKE_MATCH_1)

# An earlier layout kept the generated header world-readable beside the
# other generated files.
file(REMOVE ${KV_GENERATED_DIR}/build_secrets.hpp)
set(KV_SECRETS_GENERATED_DIR ${KV_GENERATED_DIR}/secrets)
kv_private_directory(${KV_SECRETS_GENERATED_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_secrets.hpp.in ${KV_SECRETS_GENERATED_DIR}/build_secrets.hpp @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
unset(KV_CONTROLLER_WIFI_PASS_PHRASE_PIECE_CHARS)
unset(KV_CONTROLLER_WIFI_PASS_PHRASE_TAIL_CHARS)
unset(_kv_pass_phrase)
