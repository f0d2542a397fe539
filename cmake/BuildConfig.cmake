# Reads config/velto.json, the one source of the build-time values shared with
# the front-end build, applies the cache-variable overrides, and produces:
#   ${VELTO_GENERATED_DIR}/velto/build_config.hpp  (constexpr values for C++)
#   ${VELTO_GENERATED_DIR}/velto-config.json       (the same values for Vite)
file(READ "${CMAKE_SOURCE_DIR}/config/velto.json" _velto_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/config/velto.json")

foreach(_key productName packageName version identifier description
             serviceBaseUrl serviceApiKey updateManifestUrl updaterPubkey)
  string(JSON _value GET "${_velto_json}" ${_key})
  set(_velto_default_${_key} "${_value}")
endforeach()

set(VELTO_SERVICE_BASE_URL "${_velto_default_serviceBaseUrl}" CACHE STRING "Base URL of the transformation and auth service")
set(VELTO_SERVICE_API_KEY "${_velto_default_serviceApiKey}" CACHE STRING "The service's anonymous API key")
set(VELTO_UPDATE_MANIFEST_URL "${_velto_default_updateManifestUrl}" CACHE STRING "URL of the update manifest latest.json")
set(VELTO_UPDATER_PUBKEY "${_velto_default_updaterPubkey}" CACHE STRING "Minisign public key (base64) that verifies updates")
# The administrator's choice of service for every user of the machine, read
# at each start (the user's own choice in Settings comes first).
set(VELTO_SYSTEM_CONFIG_FILE "/etc/velto/velto.json" CACHE FILEPATH
  "The administrator's service file the program reads (serviceBaseUrl, serviceApiKey)")

# The built-in service is where a new user's text and password go before
# anyone chose another: https, or plain http only to this machine (the same
# rule the program applies to every address it is given).
if(NOT VELTO_SERVICE_BASE_URL MATCHES "^https://[^/?#@]+(/[^?#]*)?$" AND
   NOT VELTO_SERVICE_BASE_URL MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?(/[^?#]*)?$")
  message(FATAL_ERROR "VELTO_SERVICE_BASE_URL (${VELTO_SERVICE_BASE_URL}) must be an https:// address, "
                      "or http:// on 127.0.0.1, ::1 or localhost, without user name, query or fragment")
endif()

set(VELTO_PRODUCT_NAME "${_velto_default_productName}")
set(VELTO_PACKAGE_NAME "${_velto_default_packageName}")
set(VELTO_VERSION "${_velto_default_version}")
set(VELTO_IDENTIFIER "${_velto_default_identifier}")
set(VELTO_DESCRIPTION "${_velto_default_description}")

set(VELTO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in"
               "${VELTO_GENERATED_DIR}/velto/build_config.hpp" @ONLY)

string(JSON _out SET "${_velto_json}" serviceBaseUrl "\"${VELTO_SERVICE_BASE_URL}\"")
string(JSON _out SET "${_out}" serviceApiKey "\"${VELTO_SERVICE_API_KEY}\"")
string(JSON _out SET "${_out}" updateManifestUrl "\"${VELTO_UPDATE_MANIFEST_URL}\"")
string(JSON _out SET "${_out}" updaterPubkey "\"${VELTO_UPDATER_PUBKEY}\"")
file(WRITE "${VELTO_GENERATED_DIR}/velto-config.json.tmp" "${_out}\n")
configure_file("${VELTO_GENERATED_DIR}/velto-config.json.tmp" "${VELTO_GENERATED_DIR}/velto-config.json" COPYONLY)
