# Project-wide compile settings, applied per target.

# Sanitizers for the fuzz build: every object of the process must carry them.
if(NFSE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NFSE_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(nfse_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual)
  if(NFSE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A C++ static library that ends up inside the shared libraries: position-independent, hidden.
function(nfse_library target)
  add_library(${target} STATIC ${ARGN})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  nfse_warnings(${target})
endfunction()
