# Compiler settings shared by the library, its tests, benchmarks and examples.
add_library(tarnwick_warnings INTERFACE)
target_compile_options(tarnwick_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TARNWICK_WERROR}>:-Werror>)

# Threads may be cancelled asynchronously: unwinding must work from any instruction.
add_compile_options(-fasynchronous-unwind-tables)

if(TARNWICK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNWICK_BUILD_FUZZ needs clang (CXX=clang++-14)")
  endif()
  # The library is instrumented for coverage; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(NOT TARNWICK_SANITIZE)
    set(TARNWICK_SANITIZE "address;undefined")
  endif()
endif()

if(TARNWICK_SANITIZE)
  string(REPLACE ";" "," _san "${TARNWICK_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
  if("undefined" IN_LIST TARNWICK_SANITIZE)
    # Lets tests that starve the process of descriptors skip: the checker needs a pipe.
    add_compile_definitions(TARNWICK_UBSAN=1)
  endif()
  # g++ 12 reports false maybe-uninitialized warnings in instrumented standard headers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
