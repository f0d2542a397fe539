# Installs the service's systemd unit and configuration for the prefix being
# installed to; included by the service component's install code, so
# `cmake --install DIR --prefix P` of any build folder names P's folders.
#
# Set by the caller (configure-time values; the install dirs as configured,
# relative to the prefix or absolute):
#   VELTO_PACKAGING_DIR    this folder (the unit's template)
#   VELTO_WORK_DIR         where the files are written before installing
#   VELTO_SBINDIR, VELTO_SYSCONFDIR, VELTO_LOCALSTATEDIR
#   VELTO_UNIT_DIR         the unit's folder; empty: chosen from the prefix
#   VELTO_SYSTEM_UNIT_DIR  systemd's own unit folder (for the prefix /usr)
# and by cmake --install: CMAKE_INSTALL_PREFIX.
#   <unit folder>/velto-service.service
#   <sysconfdir>/velto-service/config.json   (data_dir: <localstatedir>/lib/velto-service)

# What GNUInstallDirs makes of a folder for this prefix: /usr keeps /etc and
# /var, /opt/P uses /etc/opt/P and /var/opt/P, other prefixes hold their own.
function(velto_full_dir out dir system_dir)
  if(IS_ABSOLUTE "${dir}")
    set(full "${dir}")
  elseif(system_dir AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
    set(full "/${dir}")
  elseif(system_dir AND CMAKE_INSTALL_PREFIX MATCHES "^/opt/([^/]+)/?$")
    set(full "/${dir}/opt/${CMAKE_MATCH_1}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  cmake_path(NORMAL_PATH full)
  string(REGEX REPLACE "(.)/$" "\\1" full "${full}")
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

velto_full_dir(_sbindir "${VELTO_SBINDIR}" FALSE)
velto_full_dir(_sysconfdir "${VELTO_SYSCONFDIR}" TRUE)
velto_full_dir(_localstatedir "${VELTO_LOCALSTATEDIR}" TRUE)
if(VELTO_UNIT_DIR)
  set(_unit_dir "${VELTO_UNIT_DIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(_unit_dir "${VELTO_SYSTEM_UNIT_DIR}")
else()
  velto_full_dir(_unit_dir "lib/systemd/system" FALSE)
endif()

# The names the unit's template uses.
set(VELTO_SERVICE_EXECUTABLE "${_sbindir}/velto-service")
set(VELTO_SERVICE_CONFIG_DIR "${_sysconfdir}/velto-service")
set(_state_dir "${_localstatedir}/lib/velto-service")

file(READ "${VELTO_WORK_DIR}/config-without-paths.json" _config)
string(JSON _config SET "${_config}" data_dir "\"${_state_dir}\"")
file(WRITE "${VELTO_WORK_DIR}/installed/config.json" "${_config}\n")
configure_file("${VELTO_PACKAGING_DIR}/velto-service/velto-service.service.in"
  "${VELTO_WORK_DIR}/installed/velto-service.service" @ONLY)

file(INSTALL DESTINATION "${VELTO_SERVICE_CONFIG_DIR}" TYPE FILE FILES "${VELTO_WORK_DIR}/installed/config.json")
file(INSTALL DESTINATION "${_unit_dir}" TYPE FILE FILES "${VELTO_WORK_DIR}/installed/velto-service.service")
