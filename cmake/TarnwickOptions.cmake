# Compiler settings shared by the library, its tests, benchmarks and examples.
add_library(tarnwick_warnings INTERFACE)
target_compile_options(tarnwick_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TARNWICK_WERROR}>:-Werror>)

# Threads may be cancelled asynchronously: unwinding must work from any instruction.
add_compile_options(-fasynchronous-unwind-tables)

if(TARNWICK_SANITIZE)
  string(REPLACE ";" "," _san "${TARNWICK_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
  # g++ 12 reports false maybe-uninitialized warnings in instrumented standard headers.
  add_compile_options(-Wno-maybe-uninitialized)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
