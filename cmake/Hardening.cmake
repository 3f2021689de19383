# A packaged build gets the hardening Debian's own packages are built with (dpkg-buildflags):
# checked buffer functions, and a relocation table made read-only before the program starts.
if(SORVANA_PACKAGED AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
