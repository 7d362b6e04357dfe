# Compiler settings shared by every Ostrel target: warnings, optional -Werror and the
# sanitizer build. Targets call ostrel_target_defaults(name).

# Position-independent code everywhere: the Qt Designer plugin links the static
# libraries into a shared module, and Qt 6 asks it of its users anyway.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(OSTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(ostrel_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(OSTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
