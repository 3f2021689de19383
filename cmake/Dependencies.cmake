# Every external dependency is found here once; modules link the imported targets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Multimedia Network Test)
# Linux desktops: the file manager is asked over the session bus to show a file selected.
if(UNIX AND NOT APPLE)
  find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAGLIB  REQUIRED IMPORTED_TARGET taglib>=1.13)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile>=1.2)
pkg_check_modules(SOXR    REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(FFTW3F  REQUIRED IMPORTED_TARGET fftw3f)
# Double precision for the tempo autocorrelation, whose log weighting magnifies float round-off.
pkg_check_modules(FFTW3   REQUIRED IMPORTED_TARGET fftw3)
# Debian's libzip CMake config references programs from other packages; pkg-config works.
pkg_check_modules(LIBZIP  REQUIRED IMPORTED_TARGET libzip)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Threads REQUIRED)
if(SORVANA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(SORVANA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# fftw3f_threads is not in the .pc file; it makes the planner thread-safe.
find_library(FFTW3F_THREADS_LIB fftw3f_threads REQUIRED)
find_library(FFTW3_THREADS_LIB fftw3_threads REQUIRED)
