# The embedded asset store: kv_asset_store_generator compresses a built web
# user interface into a static library whose generated source defines
# kestrelvane::embedded_asset_table() (see src/lib/asset_store.hpp).

# A build tool: runs on the build machine while building, and is no part of
# the program. It shares the store's layout and hash (src/lib/asset_store.hpp)
# and the text rules with the program.
add_executable(kv_asset_store_generator ${CMAKE_CURRENT_LIST_DIR}/tools/asset_store_generator.cpp
                                        ${PROJECT_SOURCE_DIR}/src/lib/text_rules.cpp)
target_include_directories(kv_asset_store_generator PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(kv_asset_store_generator PRIVATE -Wall -Wextra)
target_link_libraries(kv_asset_store_generator PRIVATE PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads)

# kv_add_embedded_assets(<target> <input folder> [DEPENDS <files or targets>...])
#
# Makes the static library <target> holding every file under <input folder>.
# The generator writes a depfile naming each file and folder it read, so
# adding, changing or removing a file regenerates the store.
function(kv_add_embedded_assets target input_dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(source ${out_dir}/${target}.cpp)
  set(blob ${out_dir}/${target}.bin)
  set(depfile ${out_dir}/${target}.d)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${source} ${blob}
    COMMAND kv_asset_store_generator ${input_dir} ${source} ${blob} --symbol ${target}_blob --depfile ${depfile}
    DEPENDS kv_asset_store_generator ${arg_DEPENDS}
    DEPFILE ${depfile}
    COMMENT "Compressing the embedded assets of ${target}"
    VERBATIM)
  # The object embeds the .bin through .incbin, which the compiler's own
  # dependency scan does not see.
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${blob})
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

if(KV_BUILD_TESTS)
  # The generator refuses a folder that is no built web user interface.
  set(_refused ${CMAKE_CURRENT_LIST_DIR}/tools/testdata)
  foreach(_case no_index two_scripts missing)
    add_test(NAME AssetStoreGenerator.refuses_${_case}
      COMMAND kv_asset_store_generator ${_refused}/asset_store_${_case}
              ${CMAKE_CURRENT_BINARY_DIR}/refused_${_case}.cpp ${CMAKE_CURRENT_BINARY_DIR}/refused_${_case}.bin)
  endforeach()
  set_tests_properties(AssetStoreGenerator.refuses_no_index PROPERTIES
    PASS_REGULAR_EXPRESSION "error: .*asset_store_no_index has no index.html")
  set_tests_properties(AssetStoreGenerator.refuses_two_scripts PROPERTIES
    PASS_REGULAR_EXPRESSION "error: .*must hold exactly one script /assets/index-<hash>.js, found 2: /assets/index-Aa11Bb22.js /assets/index-Cc33Dd44.js")
  set_tests_properties(AssetStoreGenerator.refuses_missing PROPERTIES
    PASS_REGULAR_EXPRESSION "error: the web user interface folder .*asset_store_missing does not exist")
endif()

# The product's store, from the built web user interface.
if(NOT KV_BUILD_UI AND NOT EXISTS ${KV_UI_DIST}/index.html)
  message(WARNING "KV_UI_DIST (${KV_UI_DIST}) holds no built web user interface; "
                  "building the program will fail until it does")
endif()
kv_add_embedded_assets(kestrelvane_embedded_assets ${KV_UI_DIST} DEPENDS kestrelvane_web_ui ${KV_UI_STAMP})
