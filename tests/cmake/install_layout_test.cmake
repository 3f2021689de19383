# ctest script: `cmake --install` into a fresh prefix lays out the programs and the resources
# where a packaged program looks for them, plus the desktop entry, icons and AppStream data.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_layout_test.cmake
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
          share/icons/hicolor/256x256/apps/com.veltrinlab.sorvana.png)
  if(NOT EXISTS "${PREFIX}/${f}")
    list(APPEND missing "${f}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
if(missing)
  message(FATAL_ERROR "missing after install: ${missing}")
endif()
message(STATUS "install layout complete")
