# ctest script: `cmake --install` into a fresh prefix lays out the programs and the resources
# where a packaged program looks for them, plus the desktop entry, icons, AppStream data, shell
# completion, the package's documents and (when the build made them) the manual pages.
#   cmake -DBUILD_DIR=... -DPREFIX=... [-DMAN_PAGES=ON] -P install_layout_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()
set(missing "")
foreach(f bin/sorvana bin/sorvana-cli
          share/sorvana/assets/cadenzo-lite-logo.png share/sorvana/certs/ca-bundle.pem
          share/applications/com.veltrinlab.sorvana.desktop share/metainfo/com.veltrinlab.sorvana.metainfo.xml
          share/icons/hicolor/16x16/apps/com.veltrinlab.sorvana.png
          share/icons/hicolor/48x48/apps/com.veltrinlab.sorvana.png
          share/icons/hicolor/256x256/apps/com.veltrinlab.sorvana.png
          share/bash-completion/completions/sorvana-cli share/zsh/vendor-completions/_sorvana-cli
          share/doc/sorvana/copyright share/doc/sorvana/changelog.gz)
  if(NOT EXISTS "${PREFIX}/${f}")
    list(APPEND missing "${f}")
  endif()
endforeach()
if(MAN_PAGES)
  foreach(page sorvana sorvana-cli)
    if(NOT EXISTS "${PREFIX}/share/man/man1/${page}.1.gz")
      list(APPEND missing "share/man/man1/${page}.1.gz")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${PREFIX}")
if(missing)
  message(FATAL_ERROR "missing after install: ${missing}")
endif()
message(STATUS "install layout complete")
