# Build settings of the update subsystem, declared and checked in one place. The defaults are
# development placeholders: the `.invalid` endpoint never resolves and nobody holds the private
# key of the default public key, so a build that keeps them never trusts any policy. A release
# sets the endpoint, the hosts and the key. Every value is checked at configure time: a wrong
# shape here would otherwise surface only as an update check that can never succeed, or as a
# download host nobody meant to trust.
set(SORVANA_PLACEHOLDER_UPDATE_KEY "yD2jMQHl+BVIQeBj5l+Eb82VL3sF45JlOGP/6zB5hSU=")

set(SORVANA_API_BASE_URL "https://api.sorvana.invalid" CACHE STRING
  "HTTPS base URL of the update service (CADENZO_API_BASE_URL overrides it in unpackaged runs)")
set(SORVANA_OFFICIAL_UPDATE_HOSTS "downloads.sorvana.invalid" CACHE STRING
  "Semicolon-separated host names a package may be downloaded from (port 443; an entry host:port admits that port instead)")
set(SORVANA_SERVER_PUBLIC_KEY_B64 "${SORVANA_PLACEHOLDER_UPDATE_KEY}" CACHE STRING
  "The vendor's 32-byte Ed25519 public key in standard Base64 (44 characters)")
set(SORVANA_APP_ID "harvella-lite" CACHE STRING "Application id sent with the policy request")
set(SORVANA_UPDATE_CHANNEL "stable" CACHE STRING "Release channel of the policy request")
set(SORVANA_UPDATE_PLATFORM "" CACHE STRING
  "Package platform; empty = automatic (macos on macOS, windows elsewhere)")
set(SORVANA_UPDATE_ARCH "" CACHE STRING
  "Package architecture; empty = automatic (macOS: arm64 on arm64/aarch64 machines, else x64)")
set(SORVANA_NETWORK_TIMEOUT_SECONDS 12 CACHE STRING "Timeout of update service requests, in seconds")

# One host name (dot-separated labels of letters, digits and inner hyphens) or IPv4 address,
# optionally followed by ":port".
set(_sorvana_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
set(_sorvana_host_re "^${_sorvana_label}(\\.${_sorvana_label})*(:[0-9]+)?$")

function(_sorvana_update_setting_error name value rule)
  message(FATAL_ERROR "Update build setting ${name} = '${value}' is not usable: ${rule}.")
endfunction()

function(_sorvana_check_port name value entry)
  if(entry MATCHES ":([0-9]+)$")
    if(CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535)
      _sorvana_update_setting_error(${name} "${value}" "port of ${entry} outside 1-65535")
    endif()
  endif()
endfunction()

function(sorvana_check_update_settings)
  # Hosts: a non-empty list of host names or host:port.
  set(hosts "${SORVANA_OFFICIAL_UPDATE_HOSTS}")
  if(hosts STREQUAL "")
    _sorvana_update_setting_error(SORVANA_OFFICIAL_UPDATE_HOSTS "" "at least one host is needed")
  endif()
  foreach(host IN LISTS hosts)
    if(NOT host MATCHES "${_sorvana_host_re}")
      _sorvana_update_setting_error(SORVANA_OFFICIAL_UPDATE_HOSTS "${hosts}"
        "every entry must be a host name or host:port, '${host}' is not")
    endif()
    _sorvana_check_port(SORVANA_OFFICIAL_UPDATE_HOSTS "${hosts}" "${host}")
  endforeach()

  # Key: 32 bytes in standard Base64 are 43 characters and one "="; the last character before it
  # carries two zero bits.
  string(LENGTH "${SORVANA_SERVER_PUBLIC_KEY_B64}" key_length)
  if(NOT key_length EQUAL 44 OR NOT SORVANA_SERVER_PUBLIC_KEY_B64 MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    _sorvana_update_setting_error(SORVANA_SERVER_PUBLIC_KEY_B64 "${SORVANA_SERVER_PUBLIC_KEY_B64}"
      "the key must be 44 characters of standard Base64 (a 32-byte Ed25519 key)")
  endif()

  # URL: https, a host (optionally with a port), no user information, an optional path.
  if(NOT SORVANA_API_BASE_URL MATCHES "^https://([^/?#@]+)(/[^?# \"\\\\]*)?$")
    _sorvana_update_setting_error(SORVANA_API_BASE_URL "${SORVANA_API_BASE_URL}"
      "the URL must be https://host[:port][/path] without user information, query or blanks")
  endif()
  set(authority "${CMAKE_MATCH_1}")
  if(NOT authority MATCHES "${_sorvana_host_re}")
    _sorvana_update_setting_error(SORVANA_API_BASE_URL "${SORVANA_API_BASE_URL}"
      "'${authority}' is not a host name or host:port")
  endif()
  _sorvana_check_port(SORVANA_API_BASE_URL "${SORVANA_API_BASE_URL}" "${authority}")

  # The rest end up as C string literals and in the query of every policy request.
  foreach(name SORVANA_APP_ID SORVANA_UPDATE_CHANNEL)
    if(NOT ${name} MATCHES "^[A-Za-z0-9._-]+$")
      _sorvana_update_setting_error(${name} "${${name}}" "letters, digits, '.', '_' and '-' only")
    endif()
  endforeach()
  if(NOT SORVANA_UPDATE_PLATFORM MATCHES "^(|windows|macos)$")
    _sorvana_update_setting_error(SORVANA_UPDATE_PLATFORM "${SORVANA_UPDATE_PLATFORM}" "empty, windows or macos")
  endif()
  if(NOT SORVANA_UPDATE_ARCH MATCHES "^(|x64|arm64)$")
    _sorvana_update_setting_error(SORVANA_UPDATE_ARCH "${SORVANA_UPDATE_ARCH}" "empty, x64 or arm64")
  endif()
  if(NOT SORVANA_NETWORK_TIMEOUT_SECONDS MATCHES "^[1-9][0-9]?[0-9]?$")
    _sorvana_update_setting_error(SORVANA_NETWORK_TIMEOUT_SECONDS "${SORVANA_NETWORK_TIMEOUT_SECONDS}"
      "a whole number of seconds from 1 to 999")
  endif()
endfunction()
