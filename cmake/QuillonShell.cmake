# quillon_add_embed(NAME FRONTEND_DIR dir [ENDPOINT url] [PUBKEY key] [IDENTIFIER id]
#                   [SETTINGS_FROM_ENVIRONMENT])
# A library holding what is compiled into one build of the shell: the web UI
# (brotli-compressed, see framework/tools/embed_assets.cpp) and the build settings.
# SETTINGS_FROM_ENVIRONMENT makes a test build: it takes the update endpoint and
# the update checks' delays from its environment (src/config.hpp); without it
# the build reads no such variable.
function(quillon_add_embed NAME)
  cmake_parse_arguments(ARG "SETTINGS_FROM_ENVIRONMENT" "FRONTEND_DIR;ENDPOINT;PUBKEY;IDENTIFIER" "" ${ARGN})
  if(NOT DEFINED ARG_ENDPOINT)
    set(ARG_ENDPOINT "${QUILLON_UPDATE_ENDPOINT}")
  endif()
  if(NOT DEFINED ARG_PUBKEY)
    set(ARG_PUBKEY "${QUILLON_UPDATER_PUBKEY}")
  endif()
  if(NOT DEFINED ARG_IDENTIFIER)
    set(ARG_IDENTIFIER "${QUILLON_IDENTIFIER}")
  endif()
  file(GLOB_RECURSE asset_files CONFIGURE_DEPENDS "${ARG_FRONTEND_DIR}/*")
  set(assets_cpp "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_assets.cpp")
  add_custom_command(OUTPUT "${assets_cpp}"
    COMMAND quillon_embed_assets "${ARG_FRONTEND_DIR}" "${assets_cpp}"
    DEPENDS quillon_embed_assets ${asset_files}
    COMMENT "Embedding ${ARG_FRONTEND_DIR}")
  set(QUILLON_SETTING_ENDPOINT "${ARG_ENDPOINT}")
  set(QUILLON_SETTING_PUBKEY "${ARG_PUBKEY}")
  set(QUILLON_SETTING_IDENTIFIER "${ARG_IDENTIFIER}")
  set(QUILLON_SETTINGS_FROM_ENVIRONMENT ${ARG_SETTINGS_FROM_ENVIRONMENT})
  set(settings_cpp "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_settings.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/settings.cpp.in" "${settings_cpp}" @ONLY)
  add_library(${NAME} STATIC "${assets_cpp}" "${settings_cpp}")
  target_include_directories(${NAME} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${NAME} PUBLIC quillon_framework)
endfunction()

# quillon_add_shell(EXE EMBED): the shell executable built with one embed library.
function(quillon_add_shell EXE EMBED)
  add_executable(${EXE} "${PROJECT_SOURCE_DIR}/src/main.cpp")
  target_link_libraries(${EXE} PRIVATE quillon_app ${EMBED} quillon_framework_gtk)
endfunction()
