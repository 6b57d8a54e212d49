# The web user interface is built with npm (Vite) into the build directory;
# the embedded asset store is generated from whatever it produced.
set(KV_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(KV_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist CACHE PATH "Built web user interface to embed")
set(KV_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)

# The interface shows the version that npm keeps in ui/package.json; the
# build's version is the project's, and the two may not drift apart.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KV_UI_DIR}/package.json)
file(READ ${KV_UI_DIR}/package.json _ui_package)
string(JSON _ui_version GET "${_ui_package}" version)
if(NOT _ui_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package.json has version ${_ui_version} but the project ${PROJECT_VERSION} (CMakeLists.txt): "
                      "give both the same version")
endif()

if(KV_BUILD_UI)
  find_program(KV_NPM npm REQUIRED)
  set(_ui_globs)
  foreach(_dir client contracts shell screens assets public)
    list(APPEND _ui_globs ${KV_UI_DIR}/${_dir}/*)
  endforeach()
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${_ui_globs})
  file(GLOB _ui_top CONFIGURE_DEPENDS ${KV_UI_DIR}/*.ts ${KV_UI_DIR}/*.tsx ${KV_UI_DIR}/*.html ${KV_UI_DIR}/*.json)
  add_custom_command(
    OUTPUT ${KV_UI_STAMP}
    COMMAND ${KV_NPM} run --silent build -- --outDir ${KV_UI_DIST} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${KV_UI_STAMP}
    WORKING_DIRECTORY ${KV_UI_DIR}
    DEPENDS ${_ui_sources} ${_ui_top} ${KV_DEPLOYMENT_JSON}
    COMMENT "Building the web user interface"
    VERBATIM)
else()
  # A prebuilt interface given as KV_UI_DIST.
  add_custom_command(OUTPUT ${KV_UI_STAMP} COMMAND ${CMAKE_COMMAND} -E touch ${KV_UI_STAMP} VERBATIM)
endif()
add_custom_target(kestrelvane_web_ui DEPENDS ${KV_UI_STAMP})
