# Runs at install time (from cmake/install.cmake): writes the systemd user unit, the autostart
# entry and the inspector's link with the paths below the prefix of this installation.
foreach(dir IN ITEMS SCHEDULER_DIR BINDIR)
  if(IS_ABSOLUTE "${VELMORA_${dir}}")
    set(${dir} "${VELMORA_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${VELMORA_${dir}}")
  endif()
endforeach()
set(scheduler "${SCHEDULER_DIR}/velmora-scheduler")

# systemd refuses an executable whose path holds a quote or a backslash, whatever the quoting.
if(scheduler MATCHES "[\"'\\\n\r\t]")
  message(FATAL_ERROR "systemd cannot start ${scheduler}: the path holds a quote, a backslash or "
                      "a control character; choose another prefix or VELMORA_APP_BUNDLE_DIR")
endif()

# ExecStart: the path in double quotes; % starts a specifier, so it is doubled. $ needs nothing:
# systemd does not expand variables in the executable's own path.
string(REPLACE "%" "%%" VELMORA_UNIT_EXEC "${scheduler}")
# Exec= of a desktop entry: in double quotes, $ and ` are escaped with a backslash, and that
# backslash is itself escaped, as the value is a string first; % starts a field code.
string(REPLACE "%" "%%" VELMORA_DESKTOP_EXEC "${scheduler}")
string(REPLACE "$" "\\\\$" VELMORA_DESKTOP_EXEC "${VELMORA_DESKTOP_EXEC}")
string(REPLACE "`" "\\\\`" VELMORA_DESKTOP_EXEC "${VELMORA_DESKTOP_EXEC}")

configure_file("${VELMORA_DIST}/velmora-scheduler.service.in"
               "${VELMORA_GENERATED}/velmora-scheduler.service" @ONLY)
configure_file("${VELMORA_DIST}/velmora-scheduler.desktop.in"
               "${VELMORA_GENERATED}/velmora-scheduler.desktop" @ONLY)

if(VELMORA_INSPECTOR)
  # Relative, so that it still points at the inspector from inside a DESTDIR or a moved tree.
  file(RELATIVE_PATH target "${BINDIR}" "${SCHEDULER_DIR}/velmora-schedule")
  file(REMOVE "${VELMORA_GENERATED}/velmora-schedule")
  file(CREATE_LINK "${target}" "${VELMORA_GENERATED}/velmora-schedule" SYMBOLIC)
endif()
