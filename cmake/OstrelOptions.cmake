# Compiler settings shared by every Ostrel target: warnings, optional -Werror, the
# sanitizer build and the fuzz build. Targets call ostrel_target_defaults(name).

# Position-independent code everywhere: the Qt Designer plugin links the static
# libraries into a shared module, and Qt 6 asks it of its users anyway.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(OSTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build: every target carries coverage instrumentation and the sanitizers;
# tests/fuzz links its targets with libFuzzer's own main.
if(OSTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OSTREL_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(ostrel_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wpedantic -Wold-style-cast
                         -Wnon-virtual-dtor -Woverloaded-virtual)
  if(OSTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
