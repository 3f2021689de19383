# Project-wide warnings. Never -ffast-math: half-to-even rounding depends on IEEE ties.
add_library(sorvana_warnings INTERFACE)
# -Wno-restrict: GCC 12 reports a false overlap in libstdc++'s string concatenation at -O2.
target_compile_options(sorvana_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter -Wno-restrict)
if(SORVANA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
