# Deployment values shared with the web user interface build: both read
# config/deployment.json, so the two cannot drift apart.
set(KV_DEPLOYMENT_JSON ${PROJECT_SOURCE_DIR}/config/deployment.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KV_DEPLOYMENT_JSON})
file(READ ${KV_DEPLOYMENT_JSON} _kv_deployment)

function(kv_deployment_value out key)
  string(JSON _value ERROR_VARIABLE _error GET "${_kv_deployment}" ${key})
  if(_error OR _value STREQUAL "NOTFOUND" OR _value STREQUAL "null")
    set(_value "")
  endif()
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()

kv_deployment_value(KV_APPLICATION_IDENTIFIER applicationIdentifier)
kv_deployment_value(KV_CONTROLLER_MDNS_HOST controllerMdnsHost)
kv_deployment_value(KV_INTERNET_ORIGIN internetOrigin)
kv_deployment_value(KV_MAINTENANCE_ORIGIN maintenanceOrigin)
kv_deployment_value(KV_TAILNET_DOMAIN tailnetDomain)

if(KV_APPLICATION_IDENTIFIER STREQUAL "" OR KV_CONTROLLER_MDNS_HOST STREQUAL "" OR KV_TAILNET_DOMAIN STREQUAL "")
  message(FATAL_ERROR "config/deployment.json must name applicationIdentifier, controllerMdnsHost and tailnetDomain")
endif()
if(NOT KV_CONTROLLER_MDNS_HOST MATCHES "\\.local$")
  message(FATAL_ERROR "controllerMdnsHost must be a name under .local")
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/deployment_config.hpp.in ${KV_GENERATED_DIR}/deployment_config.hpp @ONLY)
