# ctest script: configures tests/cmake/update_settings_probe with good and bad update build
# settings. Good values must reach the cache as given (a -D value is never ignored); every bad
# shape must stop the configuration naming the setting.
#   cmake -DPROBE_SOURCE=... -DWORK_DIR=... -P update_build_settings_test.cmake
set(GOOD_KEY "yD2jMQHl+BVIQeBj5l+Eb82VL3sF45JlOGP/6zB5hSU=")
set(failures 0)

# probe(<expect: ok|fail> <what the output must contain> <-D arguments...>)
function(probe expect needle)
  string(MD5 tag "${ARGN}")
  set(build "${WORK_DIR}/${tag}")
  file(REMOVE_RECURSE "${build}")
  # A list value ("|" stands for ";", which a command line argument cannot carry here) goes
  # through an initial-cache script, as a preset or a -C file would give it.
  set(args "")
  foreach(arg IN LISTS ARGN)
    if(arg MATCHES "^-D([A-Z_]+)=(.*[|].*)$")
      string(REPLACE "|" ";" value "${CMAKE_MATCH_2}")
      file(WRITE "${build}.cache.cmake" "set(${CMAKE_MATCH_1} \"${value}\" CACHE STRING \"\")\n")
      list(APPEND args -C "${build}.cache.cmake")
    else()
      list(APPEND args "${arg}")
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${PROBE_SOURCE}" -B "${build}" ${args}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${build}" "${build}.cache.cmake")
  set(all "${out}${err}")
  string(FIND "${all}" "${needle}" at)
  if((expect STREQUAL "ok" AND NOT rc EQUAL 0) OR (expect STREQUAL "fail" AND rc EQUAL 0) OR at EQUAL -1)
    message(SEND_ERROR "expected ${expect} with '${needle}' for ${ARGN}: rc=${rc}\n${all}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

# Defaults, and values given at configure time, arrive unchanged.
probe(ok "HOSTS=[downloads.sorvana.invalid]")
probe(ok "HOSTS=[dl.example.org;cdn.example.org:8443]" "-DSORVANA_OFFICIAL_UPDATE_HOSTS=dl.example.org|cdn.example.org:8443")
probe(ok "URL=[https://api.example.org:8443/v1]" "-DSORVANA_API_BASE_URL=https://api.example.org:8443/v1")
probe(ok "KEY=[${GOOD_KEY}]" "-DSORVANA_SERVER_PUBLIC_KEY_B64=${GOOD_KEY}")
probe(ok "HOSTS=[127.0.0.1:4443]" "-DSORVANA_OFFICIAL_UPDATE_HOSTS=127.0.0.1:4443")

# Shapes that are refused.
foreach(bad "" "ok.example.org|bad host.example.org" "has space.example.org" "-lead.example.org" "host.example.org:" "host.example.org:70000"
            "https://host.example.org" "host.example.org/path" "a..b")
  probe(fail "SORVANA_OFFICIAL_UPDATE_HOSTS" "-DSORVANA_OFFICIAL_UPDATE_HOSTS=${bad}")
endforeach()
foreach(bad "yD2jMQHl+BVIQeBj5l+Eb82VL3sF45JlOGP/6zB5hSU" "yD2jMQHl+BVIQeBj5l+Eb82VL3sF45JlOGP/6zB5hSU==="
            "yD2jMQHl-BVIQeBj5l+Eb82VL3sF45JlOGP/6zB5hSU=" "yD2jMQHl+BVIQeBj5l+Eb82VL3sF45JlOGP/6zB5hSV=" "bm90IGEga2V5")
  probe(fail "SORVANA_SERVER_PUBLIC_KEY_B64" "-DSORVANA_SERVER_PUBLIC_KEY_B64=${bad}")
endforeach()
foreach(bad "http://api.example.org" "https://" "https://user:pw@api.example.org" "api.example.org"
            "https://api.example.org/a b" "https://api.example.org:99999" "ftp://api.example.org")
  probe(fail "SORVANA_API_BASE_URL" "-DSORVANA_API_BASE_URL=${bad}")
endforeach()
probe(fail "SORVANA_NETWORK_TIMEOUT_SECONDS" "-DSORVANA_NETWORK_TIMEOUT_SECONDS=0")
probe(fail "SORVANA_APP_ID" "-DSORVANA_APP_ID=harvella\"lite")
probe(fail "SORVANA_UPDATE_PLATFORM" "-DSORVANA_UPDATE_PLATFORM=linux")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} update build setting case(s) failed")
endif()
message(STATUS "update build settings: all cases passed")
