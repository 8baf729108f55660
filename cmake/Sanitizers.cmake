# Instrumented builds.
#   -DQUILLON_SANITIZE=address,undefined   (or thread) instruments every target.
#   -DQUILLON_BUILD_FUZZ=ON                 adds libFuzzer's coverage hooks (clang only).
set(QUILLON_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # asio 1.22 looks for <experimental/coroutine> under clang; libstdc++ 12 has <coroutine>.
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
endif()

if(QUILLON_SANITIZE)
  # A finding ends the program, so a test that triggers one fails.
  add_compile_options(-fsanitize=${QUILLON_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QUILLON_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND QUILLON_SANITIZE MATCHES "undefined")
    # clang 14 fails to emit the function-type check in coroutine frames.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

if(QUILLON_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
