# SPDX-License-Identifier: MIT
# Runs at install time, first (from cmake/install.cmake): the full path of each folder for the
# prefix of this installation, which cmake --install --prefix may have changed since the build
# was configured. Relative folders follow that prefix; the configuration folder follows
# GNUInstallDirs' rule for it (/usr gives /etc, /opt/<name> gives /etc/opt/<name>). A folder
# the configuration fixed as an absolute path stays where it is, so an install under another
# prefix (a staging folder, a user's own prefix) would write it outside: that is said first.
#
# Sets VELMORA_FULL_<folder> for SCHEDULER_DIR BINDIR MANDIR SYSCONFDIR UNIT_DIR.

# GNUInstallDirs' rule, applied to this installation's prefix. Its default library folder
# needs a compiler's answers, which an install does not have: the configured one is given.
set(CMAKE_INSTALL_LIBDIR "${VELMORA_LIBDIR}")
set(CMAKE_INSTALL_SYSCONFDIR "${VELMORA_SYSCONFDIR}")
include(GNUInstallDirs)
GNUInstallDirs_get_absolute_install_dir(VELMORA_FULL_SYSCONFDIR CMAKE_INSTALL_SYSCONFDIR
                                        SYSCONFDIR)

set(_velmora_what_SCHEDULER_DIR "the scheduler")
set(_velmora_what_BINDIR "the link to velmora-schedule")
set(_velmora_what_MANDIR "the manual pages")
set(_velmora_what_SYSCONFDIR "the autostart entry")
set(_velmora_what_UNIT_DIR "the systemd user unit")
set(_velmora_var_SCHEDULER_DIR "VELMORA_APP_BUNDLE_DIR or CMAKE_INSTALL_LIBEXECDIR")
set(_velmora_var_BINDIR "CMAKE_INSTALL_BINDIR")
set(_velmora_var_MANDIR "CMAKE_INSTALL_MANDIR")
set(_velmora_var_SYSCONFDIR "CMAKE_INSTALL_SYSCONFDIR")
set(_velmora_var_UNIT_DIR "VELMORA_SYSTEMD_USER_UNIT_DIR")

string(REGEX REPLACE "/+$" "" _velmora_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" _velmora_configured "${VELMORA_CONFIGURED_PREFIX}")
foreach(dir IN ITEMS SCHEDULER_DIR BINDIR MANDIR SYSCONFDIR UNIT_DIR)
  if(NOT dir STREQUAL "SYSCONFDIR")
    if(IS_ABSOLUTE "${VELMORA_${dir}}")
      set(VELMORA_FULL_${dir} "${VELMORA_${dir}}")
    else()
      set(VELMORA_FULL_${dir} "${_velmora_prefix}/${VELMORA_${dir}}")
    endif()
  endif()
  # Only a prefix given at install time can be left: the configured one was chosen with the
  # folders. The configuration folder that the rule maps outside the prefix is meant to be.
  if(IS_ABSOLUTE "${VELMORA_${dir}}" AND NOT _velmora_prefix STREQUAL _velmora_configured)
    string(FIND "${VELMORA_FULL_${dir}}/" "${_velmora_prefix}/" _velmora_at)
    if(NOT _velmora_at EQUAL 0)
      message(WARNING "${_velmora_what_${dir}} goes to $ENV{DESTDIR}${VELMORA_FULL_${dir}}, "
                      "outside the prefix ${CMAKE_INSTALL_PREFIX} given now: the build was "
                      "configured for ${VELMORA_CONFIGURED_PREFIX} with ${_velmora_var_${dir}} "
                      "set to the absolute path ${VELMORA_${dir}}. Configure again with the "
                      "prefix wanted, or install with DESTDIR.")
    endif()
  endif()
endforeach()

# systemd refuses an executable whose path holds a quote or a backslash, whatever the quoting.
set(VELMORA_SCHEDULER "${VELMORA_FULL_SCHEDULER_DIR}/velmora-scheduler")
if(VELMORA_SCHEDULER MATCHES "[\"'\\\n\r\t]")
  message(FATAL_ERROR "systemd cannot start ${VELMORA_SCHEDULER}: the path holds a quote, a "
                      "backslash or a control character; choose another prefix or "
                      "VELMORA_APP_BUNDLE_DIR")
endif()

unset(_velmora_prefix)
unset(_velmora_configured)
unset(_velmora_at)
