# Project-wide warnings. Never -ffast-math: half-to-even rounding depends on IEEE ties.
add_library(sorvana_warnings INTERFACE)
# -Wno-restrict: GCC 12 reports a false overlap in libstdc++'s string concatenation at -O2.
target_compile_options(sorvana_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
# The stricter set the code holds with no warning at all. -Wsign-conversion is left out: the
# engine's index arithmetic (size_t positions against int bins and lags) would need a cast on
# about a hundred lines. GCC only: clang's -Wconversion also means -Wsign-conversion.
if(SORVANA_STRICT_WARNINGS)
  target_compile_options(sorvana_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow -Wconversion -Wold-style-cast -Wpedantic -Werror>)
endif()
if(SORVANA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# Fuzzing (clang): every library carries libFuzzer's coverage hooks and the sanitizers; the fuzz
# targets themselves link the driver (tests/fuzz).
if(SORVANA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
