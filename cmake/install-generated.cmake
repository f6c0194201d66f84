# SPDX-License-Identifier: MIT
# Runs at install time, after cmake/install-paths.cmake: writes the systemd user unit, the
# autostart entry and the inspector's link with the full paths of this installation, and
# installs them (below DESTDIR, when one is given).

# ExecStart: the path in double quotes; % starts a specifier, so it is doubled. $ needs nothing:
# systemd does not expand variables in the executable's own path.
string(REPLACE "%" "%%" VELMORA_UNIT_EXEC "${VELMORA_SCHEDULER}")

# Exec= of the desktop entry, for desktops that run autostart entries themselves: where the
# user's manager has the unit, nothing (it starts an enabled unit with default.target, and a
# disabled or masked one must stay off); only where no manager answers, or it has no such unit,
# the scheduler itself. The scheduler's path is the script's $0, an argument of its own, so no
# path can change the script.
set(_velmora_script "case $(systemctl --user show --property=LoadState --value velmora-scheduler.service 2>/dev/null) in ''|not-found) exec \"$0\";; esac")
# Each argument in double quotes, in which \, ", $ and ` are escaped with a backslash; that
# backslash is itself escaped, as the value is a string first. % starts a field code.
function(_velmora_desktop_argument out text)
  string(REPLACE "%" "%%" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "$" "\\$" text "${text}")
  string(REPLACE "`" "\\`" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
_velmora_desktop_argument(_velmora_script_arg "${_velmora_script}")
_velmora_desktop_argument(_velmora_scheduler_arg "${VELMORA_SCHEDULER}")
set(VELMORA_DESKTOP_EXEC "/bin/sh -c ${_velmora_script_arg} ${_velmora_scheduler_arg}")

configure_file("${VELMORA_DIST}/velmora-scheduler.service.in"
               "${VELMORA_GENERATED}/velmora-scheduler.service" @ONLY)
configure_file("${VELMORA_DIST}/velmora-scheduler.desktop.in"
               "${VELMORA_GENERATED}/velmora-scheduler.desktop" @ONLY)
file(INSTALL "${VELMORA_GENERATED}/velmora-scheduler.service"
     DESTINATION "${VELMORA_FULL_UNIT_DIR}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
     WORLD_READ)
file(INSTALL "${VELMORA_GENERATED}/velmora-scheduler.desktop"
     DESTINATION "${VELMORA_FULL_SYSCONFDIR}/xdg/autostart" FILE_PERMISSIONS OWNER_READ
     OWNER_WRITE GROUP_READ WORLD_READ)

if(VELMORA_INSPECTOR)
  # Relative, so that it still points at the inspector from inside a DESTDIR or a moved tree.
  file(RELATIVE_PATH target "${VELMORA_FULL_BINDIR}"
       "${VELMORA_FULL_SCHEDULER_DIR}/velmora-schedule")
  file(REMOVE "${VELMORA_GENERATED}/velmora-schedule")
  file(CREATE_LINK "${target}" "${VELMORA_GENERATED}/velmora-schedule" SYMBOLIC)
  file(INSTALL "${VELMORA_GENERATED}/velmora-schedule" DESTINATION "${VELMORA_FULL_BINDIR}")
endif()

unset(_velmora_script)
unset(_velmora_script_arg)
unset(_velmora_scheduler_arg)
